#pragma once
// The pieces of an HTTP/1.0 exchange that the updater decides itself: taking a
// URL apart, the header lines of a request, the status of an answer, where a
// redirect leads and which cookie goes with it. Bytes in, bytes out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::updater {

// The longest URL taken, typed or listed or in a Location; longer ones are
// refused before anything is sent.
constexpr std::size_t kMaxUrlLength = 2048;

struct HttpUrl
{
    std::string scheme; // "http" or "https", lower case
    std::string host;   // as written in the URL, without the port ("[::1]" keeps its brackets)
    int port = 0;       // from the URL, else 80 or 443
    std::string path;   // path, "?" query and "#" fragment as on the request line; "/" when empty

    bool sameOrigin(const HttpUrl &other) const;
};

// Takes a URL apart (through curl's URL parser, which ends the host at "/",
// "?" or "#"). A URL without "scheme://" is read as http. Fails (with a
// reason in `error`) for an empty or overlong URL, a scheme other than http
// and https, an empty host, a bad port, or control bytes (which would split
// the request).
std::optional<HttpUrl> parseUrl(std::string_view url, std::string *error = nullptr);

// The URL curl is pointed at to connect; the path goes on the wire separately,
// byte for byte.
std::string connectionUrl(const HttpUrl &url);

// The header lines of the request after the request line, without line ends:
// Host, the two Accept lines, Content-type, and a Cookie line when `cookie` is
// not empty.
std::vector<std::string> requestHeaderLines(const HttpUrl &url, std::string_view cookie);

// The number in the second space-separated field of a status line, 0 when
// there is none.
int statusCodeOf(std::string_view statusLine);

// The value of header line `line` when its name is `name` (case-insensitive),
// without the blanks around it.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name);

// Where a redirect to `location` leads from `current`: a location that holds
// no "/" at all is a path on the same host ("new.txt" becomes "/new.txt");
// every other one is resolved against `current` as a reference of RFC 3986
// ("files/x" in the current directory, "//host/x" on another host, an
// absolute URL as it stands).
std::optional<HttpUrl> redirectTarget(const HttpUrl &current, std::string_view location);

// The Cookie line value for the cookies of Set-Cookie values: the "name=value"
// part of each, joined by "; ".
std::string cookieOf(const std::vector<std::string> &setCookieValues);

// True for a host written as four dotted decimal numbers (no lookup is made).
bool isDottedIPv4(std::string_view host);

} // namespace mirvel::updater
