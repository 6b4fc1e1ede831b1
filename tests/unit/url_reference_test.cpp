#include <gtest/gtest.h>

#include "platform/url_reference.hpp"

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
