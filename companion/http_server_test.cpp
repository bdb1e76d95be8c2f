// Ostrel's HTTP side against clients that misbehave: a real server on 127.0.0.1 in front of a real
// CompanionService, whose backend holds every translation until the test lets it go.
#include "companion/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <sstream>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "companion/worker_pool.h"

namespace tavrin::companion {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace http = boost::beast::http;

/// A blocking client socket whose reads give up after `timeout`.
class Client {
public:
    // A failed connect does not throw or fail the test here; it shows in isConnected(). A
    // `receiveBuffer` of 0 keeps the system's default size.
    explicit Client(int port, std::chrono::milliseconds timeout = 10s, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect(), because TCP settles the window scale it offers during the
        // handshake.
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        // Whole seconds and the rest in microseconds: 200 ms becomes 0 s and 200000 µs, 10 s
        // becomes 10 s and 0 µs.
        const timeval wait{static_cast<time_t>(timeout.count() / 1000),
                           static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Success means that the kernel completed the handshake. The connection may still sit in
        // the listen backlog, not yet accepted by the server.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    ~Client() { close(); }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool isConnected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    /// Everything until the server closes (or the timeout).
    std::string readAll() {
        std::string all;
        char data[4096];
        for (ssize_t got; (got = ::recv(fd_, data, sizeof data, 0)) > 0;) {
            all.append(data, static_cast<std::size_t>(got));
        }
        return all;
    }

    /// Bytes until the first line feed after the response head: a stream's first event.
    std::string readFirstEvent() {
        std::string all;
        char byte = 0;
        while (::recv(fd_, &byte, 1, 0) == 1) {
            all += byte;
            const std::size_t head = all.find("\r\n\r\n");
            if (head != std::string::npos && byte == '\n' && all.size() > head + 4 &&
                all.find('\n', all.find("\r\n", head + 4) + 2) != std::string::npos) {
                return all;
            }
        }
        return all;
    }

    /// The server closed the connection: a read ends with nothing.
    bool closedByServer() {
        char data[256];
        ssize_t got = 0;
        // Bytes still on their way, such as an answer, are read and dropped so that the end behind
        // them can be seen.
        while ((got = ::recv(fd_, data, sizeof data, 0)) > 0) {
        }
        // A reset counts as closed, since a server that closes with unread input may send one. A
        // timeout leaves another errno and gives false, meaning that the connection is still open.
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    void close() {
        // A test may close early and the destructor closes again. The -1 keeps that second call
        // from closing a descriptor number that has since been given to something else.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A status of 0 means that no complete response head arrived.
struct Response {
    int status = 0;
    std::string contentType;
    std::string body;
};

/// `raw` read whole as one HTTP response, chunks joined.
Response parseResponse(const std::string& raw) {
    http::response_parser<http::string_body> parser;
    // Without eager, put() would stop after the header and leave the body unparsed.
    parser.eager(true);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(raw), error);
    if (!parser.is_header_done()) {
        return {};
    }
    // A body with neither a length nor chunks ends with the connection, which the parser has to be
    // told. For a body cut short this sets an error that is ignored, and the part that arrived is
    // returned.
    if (!parser.is_done()) {
        parser.put_eof(error);
    }
    const auto& message = parser.get();
    const auto type = message[http::field::content_type];
    return {static_cast<int>(message.result_int()), std::string(type.data(), type.size()),
            message.body()};
}

std::string request(const std::string& path, const std::string& body,
                    const std::string& token = "secret", const std::string& method = "POST") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) {
        text += "X-IME-Token: " + token + "\r\n";
    }
    return text +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Reading to the end works as reading one response, because the server stops sending after each
// answer. If the connection fails, the result has status 0.
Response call(int port, const std::string& path, const std::string& body,
              const std::string& token = "secret") {
    Client client(port);
    client.send(request(path, body, token));
    return parseResponse(client.readAll());
}

/// Gives a translation's first words, then holds it until released or woken by the client's
/// leaving; or, in `flood` mode, sends ever more text until told to stop.
class GateBackend : public Backend {
public:
    // How a held translation ended: release() gives woken false and keptGoing true, a client that
    // left gives true and false.
    struct Ended {
        bool woken = false;
        bool keptGoing = false;
    };

    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>& onPartial,
                                 Watch& watch) override {
        TranslationOutcome outcome;
        if (flood) {
            return floodUntilStopped(onPartial, watch);
        }
        // Sent before the wait, so that a client can read an event while the translation is held.
        onPartial("[" + job.target.code + "]");
        bool woken = false;
        // Runs on the thread that notices the client's leaving. It changes `woken` under the mutex
        // the wait uses, so the wake cannot slip in between the check and the sleep. The waker is
        // set up before this thread takes mutex_, since a sink whose client has already gone calls
        // a waker at once, and the lock is not recursive.
        const ScopedWaker waker(watch, [this, &woken] {
            std::lock_guard lock(mutex_);
            woken = true;
            changed_.notify_all();
        });
        {
            std::unique_lock lock(mutex_);
            // Counted after the waker is in place, so a test that has returned from
            // waitForRunning() can close its client and expect the wake. The count never goes
            // down: it tells how many began, not how many still run.
            ++running_;
            changed_.notify_all();
            // The 20 s limit keeps a lost wake from hanging the run. It is longer than the 10 s of
            // waitForEnd(), so a lost wake fails the test instead of passing late.
            changed_.wait_for(lock, 20s, [&] { return released_ || woken; });
        }
        const bool going = watch.keepGoing();
        finished({woken, going});
        if (!going) {
            outcome.result.failure = UpstreamFailure::Aborted;
            return outcome;
        }
        outcome.text = "[" + job.target.code + "] done";
        return outcome;
    }

    nlohmann::json reply(const ReplyJob&, Watch&) override { return {{"error", "none"}}; }

    void release() {
        std::lock_guard lock(mutex_);
        // Stays set, so a translation that begins after release() does not wait at all.
        released_ = true;
        changed_.notify_all();
    }

    /// Waits (10 s at most) until `count` translations have begun; false when they did not.
    bool waitForRunning(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return running_ >= count; });
    }

    /// The first translation that ended, waited for up to 10 s.
    std::optional<Ended> waitForEnd() {
        // Looks at the list before sleeping, so a translation that ended before the call is found
        // too.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 10s, [&] { return !ended_.empty(); })) {
            return std::nullopt;
        }
        return ended_.front();
    }

    // Written by the test's thread and read by a worker. It has to be set before the request is
    // sent, because translate() looks at it once, at its start.
    std::atomic<bool> flood = false;

private:
    TranslationOutcome floodUntilStopped(const std::function<void(const std::string&)>& onPartial,
                                         Watch& watch) {
        // Four such pieces are 1 MiB, the most the server queues for one client, so a few unread
        // ones are enough to pass the limit.
        const std::string text(256 * 1024, 'x');
        {
            std::lock_guard lock(mutex_);
            ++running_;
            changed_.notify_all();
        }
        TranslationOutcome outcome;
        // 2000 rounds of at least 5 ms run for 10 s or more, which bounds the flood if the watch
        // never says stop.
        for (int i = 0; i < 2000 && watch.keepGoing(); ++i) {
            onPartial(text + std::to_string(i));
            std::this_thread::sleep_for(5ms);
        }
        // No waker is registered in this mode, so `woken` is false whatever happened; keptGoing is
        // the part that tells.
        finished({false, watch.keepGoing()});
        outcome.result.failure = UpstreamFailure::Aborted;
        return outcome;
    }

    void finished(Ended end) {
        std::lock_guard lock(mutex_);
        ended_.push_back(end);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    bool released_ = false;
    std::vector<Ended> ended_;
};

class HttpServer : public ::testing::Test {
protected:
    static constexpr int kCapacity = 2;

    void SetUp() override {
        // The fixture owns backend_, so the shared pointer gets a deleter that does nothing; the
        // default one would delete a member.
        setup_.replace(std::make_shared<const ActiveSetup>(
            ActiveSetup{CompanionConfig{}, std::shared_ptr<Backend>(&backend_, [](Backend*) {})}));
        // Port 0 lets the kernel choose, so test runs side by side do not collide. The socket
        // listens before the thread starts, so a client can connect even if run() has not reached
        // its first accept.
        port_ = server_.bind(0);
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.run(); });
    }

    void TearDown() override {
        // run() returns after its workers have, so a translation still held at the gate is let go
        // first.
        backend_.release();
        stop();
    }

    // Some tests call this themselves and TearDown() calls it again. The joinable() check covers
    // that second call, and also a SetUp() that failed before it started the thread.
    void stop() {
        stopping_ = true;
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    /// The log so far; only once the server stopped, since it writes from its own threads.
    std::string log() const { return logText_.str(); }

    static std::string streamBody(const std::string& draft = "你好") {
        return Json{{"draft", draft}, {"target", "ru"}}.dump();
    }

    // The order matters: service_ refers to the members above it and server_ to service_ and log_.
    // Destruction runs backwards, so the server goes before what it uses.
    GateBackend backend_;
    SetupHolder setup_{nullptr};
    UserVocabulary vocabulary_{"", ""};
    TranslationMemory memory_{100};
    UpstreamSlots slots_{8};
    std::ostringstream logText_;
    CompanionLog log_{logText_, false};
    std::atomic<bool> stopping_{false};
    CompanionService service_{{setup_, vocabulary_, memory_, slots_, log_, stopping_}, "secret"};
    CompanionHttpServer server_{service_, log_, kCapacity};
    int port_ = 0;
    std::thread thread_;
};

TEST_F(HttpServer, AnswersThePathsAndRefusesWithTheServiceStatus) {
    const Response langs = call(port_, "/ime/langs", "{}");
    EXPECT_EQ(langs.status, 200);
    EXPECT_EQ(langs.contentType, "application/json");
    EXPECT_TRUE(Json::parse(langs.body)["langs"].is_array());
    EXPECT_EQ(langs.body.back(), '\n');

    const Response refused = call(port_, "/ime/langs", "{}", "wrong");
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(Json::parse(refused.body)["error"].is_string());

    // Opened beforehand, so the stream below runs to its end without being held.
    backend_.release();
    const Response stream = call(port_, "/ime/stream", streamBody());
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.contentType, "application/x-ndjson");
    std::vector<Json> events;
    std::istringstream lines(stream.body);
    // The chunks are already joined, so each line is one event. A line that is not JSON makes
    // parse() throw, which fails the test.
    for (std::string line; std::getline(lines, line);) {
        events.push_back(Json::parse(line));
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events.front().contains("ru"));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const Json& event) { return event.contains("done"); }));
}

TEST_F(HttpServer, ATricklingRequestIsClosedAtTheDeadline) {
    const std::string whole = request("/ime/langs", "{}");
    // Every read waits 200 ms: one byte a turn would take over 20 s for the whole request.
    Client trickler(port_, 200ms);
    ASSERT_TRUE(trickler.isConnected());
    std::size_t sent = 0;
    bool closed = false;
    while (sent < whole.size() && !closed) {
        closed = !trickler.send(whole.substr(sent++, 1)) || trickler.closedByServer();
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, whole.size());
}

TEST_F(HttpServer, AFreshRequestIsAnsweredWhileManyConnectionsSendNothing) {
    // These stay open through the calls below; 200 is well under the cap of 512, so none is closed
    // to make room.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(idle.back()->isConnected());
    }
    Client trickler(port_);
    trickler.send("POST /ime/langs HTTP/1.1\r\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call(port_, "/ime/langs", "{}").status, 200);
    }
}

TEST_F(HttpServer, PastTheConnectionCapTheOldestWaitingConnectionMakesRoom) {
    // 513 connections on each side of loopback, in one process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The soft limit may rise no higher than the hard one. Both ends of 513 connections need 1026
    // descriptors, and the 1200 asked for below leaves room for the process's other files.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 1200) {
        GTEST_SKIP() << "too few descriptors allowed";
    }
    // Connected first, so it stands at the front of the server's list. The short timeout keeps the
    // final check from waiting until the 3 s request deadline, which would close this connection
    // as well and hide a cap that does not work.
    Client oldest(port_, 500ms);
    std::vector<std::unique_ptr<Client>> idle;
    // Starts at 1 because `oldest` is the first of the 512. The call below is then the 513th
    // connection and finds the server full.
    for (int i = 1; i < 512; ++i) {
        idle.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(idle.back()->isConnected());
    }
    EXPECT_EQ(call(port_, "/ime/langs", "{}").status, 200);
    EXPECT_TRUE(oldest.closedByServer());
}

TEST_F(HttpServer, OverCapacityAStreamOrReplyGetsTheBusyLineAtOnce) {
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < kCapacity; ++i) {
        held.push_back(std::make_unique<Client>(port_));
        held.back()->send(request("/ime/stream", streamBody("你好 " + std::to_string(i))));
    }
    // Both workers must be taken before the next request, or it could get a free one and be held
    // at the gate.
    ASSERT_TRUE(backend_.waitForRunning(kCapacity));

    const std::pair<std::string, std::string> kOver[] = {
        {"/ime/stream", streamBody()}, {"/ime/reply", Json{{"message", "hello"}}.dump()}};
    for (const auto& [path, body] : kOver) {
        SCOPED_TRACE(path);
        const Response busy = call(port_, path, body);
        EXPECT_EQ(busy.status, 200);
        // Being busy is reported as an ordinary event with status 200, not as an HTTP error, for a
        // reply as well as for a stream.
        EXPECT_EQ(busy.body, jsonLine(CompanionService::busyEvent()));
    }

    // The streams that held the workers must still finish normally after others were turned away.
    backend_.release();
    for (const auto& client : held) {
        const Response done = parseResponse(client->readAll());
        EXPECT_EQ(done.status, 200);
        EXPECT_NE(done.body.find("\"done\":true"), std::string::npos) << done.body;
    }
}

TEST_F(HttpServer, AClientThatLeavesIsSeenAndWakesTheWaitingWork) {
    Client client(port_);
    client.send(request("/ime/stream", streamBody()));
    // Reading the first event proves that the stream is under way, so the close below meets a
    // running translation and not a request still being read.
    EXPECT_NE(client.readFirstEvent().find("[ru]"), std::string::npos);
    ASSERT_TRUE(backend_.waitForRunning(1));
    client.close();

    const auto ended = backend_.waitForEnd();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->woken);
    EXPECT_FALSE(ended->keptGoing);
}

TEST_F(HttpServer, AClientThatReadsNothingHoldsNobodyUpAndCountsAsGone) {
    backend_.flood = true;
    // The small receive buffer fills quickly, so the server's writes stall and its own queue
    // starts to grow.
    Client slow(port_, 10s, 4096);
    slow.send(request("/ime/stream", streamBody()));
    ASSERT_TRUE(backend_.waitForRunning(1));
    // These are answered by the same I/O thread that has output pending for the slow client, so a
    // blocking write there would hold them up.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call(port_, "/ime/langs", "{}").status, 200);
    }
    const auto ended = backend_.waitForEnd();
    ASSERT_TRUE(ended);
    // The flood was stopped by the watch: had it run through all its rounds, keptGoing would still
    // be true.
    EXPECT_FALSE(ended->keptGoing);
}

TEST_F(HttpServer, RequestsOverTheLimitsAreRefusedUnread) {
    const std::string big(70000, ' ');
    const std::string chunkedHead =
        "POST /ime/stream HTTP/1.1\r\nHost: x\r\nX-IME-Token: secret\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    for (int i = 0; i < 20; ++i) {
        // Hexadecimal 1000 is 4096 bytes, so 20 chunks make 81920, over the limit of 65536. No
        // length is announced, so the excess shows only while the body is being read.
        chunks += "1000\r\n" + std::string(0x1000, ' ') + "\r\n";
    }

    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };

    // The path and the token are judged before the size: an oversized body gets 404 or 401 when
    // either is wrong, and 413 when both are right.
    const Case kCases[] = {
        {"a length over 64 KiB", request("/ime/stream", big), 413},
        {"chunks over 64 KiB", chunkedHead + chunks + "0\r\n\r\n", 413},
        {"over 64 KiB without the token", request("/ime/stream", big, ""), 401},
        {"over 64 KiB at an unknown path", request("/other", big), 404},
        {"a header over 8 KiB",
         "POST /ime/langs HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"not HTTP", "hello there\r\n\r\n", 400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Client client(port_);
        // The client writes everything before it reads. The server may answer with part of this
        // unread, then goes on reading for a while so that a reset does not destroy the answer.
        client.send(c.bytes);
        const Response response = parseResponse(client.readAll());
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(Json::parse(response.body, nullptr, false)["error"].is_string());
    }
    EXPECT_EQ(call(port_, "/ime/langs", "{}").status, 200);
}

TEST_F(HttpServer, StopClosesEveryConnectionWakesTheWorkAndReturns) {
    Client streaming(port_);
    streaming.send(request("/ime/stream", streamBody()));
    ASSERT_TRUE(backend_.waitForRunning(1));
    Client idle(port_);
    Client trickler(port_);
    trickler.send("POST /ime/la");

    // Returns after the worker has returned, so the held translation must have been woken;
    // otherwise this would last until its 20 s limit.
    stop();
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(trickler.closedByServer());
    streaming.readAll();
    const auto ended = backend_.waitForEnd();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->woken);
    EXPECT_FALSE(ended->keptGoing);
    // The listening socket is closed too, so a new connection is refused and not left in the
    // backlog.
    EXPECT_FALSE(Client(port_).isConnected());
}

TEST_F(HttpServer, RefusalsReachTheLogEscapedAndSummedUp) {
    for (int i = 0; i < 300; ++i) {
        // The literal is split because a hexadecimal escape takes every hex digit after it:
        // "\x9b2" and "\xaef" would each be read as one escape. With no token the answer is still
        // 404, since the path is judged first.
        call(port_,
             "/\xc2\x9b"
             "2J\xe2\x80\xae"
             "fake",
             "{}", "");
    }
    // Besides making the log readable, this makes run() write the summary of the refusals not yet
    // reported.
    stop();
    const std::string text = log();
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(text.find("refused POST /\\u{9b}2J\\u{202e}fake: 404"), std::string::npos) << text;
    // The 300 refusals may make four lines at most, so a burst of bad requests cannot fill the
    // log.
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(WorkerPool, RunsUpToItsCapacityAtOnceAndJoinWaitsForThem) {
    WorkerPool pool(2);
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int done = 0;
    // Jobs block until `open` is set, which keeps both places in the pool taken while the third is
    // tried.
    auto job = [&] {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        ++done;
    };
    EXPECT_TRUE(pool.tryRun(job));
    EXPECT_TRUE(pool.tryRun(job));
    EXPECT_FALSE(pool.tryRun(job));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    pool.join();
    // Read without the lock, because join() has waited for both jobs and nothing else changes the
    // count.
    EXPECT_EQ(done, 2);
    // Both places are free again, yet a joined pool takes no more work.
    EXPECT_FALSE(pool.tryRun(job));
}

// Backslashes are doubled, so text that already looks like an escape cannot be mistaken for one.
// The limit is in bytes of escaped text and does not count the ellipsis: with a limit of 7, two
// characters of three bytes take 6 and a third would make 9, so the cut falls after the second.
TEST(CompanionLog, TextFromOutsideIsEscapedAndBounded) {
    const std::pair<std::string, std::string> kCases[] = {
        {"/ime/langs", "/ime/langs"},
        {"/\x1b[2J\x1b[31mred", "/\\x1b[2J\\x1b[31mred"},
        {"a\nb\r\x7f\\", "a\\x0ab\\x0d\\x7f\\\\"},
        {"\xc2\x85 \xe2\x80\xae \xe2\x81\xa6 \xe2\x80\xa8",
         "\\u{85} \\u{202e} \\u{2066} \\u{2028}"},
        {"你好\xff\xe4\xbd", "你好\\xff\\xe4\\xbd"},
        {std::string(300, 'a'), std::string(200, 'a') + "…"},
        {std::string(1, 'a') + std::string(100, '\x01'), "a" +
                                                             [] {
                                                                 std::string escaped;
                                                                 // One "a" and 49 escapes of four bytes make 197. A
                                                                 // fiftieth would make 201, over the limit of 200,
                                                                 // and an escape is dropped whole rather than cut.
                                                                 for (int i = 0; i < 49; ++i) {
                                                                     escaped += "\\x01";
                                                                 }
                                                                 return escaped;
                                                             }() +
                                                             "…"},
        {"a" + std::string(70, 'b') + "你好", "a" + std::string(70, 'b') + "你好"},
    };
    for (const auto& [outside, want] : kCases) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(logSafe(outside), want);
    }
    // A cut never splits a character.
    EXPECT_EQ(logSafe("你好你好", 7), "你好…");
}

// The times are passed in, so three seconds of refusals are played through without waiting: 10000
// steps of 300 µs.
TEST(CompanionLog, TenThousandRefusalsMakeAFewLinesEachLedByTheTime) {
    std::ostringstream out;
    CompanionLog log(out, false);
    const auto start = CompanionLog::Clock::now();
    for (int i = 0; i < 10000; ++i) {
        log.refused("GET", "/\x1b[2J", 404, start + i * 300us);
    }
    // False means that no refusals are left to sum up; the server re-arms its flush timer as long
    // as this returns true.
    EXPECT_FALSE(log.flushRefusals(start + 4s));
    log.line("stopping");

    std::istringstream lines(out.str());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        all.push_back(line);
    }
    ASSERT_GE(all.size(), 3u);
    EXPECT_LE(all.size(), 6u);
    // The time stamp takes 23 characters, ten for the date, a space and twelve for the time, so
    // the rest of the line starts at index 23.
    EXPECT_EQ(all.front().substr(23), " ostrel: refused GET /\\x1b[2J: 404");
    // The first refusal has its own line at time 0. The one at step 3334, 1.0002 s later, is the
    // first past a full second, and its summary covers steps 1 to 3334.
    EXPECT_NE(all[1].find("refused 3334 requests in the last 1.0 s, last: GET /\\x1b[2J: 404"),
              std::string::npos)
        << all[1];
    for (const std::string& line : all) {
        // "2026-12-17 05:59:12.345 ostrel: "
        EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[19] == '.');
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
    }
}

} // namespace
} // namespace tavrin::companion
