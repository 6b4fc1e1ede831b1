#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/url_reference.hpp"

using brenvik::append_url_text;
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

// A catalogue picture's address: the API base followed directly by the `image` text. The text may
// add a path and a query; only what no address holds is encoded; an address that leaves the base's
// scheme, host or port gives nothing.
TEST(UrlReference, AppendsTextToTheBaseAndKeepsItOnTheServer) {
    const struct {
        const char* base;
        const char* text;
        std::optional<std::string> address;
    } cases[] = {
        {"https://host", "/pics/a.png", "https://host/pics/a.png"},
        {"https://host/api", "/a.png", "https://host/api/a.png"},
        {"http://h:8080", "/a.png", "http://h:8080/a.png"},
        // Nothing is put between the two.
        {"https://host/api", "a.png", "https://host/apia.png"},
        {"https://host/", "a.png", "https://host/a.png"},
        {"https://host", "", "https://host"},
        // A query stays a query, in the text or already in the base; a fragment is never sent.
        {"https://host", "/images/dev.png?v=3", "https://host/images/dev.png?v=3"},
        {"https://host", "/a.png?v=3&w=1/2:3@x?y", "https://host/a.png?v=3&w=1/2:3@x?y"},
        {"https://host/get?f=", "a.png", "https://host/get?f=a.png"},
        {"https://host", "/a.png#top", "https://host/a.png"},
        {"https://host", "/a.png?v=3#top?x", "https://host/a.png?v=3"},
        {"https://host/x#frag", "/a.png", "https://host/x"},
        // What no address holds is encoded, in the path and in the query alike.
        {"https://host", "/a b.png", "https://host/a%20b.png"},
        {"https://host", "/a.png?q=a b", "https://host/a.png?q=a%20b"},
        {"https://host", "/ảnh/máy.png?tên=Đà", "https://host/%E1%BA%A3nh/m%C3%A1y.png?t%C3%AAn=%C4%90%C3%A0"},
        {"https://host", "/a\\b\t\r\n\"<>[]{}|^`\x7f.png",
         "https://host/a%5Cb%09%0D%0A%22%3C%3E%5B%5D%7B%7D%7C%5E%60%7F.png"},
        {"https://host", "/-._~!$&'()*+,;=:@/x", "https://host/-._~!$&'()*+,;=:@/x"},
        // A well-formed "%XX" is kept; a "%" that starts none is encoded.
        {"https://host", "/%41%2f%e1.png?a=%3F", "https://host/%41%2f%e1.png?a=%3F"},
        {"https://host", "/100%.png", "https://host/100%25.png"},
        {"https://host", "/%4g%", "https://host/%254g%25"},
        {"https://host", "/a%4", "https://host/a%254"},
        // "//" after the base's host is part of the path, on the same server.
        {"https://host", "//evil.example/x.png", "https://host//evil.example/x.png"},
        {"https://host/api", "https://evil.example/x.png", "https://host/apihttps://evil.example/x.png"},
        // The text runs on into the host or the port: the same server is kept, any other refused.
        {"https://host", "@evil.example/x.png", std::nullopt},
        {"https://host", "evil.example/x.png", std::nullopt},
        {"https://host", "pics/a.png", std::nullopt},
        {"https://host", "https://evil.example/x.png", std::nullopt},
        {"https://host", "http://host/x.png", std::nullopt},
        {"https://host", ".evil.example/x.png", std::nullopt},
        {"https://host", "%2eevil/x.png", std::nullopt},
        {"https://host", "\\evil.example/x.png", std::nullopt},
        {"http://h:8080", ":9/x.png", std::nullopt},
        {"http://h:8080", "0/x.png", std::nullopt},   // port 80800
        {"http://h:1234", "5/x.png", std::nullopt},   // port 12345
        {"http://h:8080", "@h:8081/x.png", std::nullopt},
        {"http://h", ":8080/x.png", std::nullopt},
        {"https://host", ":80/x.png", std::nullopt},
        {"http://[::1]:8080", "]/x.png", std::nullopt},
        {"http://h", "@x@h/x.png", std::nullopt},     // which "@" ends the user part is read two ways
        {"http://h", ":65536/x.png", std::nullopt},
        // ... and the same server, written out in full, is kept.
        {"http://h", ":80/x.png", "http://h:80/x.png"},
        {"https://host", ":443/x.png", "https://host:443/x.png"},
        {"http://h:8080", "@h:8080/x.png", "http://h:8080@h:8080/x.png"},
        {"http://[::1]", ":80/x.png", "http://[::1]:80/x.png"},
        {"http://Host", "@hOST/x.png", "http://Host@hOST/x.png"},
        // A base the program would not read as an address gives nothing to add to.
        {"host", "/x.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(append_url_text(c.base, c.text), c.address) << c.base << " + " << c.text;
}
