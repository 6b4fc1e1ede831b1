/*
 * Fetches an http or https URL with WinHTTP and streams the response body to an HttpReceiver.
 * http_get_stream opens one session and then loops once per hop. crack splits the current URL into
 * host, port and raw path, and a GET is sent with WinHTTP's own redirect handling turned off. 3xx
 * replies are resolved and followed by this code, up to kMaxRedirects. Each failure becomes an
 * HttpError tagged with the stage it stopped at: a time-out is worded through the stall limit, and
 * other codes through http_error_text. The reason phrase goes through header_text and reason_text
 * into status messages, and once the body ends its byte count is checked against Content-Length.
 */
#include "platform/http.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "platform/url_reference.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

// Owns one WinHTTP handle and closes it on destruction, if one was set. Copying is deleted so that
// no two objects close the same handle.
struct Internet {
    HINTERNET h = nullptr;
    Internet() = default;
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h) WinHttpCloseHandle(h);
    }
};

// WinHTTP's codes have their texts in winhttp.dll, which not every system carries.
std::string http_error_text(DWORD code) {
    // A result equal to the generic "Windows error N" form is taken to mean the library had no
    // text, and the switch below then supplies English text for the common codes.
    std::string text = windows_error_text(code, L"winhttp.dll");
    if (text != fmt::format("Windows error {}", code)) return text;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
        case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
        case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred: the server's certificate is not valid";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "A security error occurred: the certificate is signed by an unknown authority";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "A security error occurred: the certificate does not name this server";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "A security error occurred: the certificate has expired";
        // Codes outside the list keep their number, e.g. 12345 gives "WinHTTP error 12345".
        default: return fmt::format("WinHTTP error {}", code);
    }
}

// A failed call, at the stage it broke off; a time-out is the stall limit running out.
HttpError transfer_error(HttpError::Stage stage, DWORD code, std::chrono::seconds stall_limit) {
    // A time-out is described through stall_text for the limit in force rather than through
    // WinHTTP's wording; any other code goes through http_error_text.
    return HttpError{stage, code == ERROR_WINHTTP_TIMEOUT ? stall_text(stall_limit) : http_error_text(code)};
}

// Where one hop's request goes: the scheme decides the secure flag, and host and port go to
// WinHttpConnect.
struct Target {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // path and query, exactly as written
};

// Each component length is set to -1 with a null pointer, so WinHttpCrackUrl points into `wide`
// instead of copying. The assigns below copy the pieces out before `wide` is destroyed.
std::optional<Target> crack(const std::string& url) {
    const std::wstring wide = to_wide(url);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    // A URL with any other scheme gives nothing, just like one that does not parse.
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    Target t;
    t.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // Extra info is whatever follows the path, starting at '?', so appending it keeps the query in
    // the request.
    t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (t.path.empty()) t.path = L"/";
    return t;
}

// The first call, with no buffer, only learns the size in bytes. Any error other than
// ERROR_INSUFFICIENT_BUFFER, such as an absent header, gives nothing.
std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // Bytes become wchar_t with one more for the terminator, e.g. 20 bytes give room for 11
    // characters.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // After success, size holds the bytes written without the terminator, so the string is trimmed
    // to the value itself.
    value.resize(size / sizeof(wchar_t));
    return value;
}

// WinHTTP widens header bytes one to one; a phrase that came as UTF-8 (or as broken bytes) is
// read back from those bytes, then shown like any server text.
std::string reason_text(const std::wstring& phrase) {
    // Every character at or below 0xFF is taken back as the byte it came from. One character above
    // 0xFF shows that WinHTTP already decoded the phrase, and the whole phrase is then converted
    // with to_utf8 instead.
    std::string bytes;
    for (wchar_t c : phrase) {
        if (c > 0xFF) return shown_server_text(trim(to_utf8(phrase)));
        bytes.push_back(static_cast<char>(c));
    }
    return shown_server_text(trim(bytes));
}

// 404 with "Not Found" gives "HTTP status 404 Not Found"; an empty reason gives "HTTP status 404".
std::string status_text(DWORD status, const std::string& reason) {
    return reason.empty() ? fmt::format("HTTP status {}", status) : fmt::format("HTTP status {} {}", status, reason);
}

}  // namespace

std::expected<void, HttpError> http_get_stream(const std::string& url, const HttpReceiver& receiver,
                                               std::chrono::seconds stall_limit) {
    // Every failure before the body is read is reported at the request stage.
    const auto request_error = [&](DWORD code) { return transfer_error(HttpError::Stage::request, code, stall_limit); };
    // The stall limit in milliseconds, e.g. 30 s becomes 30000, used for each WinHTTP wait.
    const int silence_ms = static_cast<int>(std::chrono::milliseconds(stall_limit).count());
    Internet session;
    // The proxy the user set in Windows (as browsers use it, automatic configuration included);
    // systems before Windows 8.1 know only the proxy set for WinHTTP itself.
    for (DWORD access : {DWORD(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY), DWORD(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY)}) {
        // The second pass runs WinHttpOpen only if the first one failed. Once a handle exists,
        // later passes leave it as it is.
        if (!session.h) session.h = WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    // The error is that of the last WinHttpOpen attempt.
    if (!session.h) return std::unexpected(request_error(GetLastError()));
    // No limit on a whole transfer: only on waiting for the next bytes.
    WinHttpSetTimeouts(session.h, 0, silence_ms, silence_ms, silence_ms);

    // The URL of the present hop; a relative Location is resolved against it.
    std::string current = url;
    // One pass per request; `redirects` counts the hops already followed.
    for (int redirects = 0;; ++redirects) {
        const auto target = crack(current);
        // Bad syntax and a non-http scheme are both reported as an unrecognized scheme.
        if (!target) return std::unexpected(request_error(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
        // Declared inside the loop, so a followed redirect closes this hop's request and
        // connection before the next hop opens its own.
        Internet connection, request;
        connection.h = WinHttpConnect(session.h, target->host.c_str(), target->port, 0);
        if (!connection.h) return std::unexpected(request_error(GetLastError()));
        // The path goes out as written: no escaping and no folding of "../".
        const DWORD flags = (target->https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                            WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
        // The same GET is built for every hop, with the secure flag only for https.
        request.h = WinHttpOpenRequest(connection.h, L"GET", target->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
        if (!request.h) return std::unexpected(request_error(GetLastError()));
        // WinHTTP must not follow 3xx itself: the status handling below decides each hop through
        // may_follow_redirect.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        DWORD silence = static_cast<DWORD>(silence_ms);
        // The wait for response headers gets the same stall limit as the session's other waits.
        WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &silence, sizeof silence);
        // Sending and waiting for the headers fail alike, at the request stage, with the OS's last
        // error.
        if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.h, nullptr))
            return std::unexpected(request_error(GetLastError()));

        // The status is asked for as a number; size is the DWORD's byte count.
        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return std::unexpected(request_error(GetLastError()));
        // A missing status text becomes an empty reason, so the message shows only the number.
        const std::string reason = reason_text(header_text(request.h, WINHTTP_QUERY_STATUS_TEXT).value_or(L""));

        // A 3xx is followed only with a Location header, fewer than kMaxRedirects hops so far, a
        // target that may_follow_redirect allows and a target crack accepts. Otherwise it ends as
        // an error that shows the status.
        if (status >= 300 && status < 400) {
            const auto location = header_text(request.h, WINHTTP_QUERY_LOCATION);
            if (location && redirects < kMaxRedirects) {
                // A relative Location such as "/files/b" takes its scheme and host from `current`.
                const std::string next = resolve_url_reference(current, to_utf8(*location));
                if (may_follow_redirect(status, current, next) && crack(next)) {
                    current = next;
                    continue;
                }
            }
            return std::unexpected(HttpError{HttpError::Stage::request, status_text(status, reason)});
        }
        // Any status under 300 is treated as success and its body is read.
        if (status >= 400) return std::unexpected(HttpError{HttpError::Stage::request, status_text(status, reason)});

        // start runs only for the final response, after every redirect, so the receiver never sees
        // a redirect's body.
        if (receiver.start) {
            if (auto r = receiver.start(); !r) return std::unexpected(HttpError{HttpError::Stage::receiver, r.error()});
        }
        // WinHTTP ends a body cut short without an error: the announced length is checked here.
        std::optional<unsigned long long> announced;
        // A Content-Length that stoull cannot parse leaves `announced` empty, so no length check
        // is made.
        if (auto length = header_text(request.h, WINHTTP_QUERY_CONTENT_LENGTH)) {
            try {
                announced = std::stoull(to_utf8(*length));
            } catch (const std::exception&) {
            }
        }
        unsigned long long received = 0;
        // Build files are gigabytes: large pieces keep the number of calls down.
        std::vector<char> buffer(512 * 1024);
        // Each read delivers up to the buffer's size; zero bytes marks the end of the body.
        for (;;) {
            DWORD got = 0;
            // Read failures, including a stall past the limit, are reported at the body stage.
            if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
                return std::unexpected(transfer_error(HttpError::Stage::body, GetLastError(), stall_limit));
            if (got == 0) break;
            received += got;
            // An error from the receiver stops the transfer and is passed on at the receiver
            // stage.
            if (auto r = receiver.piece(std::span<const char>(buffer.data(), got)); !r)
                return std::unexpected(HttpError{HttpError::Stage::receiver, r.error()});
        }
        // Only a shortfall is reported: e.g. 1000 announced and 600 received gives "transfer
        // closed with 400 bytes remaining to read".
        if (announced && received < *announced)
            return std::unexpected(HttpError{
                HttpError::Stage::body,
                fmt::format("transfer closed with {} bytes remaining to read", *announced - received)});
        return {};
    }
}

}  // namespace brenvik
