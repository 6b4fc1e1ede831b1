#pragma once
// HTTP(S) GET over libcurl with the library's defaults: no headers of ours, no time limits of ours,
// certificate verification on. A reply of status 400 or above counts as a failed request.
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace brenvik {

// Longest body `http_get_text` accepts.
inline constexpr std::size_t kMaxTextBody = 10 * 1024 * 1024;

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

// GETs `url` and streams its body into `receiver`, holding no more than one received piece.
std::expected<void, HttpError> http_get_stream(const std::string& url, const HttpReceiver& receiver);

// GETs `url` and gives its body as UTF-8 text of at most kMaxTextBody bytes.
std::expected<std::string, HttpError> http_get_text(const std::string& url);

}  // namespace brenvik
