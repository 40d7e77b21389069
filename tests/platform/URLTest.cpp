#include "platform/URL.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// From RFC 3986, 1.1.2 and 5.4, and the places where a reader could err. The lists have blanks between the texts.
TEST(URL, theSyntaxOfRFC3986Decides) {
    std::istringstream wellFormed(
        "ftp://ftp.is.co.za/rfc/rfc1808.txt ldap://[2001:db8::7]/c=GB?objectClass?one mailto:John.Doe@example.com "
        "tel:+1-816-555-1212 telnet://192.0.2.16:80/ urn:example:animal:ferret:nose http://a/b/c/d;p?q g:h ./g:h "
        "g?y/./x g#s/../x //g ?y #s .. /corvo https://user:pass@host:8443/a%20b?x=%7E#f http://host: "
        "http://[v1F.a:b] http:// file:///x http://a//b");
    std::istringstream malformed(
        "1http://a :a a_b:c http://a/% http://a/%4 http://a/%4g http://[::1 http://[::1]x http://[::1]:x "
        "http://[12345::] http://[v.a] http://[v1.] http://[v1.%41] http://a:8x http://a@b@c http://a/[b] "
        "http://a?b#c#d http://a/\" http://a?\" http://a\\b http://ä/");
    for (std::string text; wellFormed >> text;)
        EXPECT_TRUE(isWellFormedURL(text)) << text;
    for (std::string text; malformed >> text;)
        EXPECT_FALSE(isWellFormedURL(text)) << text;
    using namespace std::string_literals;
    for (const std::string& text :
         {""s, " "s, "http://a b"s, "http://a/b c"s, "http://a/\n"s, "http://a\0b"s, "http://[::1\0]"s})
        EXPECT_FALSE(isWellFormedURL(text)) << text;
}

} // namespace
