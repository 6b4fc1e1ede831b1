#include "platform/http.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/text.hpp"

namespace brenvik {

// The easy handle runs inside a multi handle so that the body can be pulled piece by piece: the
// caller decides when to read, and curl only runs while a read waits for bytes.
struct HttpResponse::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string pending;  // received body bytes not yet handed out
    std::size_t pending_pos = 0;
    std::uint64_t received = 0;  // body bytes so far, to tell whether a round of work brought any
    bool headers_done = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string reason;

    ~Impl() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

    std::size_t available() const { return pending.size() - pending_pos; }

    // One round of transfer work, waiting up to a second for the socket when nothing happened.
    void pump() {
        const std::uint64_t had = received;
        const bool had_headers = headers_done;
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            done = true;
            result = CURLE_RECV_ERROR;
            std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
            return;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
        if (!done && received == had && headers_done == had_headers)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    std::string transport_error() const {
        std::string text = curl_easy_strerror(result);
        if (errbuf[0] != '\0') text += fmt::format(": {}", errbuf);
        return text;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 404 Not Found": keep the reason phrase for the error text.
            auto sp = line.find(' ');
            auto rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
            auto sp2 = rest.find(' ');
            self->reason = sp2 == std::string_view::npos ? std::string() : std::string(trim(rest.substr(sp2 + 1)));
        } else if (line == "\r\n" || line == "\n") {
            // End of one header block; informational (1xx) blocks and proxy answers come before
            // the real reply and leave the response code below 200.
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                self->status = code;
                self->headers_done = true;
            }
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (!self->headers_done) {
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &self->status);
            self->headers_done = true;
        }
        if (self->pending_pos == self->pending.size()) {
            self->pending.clear();
            self->pending_pos = 0;
        }
        self->pending.append(data, size * count);
        self->received += size * count;
        return size * count;
    }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return impl_->status; }

std::expected<std::size_t, std::string> HttpResponse::read(std::span<char> buffer) {
    Impl& s = *impl_;
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (s.available() > 0) {
            std::size_t n = std::min(buffer.size() - filled, s.available());
            std::memcpy(buffer.data() + filled, s.pending.data() + s.pending_pos, n);
            s.pending_pos += n;
            filled += n;
            continue;
        }
        if (s.done) {
            if (s.result != CURLE_OK && filled == 0) return std::unexpected(s.transport_error());
            break;
        }
        s.pump();
    }
    return filled;
}

std::expected<std::string, std::string> HttpResponse::read_text() {
    std::string body;
    std::string piece(64 * 1024, '\0');
    for (;;) {
        auto n = read(piece);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (body.size() + *n > kMaxTextBody)
            return std::unexpected(fmt::format("response body is larger than {} bytes", kMaxTextBody));
        body.append(piece.data(), *n);
    }
    if (!is_valid_utf8(body)) return std::unexpected(std::string("response body is not valid UTF-8"));
    return body;
}

std::expected<HttpResponse, std::string> http_get(const std::string& url) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    auto impl = std::make_unique<HttpResponse::Impl>();
    impl->easy = curl_easy_init();
    impl->multi = curl_multi_init();
    if (!impl->easy || !impl->multi) return std::unexpected(std::string("could not start the HTTP client"));
    curl_easy_setopt(impl->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl->easy, CURLOPT_ERRORBUFFER, impl->errbuf);
    curl_easy_setopt(impl->easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
    curl_easy_setopt(impl->easy, CURLOPT_HEADERDATA, impl.get());
    curl_easy_setopt(impl->easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
    curl_easy_setopt(impl->easy, CURLOPT_WRITEDATA, impl.get());
    curl_multi_add_handle(impl->multi, impl->easy);

    while (!impl->headers_done && !impl->done) impl->pump();
    if (!impl->headers_done) {
        if (impl->result == CURLE_OK) impl->result = CURLE_GOT_NOTHING;
        return std::unexpected(impl->transport_error());
    }
    if (impl->status >= 400) {
        if (impl->reason.empty()) return std::unexpected(fmt::format("HTTP status {}", impl->status));
        return std::unexpected(fmt::format("HTTP status {} {}", impl->status, impl->reason));
    }
    return HttpResponse(std::move(impl));
}

}  // namespace brenvik
