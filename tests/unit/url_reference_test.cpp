#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/url_reference.hpp"

using brenvik::join_url_path;
using brenvik::resolve_url_reference;

// The examples of RFC 3986 section 5.4, plus what servers send as Location in practice.
TEST(UrlReference, ResolvesAgainstTheAddressItCameFrom) {
    const char* base = "http://a/b/c/d;p?q";
    const struct {
        const char* reference;
        const char* resolved;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"/x?next=http://other/y", "http://a/x?next=http://other/y"},
        {"HTTP://Host/Up", "http://Host/Up"},
        {"HttpS://h/./a/../b#f", "https://h/b"},
        {"/x?", "http://a/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url_reference(base, c.reference), c.resolved) << c.reference;
    EXPECT_EQ(resolve_url_reference("http://h:8080", "x"), "http://h:8080/x");
    EXPECT_EQ(resolve_url_reference("https://h/a/b#frag", "c"), "https://h/a/c");
}

// A catalogue picture's `image` below the API base: the address keeps the base's scheme, host and
// port whatever the text holds, and the whole text stays in the path.
TEST(UrlReference, JoinsAPathBelowTheBaseAndKeepsItOnTheServer) {
    const struct {
        const char* base;
        const char* path;
        std::optional<std::string> joined;
    } cases[] = {
        {"https://host", "/pics/a.png", "https://host/pics/a.png"},
        {"https://host/api", "/a.png", "https://host/api/a.png"},
        {"http://h:8080", "/a.png", "http://h:8080/a.png"},
        // Without a leading "/" the text is still a path below the base, never part of the host.
        {"https://host", "pics/a.png", "https://host/pics/a.png"},
        {"https://host/", "a.png", "https://host/a.png"},
        {"https://host", "@evil.example/x.png", "https://host/@evil.example/x.png"},
        {"http://h:8080", ":9/x.png", "http://h:8080/:9/x.png"},
        {"http://h:8080", "0/x.png", "http://h:8080/0/x.png"},
        {"https://host", "evil.example/x.png", "https://host/evil.example/x.png"},
        {"https://host", "1:2/x.png", "https://host/1:2/x.png"},
        // What a path cannot hold as written is encoded, so nothing ends the path early.
        {"https://host", "/a b.png", "https://host/a%20b.png"},
        {"https://host", "/a#b?c.png", "https://host/a%23b%3Fc.png"},
        {"https://host", "/ảnh/máy.png", "https://host/%E1%BA%A3nh/m%C3%A1y.png"},
        {"https://host", "/a\\b\t\"<>[]{}|^`\x7f.png", "https://host/a%5Cb%09%22%3C%3E%5B%5D%7B%7D%7C%5E%60%7F.png"},
        {"https://host", "/-._~!$&'()*+,;=:@/x", "https://host/-._~!$&'()*+,;=:@/x"},
        // A well-formed "%XX" is kept; a "%" that starts none is encoded.
        {"https://host", "/%41%2f%e1.png", "https://host/%41%2f%e1.png"},
        {"https://host", "/100%.png", "https://host/100%25.png"},
        {"https://host", "/%4g%", "https://host/%254g%25"},
        {"https://host", "/a%4", "https://host/a%254"},
        // A text naming a server of its own leads elsewhere: nothing.
        {"https://host", "//evil.example/x.png", std::nullopt},
        {"https://host", "https://evil.example/x.png", std::nullopt},
        {"https://host", "http://host/x.png", std::nullopt},
        {"https://host", "HTTPS:x.png", std::nullopt},
        {"https://host", "a+b.c-d:x", std::nullopt},
        {"https://host", "javascript:x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(join_url_path(c.base, c.path), c.joined) << c.base << " + " << c.path;
}
