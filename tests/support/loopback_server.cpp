/*
 * Runs the Python server script as a child in its own process group and learns its port from the
 * first line the child prints. The constructor blocks until that line arrives, so `base()` and
 * `port()` are ready once it returns. `requests()` and `targets()` read the log files the script
 * was told to write in the temporary log folder. The destructor kills the whole child tree and
 * reaps it. `make_self_signed_cert` produces the `Tls` pair that switches the server to HTTPS.
 */
#include "support/loopback_server.hpp"

#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace brenvik::test {

LoopbackServer::LoopbackServer(const fs::path& root, const Tls* tls) : tls_(tls != nullptr) {
    ProcessSpec spec;
    // The system interpreter starts much faster than a version-manager shim found first on PATH.
    spec.program = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    spec.args = {(support_dir() / "http_server.py").string(), "--root", root.string(), "--log",
                 (log_dir_.path() / "requests.log").string(), "--parent", std::to_string(::getpid())};
    if (tls) spec.args.insert(spec.args.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
    auto child = Child::spawn(spec, {.pipe_stdin = false, .pipe_stdout = true, .pipe_stderr = false,
                                     .own_process_group = true});
    if (!child) throw std::runtime_error("cannot start the test server: " + child.error());
    child_ = std::make_unique<Child>(std::move(*child));
    // The first line of its output is the port it listens on.
    std::string line;
    char c;
    while (child_->read_stdout({&c, 1}) == 1 && c != '\n') line.push_back(c);
    if (line.empty()) throw std::runtime_error("the test server did not report its port");
    // A non-numeric line makes `std::stoi` throw, so the constructor fails rather than keep a
    // bogus port; "8080" gives 8080.
    port_ = std::stoi(line);
}

LoopbackServer::~LoopbackServer() {
    (void)child_->kill_tree();
    // Reaps the killed child so no zombie is left behind.
    child_->wait();
}

std::string LoopbackServer::base() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

namespace {

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream f(file);
    // A log file that does not exist yet gives an empty list, since the stream fails on the first
    // `getline`.
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

}  // namespace

std::vector<std::string> LoopbackServer::requests() const { return lines_of(log_dir_.path() / "requests.log"); }

std::vector<std::string> LoopbackServer::targets() const {
    return lines_of(log_dir_.path() / "requests.log.targets");
}

LoopbackServer::Tls make_self_signed_cert(const fs::path& dir) {
    LoopbackServer::Tls tls{dir / "cert.pem", dir / "key.pem"};
    // `-nodes` leaves the key unencrypted so the server loads it without a passphrase. The IP
    // subjectAltName is what TLS clients match against 127.0.0.1.
    auto r = run_program("openssl",
                         {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", tls.key.string(), "-out",
                          tls.cert.string()},
                         {});
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
    return tls;
}

}  // namespace brenvik::test
