#include "updater/http_request.h"

#include <algorithm>
#include <cctype>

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

std::optional<HttpUrl> parseUrl(std::string_view url, std::string *error)
{
    if (url.empty()) {
        fail(error, "empty URL");
        return std::nullopt;
    }
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) {
            fail(error, "control character in URL");
            return std::nullopt;
        }
    }

    HttpUrl out;
    std::string_view rest = url;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string_view::npos && rest.substr(0, schemeEnd).find('/') == std::string_view::npos) {
        std::string scheme(rest.substr(0, schemeEnd));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
        if (scheme != "http" && scheme != "https") {
            fail(error, "unsupported URL scheme");
            return std::nullopt;
        }
        out.scheme = scheme;
        rest.remove_prefix(schemeEnd + 3);
    } else {
        out.scheme = "http";
    }

    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            fail(error, "bad host");
            return std::nullopt;
        }
        out.host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                fail(error, "bad host");
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (out.host.empty() || out.host == "[]") {
        fail(error, "no host in URL");
        return std::nullopt;
    }
    for (unsigned char c : out.host) {
        if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\') {
            fail(error, "bad host");
            return std::nullopt;
        }
    }

    out.port = out.scheme == "https" ? 443 : 80;
    if (!portText.empty()) {
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            fail(error, "bad port");
            return std::nullopt;
        }
        out.port = std::stoi(std::string(portText));
        if (out.port < 1 || out.port > 65535) {
            fail(error, "bad port");
            return std::nullopt;
        }
    }
    return out;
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
    if (location.empty())
        return std::nullopt;
    if (location.front() == '/' || location.find('/') == std::string_view::npos) {
        for (unsigned char c : location) {
            if (c < 0x20 || c == 0x7F)
                return std::nullopt;
        }
        HttpUrl next = current;
        next.path = location.front() == '/' ? std::string(location) : "/" + std::string(location);
        return next;
    }
    return parseUrl(location);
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
