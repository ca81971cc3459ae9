#pragma once
// Helpers of the updater's tests: a temporary directory, file access, a
// publisher's minisign key pair, and two loopback servers: cpp-httplib for ordinary answers, and a raw one that
// records the request bytes exactly and answers with whatever bytes it is given.

#include "common/tests/test_directory.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirvel::updater::testing {

namespace fs = std::filesystem;

class TempDir : public mirvel::test::TestDirectory
{
public:
    TempDir()
        : TestDirectory("kelpo-test")
    {
    }
};

inline void writeFile(const fs::path &path, std::string_view content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// cpp-httplib on 127.0.0.1 and a free port (known from construction on),
// listening on its own thread once started.
class HttpServer
{
public:
    httplib::Server server;

    HttpServer()
    {
        m_port = server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind");
    }
    // Register the handlers first, then start.
    void start()
    {
        m_thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~HttpServer()
    {
        server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }
    std::string url(const std::string &path, const std::string &host = "127.0.0.1") const
    {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }

private:
    int m_port = 0;
    std::thread m_thread;
};

// A certificate for "localhost" signed by itself, made with openssl in `dir`;
// a client trusts it when it is given as the CA file.
struct SelfSigned
{
    std::string cert;
    std::string key;

    explicit SelfSigned(const fs::path &dir)
        : cert((dir / "cert.pem").string())
        , key((dir / "key.pem").string())
    {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                                    " -addext subjectAltName=DNS:localhost -keyout "
            + key + " -out " + cert + " 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make a certificate");
    }
};

// cpp-httplib over TLS on 127.0.0.1 with a self-signed certificate; reached
// as "localhost", the name in the certificate.
class HttpsServer
{
public:
    httplib::SSLServer server;

    explicit HttpsServer(const SelfSigned &certificate)
        : server(certificate.cert.c_str(), certificate.key.c_str())
    {
        m_port = server.bind_to_any_port("127.0.0.1");
        if (!server.is_valid() || m_port <= 0)
            throw std::runtime_error("cannot serve https");
    }
    void start()
    {
        m_thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~HttpsServer()
    {
        server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string url(const std::string &path) const { return "https://localhost:" + std::to_string(m_port) + path; }

private:
    int m_port = 0;
    std::thread m_thread;
};

// One connection at a time: reads the request up to its empty line, records
// it, and hands the socket to `answer`, which writes the answer bytes; the
// connection is closed when `answer` returns.
class RawServer
{
public:
    using Answer = std::function<void(int socket, const std::string &request)>;

    explicit RawServer(Answer answer)
        : m_answer(std::move(answer))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_listen, 8) != 0)
            throw std::runtime_error("cannot listen");
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawServer()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string &path, const std::string &host = "127.0.0.1") const
    {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    static void send(int socket, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Waits until the peer closes its side (or 10 s pass).
    static void waitForClose(int socket)
    {
        timeval tv{10, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        while (::recv(socket, buf, sizeof buf, 0) > 0) {
        }
    }

private:
    void serve()
    {
        while (!m_stopping) {
            const int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(s, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            m_answer(s, request);
            ::shutdown(s, SHUT_WR);
            ::close(s);
        }
    }

    Answer m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// A publisher's key pair made by the minisign tool, unencrypted, in its own
// directory; signs texts with it as a publisher does.
class Publisher
{
public:
    Publisher()
    {
        run("minisign -G -p " + path("pub") + " -s " + path("sec") + " -W");
        const std::string pub = readFile(m_dir / "pub");
        const std::size_t second = pub.find('\n') + 1;
        m_publicKey = pub.substr(second, pub.find('\n', second) - second);
        // The tool prints the id without its leading zeros; kelpo prints all 16 digits.
        const std::size_t idStart = pub.rfind(' ', second) + 1;
        m_printedId = pub.substr(idStart, pub.find('\n') - idStart);
        m_printedId.insert(0, 16 - std::min<std::size_t>(16, m_printedId.size()), '0');
    }

    const std::string &publicKey() const { return m_publicKey; }
    // The key id as kelpo prints it: 16 hexadecimal digits.
    const std::string &printedId() const { return m_printedId; }

    // The .minisig of `text` with `trustedComment`: prehashed as minisign
    // signs by default, or in the older plain form (`-l`).
    std::string sign(const std::string &text, const std::string &trustedComment, bool plain = false) const
    {
        writeFile(m_dir / "x", text);
        fs::remove(m_dir / "x.minisig");
        run("minisign -S " + std::string(plain ? "-l " : "") + "-s " + path("sec") + " -m " + path("x") + " -x "
            + path("x.minisig") + " -t '" + trustedComment + "'");
        return readFile(m_dir / "x.minisig");
    }

private:
    std::string path(const char *name) const { return (m_dir / name).string(); }
    static void run(const std::string &command)
    {
        if (std::system((command + " < /dev/null > /dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }

    TempDir m_dir;
    std::string m_publicKey;
    std::string m_printedId;
};

} // namespace mirvel::updater::testing
