/*
 * Gathers a streamed GET body into a string, capped at kMaxTextBody and checked as UTF-8. Also
 * words the stall error.
 */
#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/text.hpp"

namespace brenvik {

std::string stall_text(std::chrono::seconds limit) {
    const auto seconds = limit.count();
    // A whole number of minutes is worded in minutes, so 300 gives 5. Any other limit is worded in
    // seconds, so 90 gives 90.
    return seconds % 60 == 0 ? fmt::format("không nhận được dữ liệu nào trong {} phút", seconds / 60)
                             : fmt::format("không nhận được dữ liệu nào trong {} giây", seconds);
}

std::expected<std::string, HttpError> http_get_text(const std::string& url, std::chrono::seconds stall_limit) {
    std::string body;
    HttpReceiver receiver{.start = {}, .piece = [&](std::span<const char> piece) -> std::expected<void, std::string> {
        // Checked before appending, so the body never exceeds the cap, while a body of exactly
        // kMaxTextBody passes.
        if (body.size() + piece.size() > kMaxTextBody)
            return std::unexpected(fmt::format("response body is larger than {} bytes", kMaxTextBody));
        body.append(piece.data(), piece.size());
        return {};
    }};
    auto r = http_get_stream(url, receiver, stall_limit);
    if (!r) {
        HttpError e = r.error();
        // Too long counts as a body that could not be read, like a broken connection.
        if (e.stage == HttpError::Stage::receiver) e.stage = HttpError::Stage::body;
        return std::unexpected(e);
    }
    // Checked once on the whole body, since a piece may end inside a multi-byte character.
    if (!is_valid_utf8(body))
        return std::unexpected(HttpError{HttpError::Stage::body, "response body is not valid UTF-8"});
    return body;
}

}  // namespace brenvik
