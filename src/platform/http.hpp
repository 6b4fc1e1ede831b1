#pragma once
// HTTP(S) GET over libcurl with the library's defaults: no headers of ours, certificate
// verification on. A reply of status 400 or above counts as a failed request. Redirects (301, 302,
// 303, 307, 308) are followed up to kMaxRedirects times, never from HTTPS to plain HTTP; any other
// 3xx reply fails like a status of 400. A transfer may be as slow as it likes, but one that
// receives nothing for the stall limit ends with an error.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace brenvik {

// Longest body `http_get_text` accepts.
inline constexpr std::size_t kMaxTextBody = 10 * 1024 * 1024;
inline constexpr int kMaxRedirects = 5;
// How long a transfer may receive nothing (no answer, or a body that stopped) before it fails.
inline constexpr std::chrono::seconds kStallLimit{300};

struct HttpError {
    enum class Stage {
        request,  // no reply, or a status of 400 and above: the body was never read
        body,     // the reply broke off (or, for texts, was too long or not UTF-8)
        receiver  // the receiver refused the reply or one of its pieces; its own text
    };
    Stage stage;
    std::string text;
};

// Where a streamed body goes. `start` runs once, when the reply's status is known to be good and
// before the first piece; `piece` gets the body in order, as it arrives. An error from either
// stops the transfer and is handed back with Stage::receiver.
struct HttpReceiver {
    std::function<std::expected<void, std::string>()> start;
    std::function<std::expected<void, std::string>(std::span<const char>)> piece;
};

// A redirect that is followed: one of the usual codes, to an HTTP(S) address, and never from HTTPS
// down to plain HTTP. `from` is the address that answered, `to` the resolved Location.
inline bool may_follow_redirect(long status, std::string_view from, std::string_view to) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    if (to.starts_with("https://")) return true;
    return to.starts_with("http://") && from.starts_with("http://");
}

// The error text of a transfer that received nothing for `limit`.
std::string stall_text(std::chrono::seconds limit);

// GETs `url` and streams its body into `receiver`, holding no more than one received piece.
std::expected<void, HttpError> http_get_stream(const std::string& url, const HttpReceiver& receiver,
                                               std::chrono::seconds stall_limit = kStallLimit);

// GETs `url` and gives its body as UTF-8 text of at most kMaxTextBody bytes.
std::expected<std::string, HttpError> http_get_text(const std::string& url,
                                                   std::chrono::seconds stall_limit = kStallLimit);

}  // namespace brenvik
