// The HTTP client against loopback servers: the bytes of the request, the
// events and their order, the body file, redirects with cookies, the answers
// that are no success, abort, and https with its certificate check.

#include "updater/http_client.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mirvel::updater {
namespace {

using namespace mirvel::updater::testing;
using Outcome = HttpClient::Outcome;

// Runs HttpClient against servers on the loopback address and checks the outcome of get(), the
// signals emitted on the way and the file the body is written to. QtEnvironment keeps one
// QCoreApplication alive around all tests, which the client's signals and the timers need. Most
// tests follow one path: start a server with a scripted answer, name a body file in a temporary
// directory, call get(), which returns when the transfer has ended, then compare. RecordingClient
// adds a log of the signals, so their order can be checked as well as the result.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Static because QCoreApplication keeps a reference to argc and uses argv for as long as
        // it lives, which is longer than this call.
        static int argc = 1;
        static char name[] = "kelpo_http_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Destroys the application while the test program is still running normally, rather than
    // during the destruction of static objects.
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
// The variable exists only for its initializer, which registers the environment before main()
// starts the tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto *const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A client whose events are written down as they come.
struct RecordingClient
{
    HttpClient client;
    std::vector<std::string> events;
    std::vector<std::pair<qint64, qint64>> packets;

    RecordingClient()
    {
        QObject::connect(&client, &HttpClient::hostResolved, [this] { events.push_back("resolved"); });
        QObject::connect(&client, &HttpClient::connected, [this] { events.push_back("connected " + client.host()); });
        // A run of packet signals becomes a single "packets" entry, because how many arrive
        // depends on how the network cuts the data. The exact numbers, bytes received and total,
        // go to the separate list.
        QObject::connect(&client, &HttpClient::packetReceived, [this](qint64 r, qint64 t) {
            if (events.empty() || events.back() != "packets")
                events.push_back("packets");
            packets.emplace_back(r, t);
        });
        QObject::connect(&client, &HttpClient::success, [this] { events.push_back("success"); });
    }
};

// Compared byte for byte, so order, case and blanks matter. It ends with its own line break; the
// further "\r\n" added in the comparisons is the empty line that closes the request head.
const std::string kAccept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
    "Content-type: application/x-www-form-urlencoded\r\n";

TEST(HttpClientTest, RequestBytesEventsAndBody)
{
    RawServer server([](int s, const std::string &) {
        RawServer::send(s, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    });
    TempDir dir;
    RecordingClient c;
    c.client.setBody((dir / "body").string());

    // A dotted IPv4 host is not looked up: no host-resolved event.
    auto r = c.client.get(server.url("/upd/info.txt?v=1"));
    EXPECT_EQ(r.outcome, Outcome::Success) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(c.client.host(), "127.0.0.1");
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected 127.0.0.1", "packets", "success"}));
    // Only the last packet is checked: five bytes received of the five announced, however many
    // signals led there.
    EXPECT_EQ(c.packets.back(), std::make_pair(qint64{5}, qint64{5}));
    EXPECT_EQ(readFile(dir / "body"), "hello");

    // A name is: resolved, then connected. The Host line has no port.
    c.events.clear();
    r = c.client.get(server.url("", "localhost"));
    EXPECT_EQ(r.outcome, Outcome::Success) << r.error;
    EXPECT_EQ(c.events, (std::vector<std::string>{"resolved", "connected localhost", "packets", "success"}));

    // Taken after both transfers, so it holds one request for each. The size assertion protects
    // the two indexes below.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /upd/info.txt?v=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + "\r\n");
    // The path passed for this request was empty, yet the request line has to ask for "/".
    EXPECT_EQ(requests[1], "GET / HTTP/1.0\r\nHost: localhost\r\n" + kAccept + "\r\n");
}

TEST(HttpClientTest, BodyWithoutLengthArrivesInChunksUntilClose)
{
    // A repeating alphabet shows lost or swapped pieces that a uniform body would hide. Dropping
    // one block of 65536 bytes, for example, shifts the letters by 16, as 65536 = 2520 * 26 + 16.
    std::string body(300000, 'x');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    RawServer server([&](int s, const std::string &) {
        RawServer::send(s, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        RawServer::send(s, body);
    });
    TempDir dir;
    // The old content is longer than the new body on purpose: without truncation 100000 bytes of
    // 'o' would remain behind the 300000 received.
    writeFile(dir / "body", std::string(400000, 'o')); // emptied, not overwritten in place
    RecordingClient c;
    c.client.setBody((dir / "body").string());
    const auto r = c.client.get(server.url("/a"));
    EXPECT_EQ(r.outcome, Outcome::Success) << r.error;
    EXPECT_EQ(readFile(dir / "body"), body);

    ASSERT_FALSE(c.packets.empty());
    qint64 last = 0;
    // The first number is a running sum that must grow with each signal, by 65536 at most, so this
    // body needs at least five signals. The total stays 0 because the answer announced no length.
    for (const auto &[received, total] : c.packets) {
        EXPECT_EQ(total, 0);
        EXPECT_GT(received, last);
        EXPECT_LE(received - last, qint64{65536});
        last = received;
    }
    EXPECT_EQ(last, qint64(body.size()));
}

TEST(HttpClientTest, RedirectsCarryTheCookieOfTheirAnswer)
{
    HttpServer http;
    // The server runs its handlers on threads of its own, so the shared list is filled under a
    // lock.
    std::mutex mutex;
    std::vector<std::string> cookies;
    auto note = [&](const httplib::Request &req) {
        std::lock_guard lock(mutex);
        cookies.push_back(req.path + " [" + req.get_header_value("Cookie") + "]");
    };
    http.server.Get("/start", [&](const httplib::Request &req, httplib::Response &res) {
        note(req);
        res.status = 302;
        res.set_header("Location", "/next");
        res.set_header("Set-Cookie", "s=1; Path=/");
    });
    http.server.Get("/next", [&](const httplib::Request &req, httplib::Response &res) {
        note(req);
        res.status = 301;
        // A relative Location, resolved against the address that gave it: "final.txt" seen from
        // "/next" becomes "/final.txt".
        res.set_header("Location", "final.txt");
        res.set_header("Set-Cookie", "t=2");
    });
    http.server.Get("/final.txt", [&](const httplib::Request &req, httplib::Response &res) {
        note(req);
        res.set_content("final body", "text/plain");
    });
    http.start();

    TempDir dir;
    RecordingClient c;
    c.client.setBody((dir / "body").string());
    const auto r = c.client.get(http.url("/start", "localhost"));
    EXPECT_EQ(r.outcome, Outcome::Success) << r.error;
    EXPECT_EQ(readFile(dir / "body"), "final body");
    // A cookie travels one step only. "/next" gets s=1 from the answer of "/start", and
    // "/final.txt" gets t=2 but no longer s=1, although s was set for the whole site with Path=/.
    // Attributes such as Path are not sent back.
    EXPECT_EQ(cookies, (std::vector<std::string>{"/start []", "/next [s=1]", "/final.txt [t=2]"}));
    // Every connection is announced again.
    EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "resolved"), 3);
    EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "connected localhost"), 3);
    EXPECT_EQ(c.events.back(), "success");
}

TEST(HttpClientTest, AnswersThatAreNoSuccess)
{
    HttpServer http;
    // Answers with whatever status the path names. Location is set for every one of them, so a
    // status that is not followed, such as 303, is left alone by the client's choice and not for
    // want of a target; the 200 case shows that Location alone causes no redirect.
    http.server.Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        res.status = std::stoi(req.matches[1]);
        res.set_header("Location", "/ok");
        res.set_content("status body", "text/plain");
    });
    http.server.Get("/ok", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
    // "/hop/N" gives N + 1 redirects: "/hop/9" counts down to "/hop/0", which points to "/ok", ten
    // in all. "/hop/10" needs eleven.
    http.server.Get(R"(/hop/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const int left = std::stoi(req.matches[1]);
        res.status = 302;
        res.set_header("Location", left == 0 ? "/ok" : "/hop/" + std::to_string(left - 1));
    });
    http.start();

    const struct
    {
        std::string path;
        Outcome outcome;
        // The status of the last answer received: 200 from "/ok" after a followed redirect, but
        // 302 when the chain is given up.
        int status;
    } cases[] = {
        {"/status/200", Outcome::Success, 200},
        {"/status/298", Outcome::Success, 298},
        {"/status/299", Outcome::NoSuccess, 299},
        {"/status/300", Outcome::Success, 200}, // followed to /ok
        {"/status/303", Outcome::NoSuccess, 303}, // not followed
        {"/status/307", Outcome::NoSuccess, 307},
        {"/status/404", Outcome::NoSuccess, 404},
        {"/status/500", Outcome::NoSuccess, 500},
        {"/hop/9", Outcome::Success, 200},  // ten redirects in a row are followed
        {"/hop/10", Outcome::Failed, 302},  // the eleventh is not
    };
    TempDir dir;
    for (const auto &c : cases) {
        // A new client for each case, so the success count below belongs to one transfer.
        RecordingClient rc;
        rc.client.setBody((dir / "body").string());
        const auto r = rc.client.get(http.url(c.path));
        EXPECT_EQ(r.outcome, c.outcome) << c.path << " " << r.error;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(std::count(rc.events.begin(), rc.events.end(), "success"), c.outcome == Outcome::Success ? 1 : 0)
            << c.path;
    }
}

TEST(HttpClientTest, FailuresOfUrlConnectionAndBodyFile)
{
    TempDir dir;
    // A sound answer for the cases with a bad body file, so that the file is the only thing that
    // can fail in them.
    RawServer server([](int s, const std::string &) { RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\nbody"); });
    // A port nobody listens on: bind one, then let it go.
    int closedPort = 0;
    {
        RawServer gone([](int, const std::string &) {});
        closedPort = gone.port();
    }
    using Failure = HttpClient::Failure;
    // Each row breaks one stage, in the order of a transfer: the URL, the connection or name
    // lookup, then the body file. Names under .invalid are reserved and do not resolve, and
    // /dev/full is the Linux device whose writes end in ENOSPC.
    const struct
    {
        std::string url;
        std::string body;
        Failure failure;
    } cases[] = {
        {"", (dir / "b").string(), Failure::Url},
        {"ftp://127.0.0.1/a", (dir / "b").string(), Failure::Url},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", (dir / "b").string(), Failure::ConnectionRefused},
        {"http://no-such-host.invalid/", (dir / "b").string(), Failure::HostNotFound},
        {server.url("/a"), (dir / "no-such-dir" / "b").string(), Failure::BodyFile},
        // A disk that is full: the body's write fails with ENOSPC.
        {server.url("/a"), "/dev/full", Failure::DiskFull},
        // A pipe in the body file's place is refused, not waited on for a reader.
        {server.url("/a"), (dir / "pipe").string(), Failure::BodyFile},
    };
    // The table holds only the path, so it is enough to make the pipe before the loop opens it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const auto &c : cases) {
        RecordingClient rc;
        rc.client.setBody(c.body);
        const auto r = rc.client.get(c.url);
        EXPECT_EQ(r.outcome, Outcome::Failed) << c.url;
        EXPECT_EQ(r.failure, c.failure) << c.url << " " << r.error;
        // Every failure has to carry a text as well as its code.
        EXPECT_FALSE(r.error.empty()) << c.url;
        EXPECT_EQ(std::count(rc.events.begin(), rc.events.end(), "success"), 0) << c.url;
    }
}

TEST(HttpClientTest, AbortEndsTheTransferAtOnce)
{
    // The server sends part of a body and then waits for the client to go.
    RawServer server([](int s, const std::string &) {
        // A tenth of the announced length is sent and the connection stays open, so the transfer
        // cannot end by itself, neither by completion nor by a close from the server.
        RawServer::send(s, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        RawServer::send(s, std::string(100000, 'x'));
        RawServer::waitForClose(s);
    });
    TempDir dir;
    RecordingClient c;
    c.client.setBody((dir / "body").string());
    // Connected after the recorder's own handler, and Qt calls handlers in the order of
    // connection, so the packet is logged before the abort. The abort thus comes from inside a
    // signal, while get() is still running.
    QObject::connect(&c.client, &HttpClient::packetReceived, [&] { c.client.abort(); });

    // Abort while idle does not stick to the next transfer.
    c.client.abort();
    EXPECT_FALSE(c.client.isBusy());

    const auto start = std::chrono::steady_clock::now();
    const auto r = c.client.get(server.url("/big"));
    EXPECT_EQ(r.outcome, Outcome::Aborted);
    // A generous bound that only tells a prompt return from one that waits for the missing 900000
    // bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "success"), 0);
    // The 100000 bytes sent exceed the 65536 that one signal reports at most, so a second signal
    // would follow if the abort did not silence the client.
    EXPECT_EQ(c.packets.size(), 1u); // nothing is reported after the abort
    EXPECT_FALSE(c.client.isBusy());
}

TEST(HttpClientTest, EventsRunWhileWaiting)
{
    // A timer of the window's thread fires while get() waits for a slow answer.
    RawServer server([](int s, const std::string &) {
        // Much longer than the 50 ms of the timer below, so the timer falls due while get() is
        // still waiting for the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\nlate");
    });
    TempDir dir;
    HttpClient client;
    client.setBody((dir / "body").string());
    bool fired = false;
    // The timer can fire only if get() runs the event loop, since nothing else in this test does.
    // A get() that merely blocked would return with the flag still false.
    QTimer::singleShot(50, [&] { fired = true; });
    EXPECT_EQ(client.get(server.url("/")).outcome, Outcome::Success);
    EXPECT_TRUE(fired);
}

TEST(HttpClientTest, HttpsChecksTheCertificate)
{
    TempDir dir;
    const SelfSigned certificate(dir.path());
    HttpsServer server(certificate);
    server.server.Get("/secure", [](const httplib::Request &, httplib::Response &res) { res.set_content("tls", "text/plain"); });
    server.start();
    const std::string url = server.url("/secure");

    // The same client is used for both attempts, so this also shows that an authority set after a
    // failed transfer counts for the next one.
    HttpClient client;
    client.setBody((dir / "body").string());
    // Not signed by anyone the system trusts.
    EXPECT_EQ(client.get(url).outcome, Outcome::Failed);
    // Trusted when its issuer is.
    client.setCertificateAuthority(certificate.cert);
    const auto r = client.get(url);
    EXPECT_EQ(r.outcome, Outcome::Success) << r.error;
    EXPECT_EQ(readFile(dir / "body"), "tls");
    EXPECT_TRUE(client.cameOverHttps());
}

TEST(HttpClientTest, OverHttpsOnlyWhenEveryStepWas)
{
    TempDir dir;
    const SelfSigned certificate(dir.path());
    HttpServer plain;
    plain.server.Get("/x", [](const httplib::Request &, httplib::Response &res) { res.set_content("x", "text/plain"); });
    plain.start();
    HttpsServer secure(certificate);
    secure.server.Get("/x", [](const httplib::Request &, httplib::Response &res) { res.set_content("x", "text/plain"); });
    // The target address is asked for when the request arrives, not when the handler is
    // registered. Both servers therefore have to outlive the transfers, as the lambdas hold
    // references to them.
    secure.server.Get("/to-https", [&](const httplib::Request &, httplib::Response &res) {
        res.set_redirect(secure.url("/x"), 302);
    });
    secure.server.Get("/to-http", [&](const httplib::Request &, httplib::Response &res) {
        res.set_redirect(plain.url("/x"), 302);
    });
    secure.start();
    plain.server.Get("/up", [&](const httplib::Request &, httplib::Response &res) {
        res.set_redirect(secure.url("/x"), 302);
    });

    // A single plain step is enough for false, wherever it stands: "/to-http" ends on http after
    // an https start, and "/up" ends on https after an http start.
    const struct
    {
        std::string url;
        bool overHttps;
    } cases[] = {
        {secure.url("/x"), true},
        {secure.url("/to-https"), true},
        {secure.url("/to-http"), false},
        {plain.url("/x"), false},
        {plain.url("/up"), false},
    };
    // One client for all rows, so the answer of cameOverHttps() must be worked out afresh by each
    // get() and not carried over from the row before.
    HttpClient client;
    client.setBody((dir / "body").string());
    client.setCertificateAuthority(certificate.cert);
    for (const auto &c : cases) {
        const auto r = client.get(c.url);
        EXPECT_EQ(r.outcome, Outcome::Success) << c.url << " " << r.error;
        EXPECT_EQ(client.cameOverHttps(), c.overHttps) << c.url;
    }
    // A failed transfer came over nothing.
    EXPECT_EQ(client.get(secure.url("/none")).outcome, Outcome::NoSuccess);
    // False although the one step taken was https: the server has no "/none", and without success
    // the body counts as not received over https.
    EXPECT_FALSE(client.cameOverHttps());
}

TEST(HttpClientTest, BodyLimit)
{
    // An endless body without Content-Length, one that announces too much, and
    // one just at the limit.
    RawServer server([](int s, const std::string &request) {
        // rfind with position 0 tests whether the request starts with the text, which picks the
        // answer by path.
        if (request.rfind("GET /endless", 0) == 0) {
            RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\n");
            const std::string block(65536, 'x');
            for (int i = 0; i < 100000; ++i) {
                // MSG_NOSIGNAL matters here: the client hangs up in the middle, and without the
                // flag the write to the closed connection would raise SIGPIPE and end the whole
                // test program. With it send() returns an error and the handler stops.
                if (::send(s, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
                    return;
            }
        } else if (request.rfind("GET /announced", 0) == 0) {
            // Only four bytes follow, far below the limit, so the refusal has to come from the
            // announced length alone. The connection is held open, so a client that waited for the
            // rest would run into the time check.
            RawServer::send(s, "HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\nxxxx");
            RawServer::waitForClose(s);
        } else {
            RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'y'));
        }
    });
    TempDir dir;
    HttpClient client;
    client.setBody((dir / "body").string());
    // Stays in force for all three transfers. The limit is inclusive: exactly 100000 bytes are
    // still accepted.
    client.setBodyLimit(100000);
    for (const char *path : {"/endless", "/announced"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = client.get(server.url(path));
        EXPECT_EQ(r.outcome, Outcome::TooLarge) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << path;
        // Holds for a refused body too: what exceeds the limit must not reach the disk, even when
        // one received block crosses it.
        EXPECT_LE(fs::file_size(dir / "body"), 100000u) << path;
    }
    // Also shows that a transfer refused as too large leaves the client usable.
    EXPECT_EQ(client.get(server.url("/fits")).outcome, Outcome::Success);
    EXPECT_EQ(fs::file_size(dir / "body"), 100000u);
}

} // namespace
} // namespace mirvel::updater
