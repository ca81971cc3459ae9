#include "updater/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace mirvel::updater {
namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool fail(std::string *error, const char *reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool HttpUrl::sameOrigin(const HttpUrl &other) const
{
    return scheme == other.scheme && port == other.port && equalsFolded(host, other.host);
}

namespace {

// A CURLU handle that frees itself.
struct CurlUrl
{
    CURLU *handle = curl_url();
    CurlUrl() = default;
    CurlUrl(const CurlUrl &) = delete;
    CurlUrl &operator=(const CurlUrl &) = delete;
    ~CurlUrl() { curl_url_cleanup(handle); }

    // One part as curl holds it, or nothing when the URL has none.
    std::optional<std::string> part(CURLUPart which) const
    {
        char *text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text)
            return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }
};

// Paths, queries and spaces stay byte for byte as written: no dot segments
// removed, nothing encoded or decoded. The scheme is checked here, not by curl.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;

bool hasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// The parts of the URL that `url` holds, checked for what the client serves.
std::optional<HttpUrl> takeApart(const CurlUrl &url, std::string *error)
{
    HttpUrl out;
    std::string scheme = url.part(CURLUPART_SCHEME).value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
    if (scheme != "http" && scheme != "https") {
        fail(error, "unsupported URL scheme");
        return std::nullopt;
    }
    out.scheme = scheme;
    out.host = url.part(CURLUPART_HOST).value_or("");
    if (out.host.empty() || out.host == "[]") {
        fail(error, "no host in URL");
        return std::nullopt;
    }
    out.port = out.scheme == "https" ? 443 : 80;
    if (const std::optional<std::string> port = url.part(CURLUPART_PORT)) {
        out.port = std::atoi(port->c_str());
        if (out.port < 1 || out.port > 65535) {
            fail(error, "bad port");
            return std::nullopt;
        }
    }
    out.path = url.part(CURLUPART_PATH).value_or("/");
    if (out.path.empty())
        out.path.assign(1, '/');
    // The query (and a fragment, as it always went) follow the path on the
    // request line.
    if (const std::optional<std::string> query = url.part(CURLUPART_QUERY))
        out.path += "?" + *query;
    if (const std::optional<std::string> fragment = url.part(CURLUPART_FRAGMENT))
        out.path += "#" + *fragment;
    return out;
}

} // namespace

std::optional<HttpUrl> parseUrl(std::string_view url, std::string *error)
{
    if (url.empty()) {
        fail(error, "empty URL");
        return std::nullopt;
    }
    if (url.size() > kMaxUrlLength) {
        fail(error, "URL too long");
        return std::nullopt;
    }
    if (hasControlBytes(url)) {
        fail(error, "control character in URL");
        return std::nullopt;
    }

    // A URL without "scheme://" is read as http, whatever curl would guess.
    std::string text(url);
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos || text.substr(0, schemeEnd).find('/') != std::string::npos)
        text.insert(0, "http://");
    else if (text.compare(schemeEnd + 3, 1, "/") == 0) {
        // curl would take "a" of "http:///a" as the host.
        fail(error, "no host in URL");
        return std::nullopt;
    }

    CurlUrl parsed;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), kUrlFlags) != CURLUE_OK) {
        fail(error, "malformed URL");
        return std::nullopt;
    }
    return takeApart(parsed, error);
}

std::string connectionUrl(const HttpUrl &url)
{
    return url.scheme + "://" + url.host + ":" + std::to_string(url.port) + "/";
}

std::vector<std::string> requestHeaderLines(const HttpUrl &url, std::string_view cookie)
{
    std::vector<std::string> lines{
        "Host: " + url.host,
        "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff",
        "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript",
        "Content-type: application/x-www-form-urlencoded",
    };
    if (!cookie.empty())
        lines.push_back("Cookie: " + std::string(cookie));
    return lines;
}

int statusCodeOf(std::string_view statusLine)
{
    statusLine = trimmed(statusLine);
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos)
        return 0;
    std::string_view field = statusLine.substr(space + 1);
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    int code = 0;
    std::size_t i = 0;
    for (; i < field.size() && i < 9 && field[i] >= '0' && field[i] <= '9'; ++i)
        code = code * 10 + (field[i] - '0');
    return i == 0 ? 0 : code;
}

std::optional<std::string_view> headerValue(std::string_view line, std::string_view name)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalsFolded(trimmed(line.substr(0, colon)), name))
        return std::nullopt;
    return trimmed(line.substr(colon + 1));
}

std::optional<HttpUrl> redirectTarget(const HttpUrl &current, std::string_view location)
{
    if (location.empty() || location.size() > kMaxUrlLength || hasControlBytes(location))
        return std::nullopt;
    // A location without any "/" has always been a path on the same host.
    if (location.find('/') == std::string_view::npos) {
        HttpUrl next = current;
        next.path.assign(1, '/');
        next.path += location;
        return next;
    }
    // Everything else is resolved against the current URL: an absolute URL
    // stands as it is, "//host/x" keeps the scheme, "/x" the host, "x/y" the
    // current directory.
    CurlUrl resolved;
    const std::string base = current.scheme + "://" + current.host + ":" + std::to_string(current.port) + current.path;
    const std::string relative(location);
    if (!resolved.handle || curl_url_set(resolved.handle, CURLUPART_URL, base.c_str(), kUrlFlags) != CURLUE_OK
        || curl_url_set(resolved.handle, CURLUPART_URL, relative.c_str(), kUrlFlags) != CURLUE_OK)
        return std::nullopt;
    std::optional<HttpUrl> next = takeApart(resolved, nullptr);
    if (!next)
        return std::nullopt;
    // A relative path on the same host is as long as the URL it makes.
    if (next->scheme.size() + next->host.size() + next->path.size() + 9 > kMaxUrlLength)
        return std::nullopt;
    return next;
}

std::string cookieOf(const std::vector<std::string> &setCookieValues)
{
    std::string out;
    for (const std::string &value : setCookieValues) {
        std::string_view pair = trimmed(std::string_view(value).substr(0, value.find(';')));
        if (pair.empty() || pair.find('=') == std::string_view::npos)
            continue;
        if (!out.empty())
            out += "; ";
        out += pair;
    }
    return out;
}

bool isDottedIPv4(std::string_view host)
{
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
            value = value * 10 + (host[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (i == host.size())
            return parts == 4;
        if (host[i] != '.' || parts == 4)
            return false;
        ++i;
    }
}

} // namespace mirvel::updater
