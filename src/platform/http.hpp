#pragma once
// HTTP(S) GET over libcurl with the library's defaults: no headers of ours, no time limits of ours,
// certificate verification on. A reply of status 400 or above counts as a failed request.
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace brenvik {

// Longest body `read_text` accepts.
inline constexpr std::size_t kMaxTextBody = 10 * 1024 * 1024;

// An answered request whose body has not been read yet. Move-only; dropping it aborts the transfer.
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    long status() const;

    // Fills `buffer` with the next bytes of the body (it waits until the buffer is full or the body
    // ends); 0 at the end of the body. The error is the client's description of what broke.
    std::expected<std::size_t, std::string> read(std::span<char> buffer);

    // The rest of the body as UTF-8 text, at most kMaxTextBody bytes.
    std::expected<std::string, std::string> read_text();

    struct Impl;

private:
    friend std::expected<HttpResponse, std::string> http_get(const std::string& url);
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Sends the GET and waits for the reply's status and headers. Fails on transport errors (no
// connection, name resolution, TLS) and on statuses of 400 and above, with a descriptive text.
std::expected<HttpResponse, std::string> http_get(const std::string& url);

}  // namespace brenvik
