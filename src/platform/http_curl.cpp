#include "platform/http.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/text.hpp"

namespace brenvik {
namespace {

// One transfer. The body is handed to the receiver straight from the library's buffer: nothing
// is copied or queued on our side, so memory stays at one receive buffer whatever the file size.
struct Transfer {
    const HttpReceiver& receiver;
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool started = false;
    long status = 0;
    std::string reason;
    std::optional<HttpError> failure;  // set when we stopped the transfer ourselves

    explicit Transfer(const HttpReceiver& r) : receiver(r) {}
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }

    // The reply's final status is known: refuse bad statuses, else let the receiver prepare.
    bool begin(long code) {
        status = code;
        if (code >= 400) {
            failure = HttpError{HttpError::Stage::request, reason.empty() ? fmt::format("HTTP status {}", code)
                                                                          : fmt::format("HTTP status {} {}", code, reason)};
            return false;
        }
        started = true;
        if (receiver.start) {
            if (auto r = receiver.start(); !r) {
                failure = HttpError{HttpError::Stage::receiver, r.error()};
                return false;
            }
        }
        return true;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 404 Not Found": keep the reason phrase for the error text.
            auto sp = line.find(' ');
            auto rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
            auto sp2 = rest.find(' ');
            self->reason = sp2 == std::string_view::npos ? std::string() : std::string(trim(rest.substr(sp2 + 1)));
        } else if (line == "\r\n" || line == "\n") {
            // End of one header block. Informational (1xx) blocks and proxy answers come before
            // the real reply and leave the response code below 200.
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200 && !self->started && !self->begin(code)) return 0;
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        if (!self->started) {
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (!self->begin(code)) return 0;
        }
        if (auto r = self->receiver.piece(std::span<const char>(data, size * count)); !r) {
            self->failure = HttpError{HttpError::Stage::receiver, r.error()};
            return 0;
        }
        return size * count;
    }

    std::string client_text(CURLcode code) const {
        std::string text = curl_easy_strerror(code);
        if (errbuf[0] != '\0') text += fmt::format(": {}", errbuf);
        return text;
    }
};

}  // namespace

std::expected<void, HttpError> http_get_stream(const std::string& url, const HttpReceiver& receiver) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Transfer t(receiver);
    t.easy = curl_easy_init();
    if (!t.easy) return std::unexpected(HttpError{HttpError::Stage::request, "could not start the HTTP client"});
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    // Build files are gigabytes: receiving in 512 KiB pieces takes 32 times fewer system calls
    // than the library's 16 KiB default.
    curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, 512L * 1024);

    const CURLcode code = curl_easy_perform(t.easy);
    if (t.failure) return std::unexpected(*t.failure);
    if (code != CURLE_OK)
        return std::unexpected(
            HttpError{t.started ? HttpError::Stage::body : HttpError::Stage::request, t.client_text(code)});
    if (!t.started) {
        // A reply without a header block (nothing a server of ours sends): take its status now.
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (!t.begin(status)) return std::unexpected(*t.failure);
    }
    return {};
}

}  // namespace brenvik
