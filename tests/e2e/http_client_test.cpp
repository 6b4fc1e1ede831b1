// The HTTP client against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"

using namespace brenvik;
using namespace brenvik::test;
using Stage = HttpError::Stage;

namespace {

// Builds a deterministic ASCII body that does not repeat every 26 bytes: i*7 alone cycles with
// period 26, and i/251 shifts the cycle every 251 bytes, so i=0 gives 'a', i=1 gives 'h', and
// i=251 gives (1757+1)%26=16, 'q'. A misplaced or dropped piece therefore shows up as a content
// mismatch.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Collects a streamed body and counts the calls.
struct Collector {
    // Number of start calls; every successful stream in these tests expects exactly one, and an
    // error before the body expects zero.
    int starts = 0;
    std::string body;
    // Size of the biggest piece handed over, so a test can bound how much the client passes per
    // call.
    std::size_t largest_piece = 0;
    HttpReceiver receiver() {
        return HttpReceiver{.start = [this]() -> std::expected<void, std::string> {
                                ++starts;
                                return {};
                            },
                            .piece = [this](std::span<const char> p) -> std::expected<void, std::string> {
                                // Checks in every piece that start ran exactly once and before it.
                                EXPECT_EQ(starts, 1);
                                body.append(p.data(), p.size());
                                largest_piece = std::max(largest_piece, p.size());
                                return {};
                            }};
    }
};

// Each test gets a fresh TempDir, which a LoopbackServer then serves as its document root.
class HttpClient : public ::testing::Test {
protected:
    TempDir root;
};

}  // namespace

TEST_F(HttpClient, ReadsTextAndStreamsBodies) {
    write_text(root / "hello.txt", "xin chào\n");
    write_text(root / "empty.txt", "");
    // 3 MiB plus 17 bytes is no multiple of any piece size, so the last piece is a short tail and
    // an off-by-one at the end would change the body.
    const std::string big = pattern(3 * 1024 * 1024 + 17);
    write_text(root / "big.bin", big);
    LoopbackServer server(root.path());

    // value_or turns a failure into a visible mismatch with "?" instead of an exception from
    // value().
    EXPECT_EQ(http_get_text(server.base() + "/hello.txt").value_or("?"), "xin chào\n");

    Collector c;
    auto r = http_get_stream(server.base() + "/big.bin", c.receiver());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.body, big);
    // The body must come through whole even though no single piece may exceed 512 KiB.
    EXPECT_LE(c.largest_piece, 512u * 1024);

    // An empty body still starts the receiver.
    Collector e;
    ASSERT_TRUE(http_get_stream(server.base() + "/empty.txt", e.receiver()));
    EXPECT_EQ(e.starts, 1);
    EXPECT_EQ(e.body, "");
}

// missing.toml is not in root, so the server answers 404, and the receiver must not be started for
// an error status.
TEST_F(HttpClient, StatusOf400AndAboveIsAnErrorAndTheBodyIsNotRead) {
    LoopbackServer server(root.path());
    Collector c;
    auto r = http_get_stream(server.base() + "/missing.toml", c.receiver());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::request);
    EXPECT_EQ(r.error().text, "HTTP status 404 Not Found");
    EXPECT_EQ(c.starts, 0);
    EXPECT_EQ(c.body, "");
}

TEST_F(HttpClient, TransportFailureIsDescribed) {
    // A port that was just free: nothing listens on it any more.
    int port;
    {
        // The server lives only in this block; leaving it frees the port, so the request below
        // finds no listener.
        LoopbackServer server(root.path());
        port = server.port();
    }
    auto r = http_get_text("http://127.0.0.1:" + std::to_string(port) + "/index.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::request);
    EXPECT_TRUE(r.error().text.starts_with("Couldn't connect to server")) << r.error().text;
}

TEST_F(HttpClient, TextBodyLimitAndEncoding) {
    write_text(root / "limit.txt", std::string(kMaxTextBody, 'x'));
    write_text(root / "over.txt", std::string(kMaxTextBody + 1, 'x'));
    // 0xE9 followed by '\n' is an invalid UTF-8 sequence, so the text check rejects it even though
    // the size is small.
    write_text(root / "latin1.txt", "caf\xe9\n");
    LoopbackServer server(root.path());

    auto at_limit = http_get_text(server.base() + "/limit.txt");
    ASSERT_TRUE(at_limit) << at_limit.error().text;
    EXPECT_EQ(at_limit->size(), kMaxTextBody);

    auto over = http_get_text(server.base() + "/over.txt");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().stage, Stage::body);
    // The message names the limit in bytes; kMaxTextBody bytes pass, one more fails at the body
    // stage.
    EXPECT_EQ(over.error().text, "response body is larger than 10485760 bytes");

    auto latin1 = http_get_text(server.base() + "/latin1.txt");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().stage, Stage::body);
    EXPECT_EQ(latin1.error().text, "response body is not valid UTF-8");
}

TEST_F(HttpClient, BodyCutShortIsABodyError) {
    write_text(root / "f.bin", pattern(200000));
    LoopbackServer server(root.path());
    Collector c;
    // The truncate mode sends 200000 bytes minus the last one: the 199999 bytes still reach the
    // receiver before the short body is reported as a body-stage error.
    auto r = http_get_stream(server.base() + "/m/truncate/f.bin", c.receiver());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::body);
    EXPECT_TRUE(r.error().text.starts_with("Transferred a partial file")) << r.error().text;
    EXPECT_EQ(c.body.size(), 199999u);
}

TEST_F(HttpClient, ReceiverErrorsStopTheTransfer) {
    write_text(root / "f.bin", pattern(2 * 1024 * 1024));
    LoopbackServer server(root.path());
    // Shared by both receivers; it is still 0 after the first transfer, so the final 1 counts only
    // refuse_piece calls.
    int pieces = 0;
    HttpReceiver refuse_start{.start = []() -> std::expected<void, std::string> { return std::unexpected("no"); },
                              .piece = [&](std::span<const char>) -> std::expected<void, std::string> {
                                  ++pieces;
                                  return {};
                              }};
    auto a = http_get_stream(server.base() + "/f.bin", refuse_start);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().stage, Stage::receiver);
    EXPECT_EQ(a.error().text, "no");
    EXPECT_EQ(pieces, 0);

    // An empty start is allowed: the transfer goes straight to pieces, and the first refused piece
    // ends it even though 2 MiB remain.
    HttpReceiver refuse_piece{.start = {}, .piece = [&](std::span<const char>) -> std::expected<void, std::string> {
                                  ++pieces;
                                  return std::unexpected("full");
                              }};
    auto b = http_get_stream(server.base() + "/f.bin", refuse_piece);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().stage, Stage::receiver);
    EXPECT_EQ(b.error().text, "full");
    EXPECT_EQ(pieces, 1);
}

TEST_F(HttpClient, SelfSignedCertificateIsRefused) {
    TempDir certs;
    auto tls = make_self_signed_cert(certs.path());
    write_text(root / "index.toml", "");
    // Passing the TLS material makes the server answer over HTTPS with a self-signed certificate,
    // which the client must reject at the request stage.
    LoopbackServer server(root.path(), &tls);
    auto r = http_get_text(server.base() + "/index.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::request);
    EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
}

TEST_F(HttpClient, RedirectsAreFollowedUpToFiveTimes) {
    write_text(root / "f.bin", "mirror copy\n");
    LoopbackServer server(root.path());
    // Each mode is status-hops; "302-5" is a chain of five redirects that still succeeds.
    for (const char* hops : {"301-1", "302-1", "303-1", "307-1", "308-1", "302-5"}) {
        Collector c;
        auto r = http_get_stream(server.base() + "/m/" + hops + "/f.bin", c.receiver());
        ASSERT_TRUE(r) << hops << ": " << r.error().text;
        EXPECT_EQ(c.body, "mirror copy\n") << hops;  // the redirect's own body is not the content
        EXPECT_EQ(c.starts, 1) << hops;
    }
    // Not followed: one hop too many, a 3xx that is no redirect, a redirect without a Location.
    struct Case {
        const char* mode;
        const char* text;
    } cases[] = {{"302-6", "HTTP status 302 Found"},
                 {"300-1", "HTTP status 300 Multiple Choices"},
                 {"bare-307", "HTTP status 307 Temporary Redirect"}};
    for (const auto& [mode, text] : cases) {
        Collector c;
        auto r = http_get_stream(server.base() + "/m/" + mode + "/f.bin", c.receiver());
        ASSERT_FALSE(r) << mode;
        EXPECT_EQ(r.error().stage, Stage::request) << mode;
        EXPECT_EQ(r.error().text, text) << mode;
        EXPECT_EQ(c.starts, 0) << mode;
    }
    // Five single hops and a chain of five, then the six requests of the chain cut off.
    EXPECT_EQ(server.requests().size(), 5u * 2 + 6 + 6 + 1 + 1);
}

TEST(HttpRedirect, NeverFromHttpsDownToHttp) {
    // Only real redirect statuses are followed, HTTPS may not step down to HTTP, and a non-HTTP
    // target is refused; 305 is refused even between two HTTP URLs.
    EXPECT_TRUE(may_follow_redirect(301, "https://a/x", "https://b/x"));
    EXPECT_TRUE(may_follow_redirect(308, "http://a/x", "https://b/x"));
    EXPECT_TRUE(may_follow_redirect(302, "http://a/x", "http://b/x"));
    EXPECT_FALSE(may_follow_redirect(302, "https://a/x", "http://b/x"));
    EXPECT_FALSE(may_follow_redirect(302, "http://a/x", "ftp://b/x"));
    EXPECT_FALSE(may_follow_redirect(305, "http://a/x", "http://b/x"));
}

TEST_F(HttpClient, ServerTextsAndPathsAsSent) {
    write_text(root / "hello.txt", "xin chào\n");
    LoopbackServer server(root.path());
    // A reason phrase in Latin-1 is shown as UTF-8.
    auto r = http_get_text(server.base() + "/m/latin1/x");
    ASSERT_FALSE(r);
    // Each non-ASCII Latin-1 byte of the reason phrase becomes U+FFFD, so the message stays valid
    // UTF-8.
    EXPECT_EQ(r.error().text, "HTTP status 404 Kh\uFFFDng th\uFFFDy");
    // "../" in a path reaches the server unchanged.
    EXPECT_FALSE(http_get_text(server.base() + "/dl/a/../hello.txt").has_value());
    // The client does not resolve the dot segment; the server sees the path byte for byte.
    EXPECT_EQ(server.requests().back(), "/dl/a/../hello.txt");
}

TEST_F(HttpClient, ATransferThatReceivesNothingForTheStallLimitFails) {
    const std::string bytes = pattern(80000);
    write_text(root / "f.bin", bytes);
    LoopbackServer server(root.path());
    // One second without any received data ends a transfer; the stage depends on whether the body
    // had begun.
    const std::chrono::seconds limit{1};

    Collector stalled;
    auto mid_body = http_get_stream(server.base() + "/m/stall/f.bin", stalled.receiver(), limit);
    ASSERT_FALSE(mid_body);
    EXPECT_EQ(mid_body.error().stage, Stage::body);
    EXPECT_EQ(mid_body.error().text, "không nhận được dữ liệu nào trong 1 giây");
    // The stall mode sends the first half and then goes quiet, so exactly that half reached the
    // receiver.
    EXPECT_EQ(stalled.body, bytes.substr(0, bytes.size() / 2));

    // Silent never answers, so the same timeout text is reported at the request stage.
    auto no_answer = http_get_text(server.base() + "/m/silent/f.bin", limit);
    ASSERT_FALSE(no_answer);
    EXPECT_EQ(no_answer.error().stage, Stage::request);
    EXPECT_EQ(no_answer.error().text, "không nhận được dữ liệu nào trong 1 giây");

    // Slow is not stalled: pieces 0.4 s apart take longer than the limit in all, and arrive.
    Collector slow;
    // A two-second limit, so pieces arriving 0.4 s apart never trip it.
    auto steady = http_get_stream(server.base() + "/m/slow/f.bin", slow.receiver(), std::chrono::seconds{2});
    ASSERT_TRUE(steady) << steady.error().text;
    EXPECT_EQ(slow.body, bytes);
}
