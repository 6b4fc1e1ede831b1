// The HTTP client against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"

using namespace brenvik;
using namespace brenvik::test;

namespace {

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class HttpClient : public ::testing::Test {
protected:
    TempDir root;
};

}  // namespace

TEST_F(HttpClient, ReadsTextAndStreamsBodies) {
    write_text(root / "hello.txt", "xin chào\n");
    const std::string big = pattern(3 * 1024 * 1024 + 17);
    write_text(root / "big.bin", big);
    LoopbackServer server(root.path());

    auto text = http_get(server.base() + "/hello.txt");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->status(), 200);
    EXPECT_EQ(text->read_text().value_or("?"), "xin chào\n");

    auto stream = http_get(server.base() + "/big.bin");
    ASSERT_TRUE(stream) << stream.error();
    std::string got;
    std::vector<char> buf(1024 * 1024);
    for (;;) {
        auto n = stream->read(buf);
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        got.append(buf.data(), *n);
    }
    EXPECT_EQ(got, big);
}

TEST_F(HttpClient, StatusOf400AndAboveIsAnError) {
    LoopbackServer server(root.path());
    auto r = http_get(server.base() + "/missing.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HTTP status 404 Not Found");
}

TEST_F(HttpClient, TransportFailureIsDescribed) {
    // A port that was just free: nothing listens on it any more.
    int port;
    {
        LoopbackServer server(root.path());
        port = server.port();
    }
    auto r = http_get("http://127.0.0.1:" + std::to_string(port) + "/index.toml");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Couldn't connect to server"), std::string::npos) << r.error();
}

TEST_F(HttpClient, TextBodyLimitAndEncoding) {
    write_text(root / "limit.txt", std::string(kMaxTextBody, 'x'));
    write_text(root / "over.txt", std::string(kMaxTextBody + 1, 'x'));
    write_text(root / "latin1.txt", "caf\xe9\n");
    LoopbackServer server(root.path());

    auto at_limit = http_get(server.base() + "/limit.txt");
    ASSERT_TRUE(at_limit);
    auto text = at_limit->read_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->size(), kMaxTextBody);

    auto over = http_get(server.base() + "/over.txt");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->read_text().error(), "response body is larger than 10485760 bytes");

    auto latin1 = http_get(server.base() + "/latin1.txt");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->read_text().error(), "response body is not valid UTF-8");
}

TEST_F(HttpClient, BodyCutShortIsAReadError) {
    write_text(root / "f.bin", pattern(200000));
    LoopbackServer server(root.path());
    auto r = http_get(server.base() + "/m/truncate/f.bin");
    ASSERT_TRUE(r) << r.error();
    std::vector<char> buf(1024 * 1024);
    auto n = r->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 199999u);
    auto end = r->read(buf);
    ASSERT_FALSE(end);
    EXPECT_NE(end.error().find("Transferred a partial file"), std::string::npos) << end.error();
}

TEST_F(HttpClient, SelfSignedCertificateIsRefused) {
    TempDir certs;
    auto tls = make_self_signed_cert(certs.path());
    write_text(root / "index.toml", "");
    LoopbackServer server(root.path(), &tls);
    auto r = http_get(server.base() + "/index.toml");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}
