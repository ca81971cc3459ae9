// Taking URLs apart, request header lines, statuses, redirect targets, cookies.

#include "updater/http_request.h"

#include <gtest/gtest.h>

namespace mirvel::updater {
namespace {

// Feeds literal strings to the HTTP text functions and compares the results; no server is started
// here. parseUrl runs through most of it: its result is what requestHeaderLines takes, and what
// redirectTarget resolves a location against to give another URL of the same form. The tests share
// no state and can run in any order. Loops over tables stream the input into each message, so a
// failure names its row.
TEST(ParseUrlTest, HostPortAndPathAsOnTheWire)
{
    // Rows pin what is normalised and what is kept: the scheme is lowercased but the host's case
    // stays, a user:pw@ part is dropped, a missing port comes from the scheme, and an empty path
    // becomes "/". A fragment stays in the path.
    const struct
    {
        const char *url, *scheme, *host;
        int port;
        const char *path;
    } cases[] = {
        {"http://example.jp/upd/info.txt", "http", "example.jp", 80, "/upd/info.txt"},
        {"http://127.0.0.1:8080/a?b=c#d", "http", "127.0.0.1", 8080, "/a?b=c#d"},
        {"HTTP://Example.jp", "http", "Example.jp", 80, "/"},
        {"https://example.jp/x", "https", "example.jp", 443, "/x"},
        {"example.jp/x/y", "http", "example.jp", 80, "/x/y"},
        {"http://user:pw@h:81/p", "http", "h", 81, "/p"},
        {"http://[::1]:8080/p", "http", "[::1]", 8080, "/p"},
        {"http://h/a b", "http", "h", 80, "/a b"},
        // The host ends at "?" and "#" too; the query goes on the request line.
        {"http://example.com?a=b", "http", "example.com", 80, "/?a=b"},
        {"http://example.com:8080?a=b", "http", "example.com", 8080, "/?a=b"},
        {"http://example.com#top", "http", "example.com", 80, "/#top"},
        {"example.com?a=b", "http", "example.com", 80, "/?a=b"},
        {"http://h/a/../b", "http", "h", 80, "/a/../b"}, // as written
    };
    for (const auto &c : cases) {
        const auto u = parseUrl(c.url);
        // ASSERT, because the lines below dereference u; an empty result ends the test here.
        ASSERT_TRUE(u) << c.url;
        EXPECT_EQ(u->scheme, c.scheme) << c.url;
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->path, c.path) << c.url;
    }
}

TEST(ParseUrlTest, RefusesWhatCannotBeFetched)
{
    // Ports 0 and 99999 fall outside 1 to 65535, and 8x is not wholly a number. A CR LF let
    // through would add a header line to the request. A space is refused in the host, though the
    // table above accepts one in the path.
    for (const char *url : {"", "ftp://h/a", "file:///etc/passwd", "http://", "http:///a", "http://h:0/",
                            "http://h:99999/", "http://h:8x/", "http://h/a\r\nX-Injected: 1", "http://h/\x7f", "http://a b/"}) {
        // Declared inside the loop so that every refusal must set its own text; a message left by
        // the previous URL would hide a missing one.
        std::string error;
        EXPECT_FALSE(parseUrl(url, &error)) << url;
        EXPECT_FALSE(error.empty()) << url;
    }
}

TEST(ParseUrlTest, LongestUrlTaken)
{
    // head is 9 characters, so kMaxUrlLength - 9 filler characters land exactly on the limit and
    // one more passes it.
    const std::string head = "http://h/";
    EXPECT_TRUE(parseUrl(head + std::string(kMaxUrlLength - head.size(), 'x')));
    std::string error;
    EXPECT_FALSE(parseUrl(head + std::string(kMaxUrlLength - head.size() + 1, 'x'), &error));
    EXPECT_EQ(error, "URL too long");
    EXPECT_FALSE(parseUrl(std::string(1 << 20, 'x'), &error));
}

TEST(RequestTest, HeaderLinesInOrder)
{
    const auto u = parseUrl("http://h.example:8080/x");
    ASSERT_TRUE(u);
    // Comparing whole vectors fixes count and order, and so also shows that an empty cookie string
    // adds no Cookie line.
    EXPECT_EQ(requestHeaderLines(*u, ""),
              (std::vector<std::string>{
                  "Host: h.example",
                  "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff",
                  "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript",
                  "Content-type: application/x-www-form-urlencoded",
              }));
    EXPECT_EQ(requestHeaderLines(*u, "a=1; b=2").back(), "Cookie: a=1; b=2");
}

TEST(ResponseTest, StatusIsTheSecondField)
{
    const struct
    {
        const char *line;
        int status;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.1 302 Found\r\n", 302},
        {"HTTP/1.0 404\r\n", 404},
        {"HTTP/1.0\r\n", 0},
        {"HTTP/1.0 OK\r\n", 0},
    };
    // A missing or non-numeric second field gives 0, as in "HTTP/1.0 OK".
    for (const auto &c : cases)
        EXPECT_EQ(statusCodeOf(c.line), c.status) << c.line;

    // Names match in any case, and the value loses its leading blank and line end.
    EXPECT_EQ(headerValue("Location: /b.txt\r\n", "location"), "/b.txt");
    EXPECT_EQ(headerValue("set-cookie:a=1; Path=/\r\n", "Set-Cookie"), "a=1; Path=/");
    // The whole name must match, not just its tail.
    EXPECT_FALSE(headerValue("X-Location: /b\r\n", "Location"));
}

TEST(RedirectTest, TargetsAndCookies)
{
    // The base has its own port, directory and query, so each row shows what is inherited:
    // "../up/x" keeps 8080 and climbs out of /dir, "//other/x" takes only the scheme and falls
    // back to port 80, and z=1 is never carried over.
    const auto from = parseUrl("http://h:8080/dir/a.txt?z=1");
    ASSERT_TRUE(from);
    const struct
    {
        const char *location, *scheme, *host;
        int port;
        const char *path;
    } cases[] = {
        {"/b.txt", "http", "h", 8080, "/b.txt"},
        {"b.txt", "http", "h", 8080, "/b.txt"}, // no "/": a path on the same host
        {"b.txt?x=1", "http", "h", 8080, "/b.txt?x=1"},
        {"http://other:81/c", "http", "other", 81, "/c"},
        {"https://other/c?d", "https", "other", 443, "/c?d"},
        // Every other location without a scheme is relative to the current URL.
        {"files/x.txt", "http", "h", 8080, "/dir/files/x.txt"},
        {"other.example/c", "http", "h", 8080, "/dir/other.example/c"},
        {"./x/y", "http", "h", 8080, "/dir/x/y"},
        {"../up/x", "http", "h", 8080, "/up/x"},
        {"//other/x", "http", "other", 80, "/x"},
        {"//other:81/x?q", "http", "other", 81, "/x?q"},
    };
    for (const auto &c : cases) {
        const auto to = redirectTarget(*from, c.location);
        ASSERT_TRUE(to) << c.location;
        EXPECT_EQ(to->scheme, c.scheme) << c.location;
        EXPECT_EQ(to->host, c.host) << c.location;
        EXPECT_EQ(to->port, c.port) << c.location;
        EXPECT_EQ(to->path, c.path) << c.location;
    }
    const auto secure = parseUrl("https://h/dir/a");
    ASSERT_TRUE(secure);
    EXPECT_EQ(redirectTarget(*secure, "//other/x")->scheme, "https");
    // The leading "/" makes the location one character longer than kMaxUrlLength.
    EXPECT_FALSE(redirectTarget(*from, "/" + std::string(kMaxUrlLength, 'x')));
    EXPECT_FALSE(redirectTarget(*from, ""));
    EXPECT_FALSE(redirectTarget(*from, "ftp://h/a"));
    EXPECT_TRUE(redirectTarget(*from, "/b")->sameOrigin(*from));
    // The port is the same 8080 as in from, so the host alone makes the origin differ.
    EXPECT_FALSE(redirectTarget(*from, "http://other:8080/b")->sameOrigin(*from));

    // Only the text before the first ";" of each value is kept, trimmed and joined with "; "; an
    // entry without "=" is left out.
    EXPECT_EQ(cookieOf({"session=abc; Path=/; HttpOnly", " k=v"}), "session=abc; k=v");
    EXPECT_EQ(cookieOf({"novalue; Path=/"}), "");
    EXPECT_EQ(cookieOf({}), "");
}

TEST(HostTest, DottedIPv4)
{
    for (const char *host : {"127.0.0.1", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(isDottedIPv4(host)) << host;
    // Near misses: too few or too many parts, 256 above the byte range, a trailing letter, an
    // empty part.
    for (const char *host : {"localhost", "127.0.0", "127.0.0.1.2", "256.0.0.1", "1.2.3.4a", "[::1]", "", "1..2.3"})
        EXPECT_FALSE(isDottedIPv4(host)) << host;
}

} // namespace
} // namespace mirvel::updater
