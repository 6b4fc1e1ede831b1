#include "platform/http.hpp"

#include <chrono>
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
    using Clock = std::chrono::steady_clock;

    const HttpReceiver& receiver;
    const std::chrono::seconds stall_limit;
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool started = false;
    bool redirected = false;  // a 3xx reply: its body is dropped, the caller decides what follows
    long status = 0;
    std::string reason;
    Clock::time_point last_received = Clock::now();
    std::optional<HttpError> failure;  // set when we stopped the transfer ourselves

    Transfer(const HttpReceiver& r, std::chrono::seconds limit) : receiver(r), stall_limit(limit) {}
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }

    std::string status_text() const {
        return reason.empty() ? fmt::format("HTTP status {}", status) : fmt::format("HTTP status {} {}", status, reason);
    }

    // The reply's final status is known: refuse bad statuses, else let the receiver prepare.
    bool begin(long code) {
        status = code;
        if (code >= 300 && code < 400) {
            redirected = true;
            return true;
        }
        if (code >= 400) {
            failure = HttpError{HttpError::Stage::request, status_text()};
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
        self->last_received = Clock::now();
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 404 Not Found": keep the reason phrase for the error text. It is the
            // server's text: whatever it holds is printed as one line of valid UTF-8.
            auto sp = line.find(' ');
            auto rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
            auto sp2 = rest.find(' ');
            self->reason = sp2 == std::string_view::npos ? std::string()
                                                         : shown_server_text(trim(rest.substr(sp2 + 1)));
        } else if (line == "\r\n" || line == "\n") {
            // End of one header block. Informational (1xx) blocks and proxy answers come before
            // the real reply and leave the response code below 200.
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200 && !self->started && !self->redirected && !self->begin(code)) return 0;
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        self->last_received = Clock::now();
        if (self->redirected) return size * count;
        if (!self->started) {
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (!self->begin(code)) return 0;
            if (self->redirected) return size * count;
        }
        if (auto r = self->receiver.piece(std::span<const char>(data, size * count)); !r) {
            self->failure = HttpError{HttpError::Stage::receiver, r.error()};
            return 0;
        }
        return size * count;
    }

    // Called about once a second whatever arrives: ends a transfer that has gone quiet.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(user);
        if (Clock::now() - self->last_received < self->stall_limit) return 0;
        self->failure = HttpError{self->started ? HttpError::Stage::body : HttpError::Stage::request,
                                  stall_text(self->stall_limit)};
        return 1;
    }

    std::string client_text(CURLcode code) const {
        std::string text = curl_easy_strerror(code);
        if (errbuf[0] != '\0') text += fmt::format(": {}", errbuf);
        return text;
    }
};

}  // namespace

std::expected<void, HttpError> http_get_stream(const std::string& first_url, const HttpReceiver& receiver,
                                               std::chrono::seconds stall_limit) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::string url = first_url;
    for (int redirects = 0;; ++redirects) {
        Transfer t(receiver, stall_limit);
        t.easy = curl_easy_init();
        if (!t.easy)
            return std::unexpected(HttpError{HttpError::Stage::request, "could not start the HTTP client"});
        curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
        // A file's path is part of the address as the index wrote it; "../" stays as sent.
        curl_easy_setopt(t.easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errbuf);
        curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(t.easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(t.easy, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(t.easy, CURLOPT_NOPROGRESS, 0L);
        // Build files are gigabytes: receiving in 512 KiB pieces takes 32 times fewer system calls
        // than the library's 16 KiB default.
        curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, 512L * 1024);

        const CURLcode code = curl_easy_perform(t.easy);
        if (t.failure) return std::unexpected(*t.failure);
        if (code != CURLE_OK)
            return std::unexpected(
                HttpError{t.started ? HttpError::Stage::body : HttpError::Stage::request, t.client_text(code)});
        if (t.redirected) {
            // The library resolves the Location header against the address it came from.
            const char* next = nullptr;
            curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
            if (!next || redirects == kMaxRedirects || !may_follow_redirect(t.status, url, next))
                return std::unexpected(HttpError{HttpError::Stage::request, t.status_text()});
            url = next;
            continue;
        }
        if (!t.started) {
            // A reply without a header block (nothing a server of ours sends): take its status now.
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            if (!t.begin(status)) return std::unexpected(*t.failure);
            if (t.redirected) return std::unexpected(HttpError{HttpError::Stage::request, t.status_text()});
        }
        return {};
    }
}

}  // namespace brenvik
