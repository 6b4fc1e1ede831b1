#pragma once
// A real HTTP(S) server on 127.0.0.1 (tests/support/http_server.py) serving a folder, for tests
// of everything that talks to the build server.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/harness.hpp"

namespace brenvik::test {

class LoopbackServer {
public:
    struct Tls {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    // Serves `root`; with `tls` it speaks HTTPS with that certificate.
    explicit LoopbackServer(const std::filesystem::path& root, const Tls* tls = nullptr);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}" (or https).
    std::string base() const;
    // Paths requested so far, in order, percent-decoded.
    std::vector<std::string> requests() const;
    // Request targets so far, in order, exactly as sent (path and query; a byte past ASCII shows
    // as its Latin-1 character).
    std::vector<std::string> targets() const;

private:
    TempDir log_dir_;
    std::unique_ptr<Child> child_;
    int port_ = 0;
    bool tls_ = false;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command line in `dir`.
LoopbackServer::Tls make_self_signed_cert(const std::filesystem::path& dir);

}  // namespace brenvik::test
