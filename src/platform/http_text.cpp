#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/text.hpp"

namespace brenvik {

std::expected<std::string, HttpError> http_get_text(const std::string& url) {
    std::string body;
    HttpReceiver receiver{.start = {}, .piece = [&](std::span<const char> piece) -> std::expected<void, std::string> {
        if (body.size() + piece.size() > kMaxTextBody)
            return std::unexpected(fmt::format("response body is larger than {} bytes", kMaxTextBody));
        body.append(piece.data(), piece.size());
        return {};
    }};
    auto r = http_get_stream(url, receiver);
    if (!r) {
        HttpError e = r.error();
        // Too long counts as a body that could not be read, like a broken connection.
        if (e.stage == HttpError::Stage::receiver) e.stage = HttpError::Stage::body;
        return std::unexpected(e);
    }
    if (!is_valid_utf8(body))
        return std::unexpected(HttpError{HttpError::Stage::body, "response body is not valid UTF-8"});
    return body;
}

}  // namespace brenvik
