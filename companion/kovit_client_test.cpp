// kovit's lines read, its commands made, and the real kovit run as a child on a private Xvfb
// display: started, asked, killed, restarted and stopped.
#include "companion/kovit_client.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/event_line.h"
#include "agent/x11_backend.h"
#include "common/testing/x_server.h"
#include "companion/kovit_lines.h"

namespace tavrin::companion {
namespace {

using namespace std::chrono_literals;
using agent::b64;
using Kind = KovitEvent::Kind;

KovitEvent event(Kind kind) {
    KovitEvent e;
    e.kind = kind;
    return e;
}

KovitEvent named(Kind kind, std::string name, std::int64_t status = 0) {
    KovitEvent e = event(kind);
    e.name = std::move(name);
    e.status = status;
    return e;
}

KovitEvent withText(Kind kind, std::string text) {
    KovitEvent e = event(kind);
    e.text = std::move(text);
    return e;
}

KovitEvent front(int pid, std::string text) {
    KovitEvent e = withText(Kind::Front, std::move(text));
    e.pid = pid;
    return e;
}

KovitEvent selection(std::int64_t x, std::int64_t y, std::string text) {
    KovitEvent e = withText(Kind::Selection, std::move(text));
    e.x = x;
    e.y = y;
    return e;
}

KovitEvent selected(std::string text, std::string app) {
    KovitEvent e = withText(Kind::Selected, std::move(text));
    e.appName = std::move(app);
    return e;
}

KovitEvent trusted(bool yes) {
    KovitEvent e = event(Kind::Trusted);
    e.trusted = yes;
    return e;
}

KovitEvent mods(std::int64_t ms) {
    KovitEvent e = event(Kind::Mods);
    e.milliseconds = ms;
    return e;
}

struct LineCase {
    std::string line;
    std::optional<KovitEvent> want;
};

TEST(KovitLines, EveryOutputLineBecomesItsEvent) {
    const std::vector<std::string> names = {"translate", "reply", "ready"};
    const std::string mixed = "hello 世界\nПривет";
    const LineCase kCases[] = {
        {"registered:translate", named(Kind::Registered, "translate")},
        {"failed:reply:10", named(Kind::Failed, "reply", 10)},
        {"failed:reply:-1", named(Kind::Failed, "reply", -1)},
        {"trusted:true", trusted(true)},
        {"trusted:false", trusted(false)},
        {"ready", event(Kind::Ready)}, // kovit's word, though a hotkey has the name
        {"translate", named(Kind::Hotkey, "translate")},
        {"mousedown", event(Kind::MouseDown)},
        {"selection:120:-40:" + b64(mixed), selection(120, -40, mixed)},
        {"selection:0:0:", selection(0, 0, "")},
        {"pressed", event(Kind::Pressed)},
        {"front:4242:" + b64("Editor"), front(4242, "Editor")},
        {"front:0:", front(0, "")},
        {"selected:" + b64(mixed) + ":" + b64("editor"), selected(mixed, "editor")},
        {"selected::", selected("", "")},
        {"mods:120", mods(120)},
        {"ocr:" + b64("a"), withText(Kind::Ocr, "a")},
        {"ocr:" + b64("ab"), withText(Kind::Ocr, "ab")},
        {"ocr:" + b64("abc"), withText(Kind::Ocr, "abc")},
        {"ocr:", withText(Kind::Ocr, "")},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseKovitLine(c.line, names), c.want);
    }
}

TEST(KovitLines, MalformedLinesAreNothing) {
    const std::vector<std::string> names = {"translate"};
    const char* kLines[] = {
        "",
        "translat",          // not a hotkey name
        "Ready",             // words are exact
        "ready ",            // nor padded
        "registered:",       // no name
        "registered:a:b",    // a name never holds ":"
        "failed:reply",      // no status
        "failed:reply:x",    // status not a number
        "failed::10",        // no name
        "trusted:yes",       // neither true nor false
        "selection:1:2",     // no text field
        "selection:1.5:2:",  // coordinates are integers
        "selection:+1:2:",   // kovit writes no "+"
        "selection:1:2:YQ",  // Base64 without its padding
        "selection:1:2:YQ=", // nor with a part of it
        "selection:1:2:Y===",
        "selection:1:2:=YQ=", // padding inside
        "selection:1:2:YR==", // bits under the padding: not kovit's encoding
        "selection:1:2:YW*j", // outside the alphabet
        "front:4242",         // no name field
        "front:99999999999:", // pid beyond 32 bits
        "front:-:",           // sign without digits
        "selected:YQ==",      // no application field
        "selected:YQ==:Y",    // damaged application field
        "mods:",              // no milliseconds
        "mods:12ms",          //
        "ocr:YQ==:YQ==",      // one field too many
        "pressed:1",          // a word with a value
        "unknown:YQ==",       // not kovit's
        "a:b:c:d:e",          // too many fields for any line
    };
    for (const char* line : kLines) {
        EXPECT_EQ(parseKovitLine(line, names), std::nullopt) << line;
    }
}

TEST(KovitLines, CommandsAreWhatKovitReadsAndTheirReplyKindsKnown) {
    EXPECT_EQ(kovitPress(36, agent::kShiftFlag | agent::kCommandFlag), "press 36 1179648");
    EXPECT_EQ(kKovitPaste, kovitPress(9, agent::kControlFlag));
    EXPECT_EQ(kovitActivate(4242), "activate 4242");
    EXPECT_EQ(kovitWaitMods(300), "waitmods 300");
    EXPECT_EQ(kovitOcr("/tmp/shot 1.png"), "ocr /tmp/shot 1.png");
    for (const char* path : {"", "/tmp/a\nfront", "/tmp/a\r"}) {
        EXPECT_EQ(kovitOcr(path), std::nullopt) << path;
    }

    const std::pair<std::string, std::optional<Kind>> kCommands[] = {
        {std::string(kKovitFront), Kind::Front},
        {kovitActivate(7), Kind::Front},
        {std::string(kKovitSelected), Kind::Selected},
        {kovitWaitMods(0), Kind::Mods},
        {*kovitOcr("/x.png"), Kind::Ocr},
        {std::string(kKovitPaste), Kind::Pressed},
        {"hold 56 0 100", Kind::Pressed},
        {"click 10 20 2", Kind::Pressed},
        {"nudge", Kind::Pressed},
        {"press 9", std::nullopt},
        {"press 70000 0", std::nullopt},
        {"frontmost", std::nullopt},
        {"front\nfront", std::nullopt}, // two commands, two replies
        {"", std::nullopt},
    };
    for (const auto& [command, kind] : kCommands) {
        EXPECT_EQ(kovitReplyKind(command), kind) << command;
    }
}

TEST(RestartBackoff, DoublesUpToEightSecondsAndStartsOverAfterAHealthyRun) {
    RestartBackoff backoff;
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    // An instance that runs for `ran` and dies: the wait before the next one.
    const auto crashAfter = [&](std::chrono::milliseconds ran) {
        backoff.started(now);
        now += ran;
        const auto delay = backoff.ended(now);
        now += delay;
        return delay.count();
    };
    std::vector<long> delays;
    for (int i = 0; i < 8; ++i) {
        delays.push_back(crashAfter(1s));
    }
    EXPECT_EQ(delays, (std::vector<long>{200, 400, 800, 1600, 3200, 6400, 8000, 8000}));

    EXPECT_EQ(crashAfter(29999ms), 8000); // just short of healthy
    EXPECT_EQ(crashAfter(30s), 200);
    EXPECT_EQ(crashAfter(10ms), 400);
}

// What the client reported, with waits for what is still to come.
class Recorder {
public:
    KovitClient::EventHandler events() {
        return [this](const KovitEvent& e) {
            const std::lock_guard lock(lock_);
            events_.push_back(e);
            changed_.notify_all();
        };
    }

    KovitClient::NoticeHandler notices() {
        return [this](const std::string& text) {
            const std::lock_guard lock(lock_);
            notices_.push_back(text);
            changed_.notify_all();
        };
    }

    // Whether `count` events equal to `e` arrived within `timeout`.
    bool waitFor(const KovitEvent& e, int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(
            lock, timeout, [&] { return std::count(events_.begin(), events_.end(), e) >= count; });
    }

    std::vector<std::string> noticesSeen() {
        const std::lock_guard lock(lock_);
        return notices_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<KovitEvent> events_;
    std::vector<std::string> notices_;
};

// Gone for good: no such process, or a zombie that a reaper other than us has yet to collect.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool goneWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

template <typename F>
std::chrono::milliseconds timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(KovitClient, AProgramThatCannotStartIsReportedOnceAndNotRetried) {
    for (const std::string program : {"/nonexistent/kovit", "tavrin-no-such-helper"}) {
        SCOPED_TRACE(program);
        Recorder seen;
        KovitClient client(program, {}, {}, seen.events(), seen.notices());
        EXPECT_FALSE(client.start());
        EXPECT_FALSE(client.running());
        EXPECT_EQ(client.pid(), -1);
        std::this_thread::sleep_for(RestartBackoff::kFirst * 3);
        EXPECT_EQ(client.starts(), 0);
        ASSERT_EQ(seen.noticesSeen().size(), 1u);
        EXPECT_NE(seen.noticesSeen()[0].find("could not be started"), std::string::npos);
        EXPECT_LT(timed([&] { EXPECT_FALSE(client.ask("front", Kind::Front, 5s)); }), 100ms);
    }
}

TEST(KovitClient, NeverStartedIsNotRunningAndAnswersNothing) {
    KovitClient client(KOVIT_PATH, {}, {}, nullptr, nullptr);
    EXPECT_FALSE(client.running());
    EXPECT_LT(timed([&] { EXPECT_FALSE(client.ask("front", Kind::Front, 5s)); }), 100ms);
    client.stop();
    EXPECT_FALSE(client.start()); // stopped for good
}

TEST(FindHelperProgram, PrefersTheProgramBesideTheExecutable) {
    // The test binary lives in tests/, kovit in bin/: beside it is only the test itself.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string selfName = std::filesystem::path(self).filename().string();
    EXPECT_EQ(findHelperProgram(selfName), self);
    EXPECT_EQ(findHelperProgram("kovit-not-beside"), "kovit-not-beside");
}

class KovitClientX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A kovit that just died must fail the write, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        std::string why;
        server_ = tavrin::testing::XServer::start("640x480x24", why);
        skipReason_ = why;
        if (server_) {
            // kovit inherits the environment; nothing else in this binary reads DISPLAY.
            ::setenv("DISPLAY", server_->display().c_str(), 1);
        }
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!server_) {
            GTEST_SKIP() << "no X server: " << skipReason_;
        }
    }

    // A started client with hotkey "k" (Ctrl+K), once kovit has said it is ready.
    std::unique_ptr<KovitClient> startedClient() {
        auto client = std::make_unique<KovitClient>(
            KOVIT_PATH, std::vector<std::string>{"k:40:4096"}, std::vector<std::string>{"k"},
            seen_.events(), seen_.notices());
        EXPECT_TRUE(client->start());
        EXPECT_TRUE(seen_.waitFor(event(Kind::Ready), 1, kWait));
        return client;
    }

    static constexpr auto kWait = 5000ms; // generous: the machine may be loaded

    static inline std::unique_ptr<tavrin::testing::XServer> server_;
    static inline std::string skipReason_;
    Recorder seen_;
};

TEST_F(KovitClientX11, RegistersHotkeysAndGetsRepliesAmongEventLines) {
    auto client = startedClient();
    EXPECT_TRUE(seen_.waitFor(named(Kind::Registered, "k"), 1, kWait));
    EXPECT_TRUE(seen_.waitFor(trusted(true), 1, kWait));
    EXPECT_TRUE(client->running());
    EXPECT_EQ(client->starts(), 1);

    // kovit presses its own hotkey: the hotkey line comes before the reply and goes to the
    // handler, the reply to the caller.
    EXPECT_EQ(client->ask(kovitPress(40, agent::kControlFlag), Kind::Pressed, kWait),
              event(Kind::Pressed));
    EXPECT_TRUE(seen_.waitFor(named(Kind::Hotkey, "k"), 1, kWait));
    EXPECT_EQ(seen_.noticesSeen(), std::vector<std::string>{});

    const auto app = client->ask(std::string(kKovitFront), Kind::Front, kWait);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->kind, Kind::Front);

    // A reply of another kind than asked for is consumed, not left for the next caller.
    EXPECT_EQ(client->ask(std::string(kKovitFront), Kind::Mods, kWait), std::nullopt);
    EXPECT_EQ(client->ask(kovitWaitMods(0), Kind::Mods, kWait), mods(0));
    // A command kovit would ignore is not sent, and costs no wait.
    EXPECT_LT(timed([&] { EXPECT_FALSE(client->ask("press 9", Kind::Pressed, kWait)); }), 100ms);
}

TEST_F(KovitClientX11, AReplyThatCameTooLateIsNotTakenForTheNextOne) {
    auto client = startedClient();
    EXPECT_EQ(client->ask("hold 56 0 400", Kind::Pressed, 50ms), std::nullopt);
    EXPECT_EQ(client->ask(kovitWaitMods(0), Kind::Mods, kWait), mods(0));
    EXPECT_EQ(client->ask(kovitWaitMods(0), Kind::Mods, kWait), mods(0));
}

TEST_F(KovitClientX11, CallersOnSeveralThreadsEachGetTheirOwnReply) {
    auto client = startedClient();
    std::vector<std::future<std::optional<KovitEvent>>> replies;
    for (int i = 0; i < 6; ++i) {
        replies.push_back(std::async(std::launch::async, [&, i] {
            return i % 2 ? client->ask(kovitWaitMods(0), Kind::Mods, kWait)
                         : client->ask("nudge", Kind::Pressed, kWait);
        }));
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(replies[i].get(), i % 2 ? mods(0) : event(Kind::Pressed)) << i;
    }
}

TEST_F(KovitClientX11, AKilledKovitIsRestartedAndRegistersItsHotkeysAgain) {
    auto client = startedClient();
    const pid_t first = client->pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);

    EXPECT_TRUE(seen_.waitFor(named(Kind::Registered, "k"), 2, 2s));
    EXPECT_TRUE(client->running());
    EXPECT_EQ(client->starts(), 2);
    EXPECT_NE(client->pid(), first);
    EXPECT_TRUE(gone(first)); // reaped, not left a zombie
    const auto notices = seen_.noticesSeen();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "kovit ended (signal 9); starting it again in 200 ms");
    EXPECT_EQ(client->ask(kovitWaitMods(0), Kind::Mods, kWait), mods(0));
}

TEST_F(KovitClientX11, AskReturnsAsSoonAsKovitDies) {
    auto client = startedClient();
    const pid_t pid = client->pid();
    std::thread killer([pid] {
        std::this_thread::sleep_for(200ms);
        ::kill(pid, SIGKILL);
    });
    const auto took =
        timed([&] { EXPECT_EQ(client->ask("hold 56 0 3000", Kind::Pressed, 10s), std::nullopt); });
    killer.join();
    EXPECT_LT(took, 1500ms);
}

TEST_F(KovitClientX11, StopEndsAndReapsKovitForGood) {
    auto client = startedClient();
    const pid_t pid = client->pid();
    ASSERT_GT(pid, 0);
    EXPECT_LT(timed([&] { client->stop(); }), 1500ms);
    EXPECT_FALSE(client->running());
    EXPECT_TRUE(gone(pid));
    EXPECT_LT(timed([&] { EXPECT_FALSE(client->ask("front", Kind::Front, kWait)); }), 100ms);
    std::this_thread::sleep_for(RestartBackoff::kFirst * 2);
    EXPECT_EQ(client->starts(), 1);
    EXPECT_EQ(seen_.noticesSeen(), std::vector<std::string>{});
    client->stop(); // again: nothing left to do
}

TEST_F(KovitClientX11, StopInTheMiddleOfACommandWakesTheCaller) {
    auto client = startedClient();
    auto reply = std::async(std::launch::async,
                            [&] { return client->ask("hold 56 0 3000", Kind::Pressed, 10s); });
    std::this_thread::sleep_for(200ms);
    const auto took = timed([&] { client->stop(); });
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(reply.get(), std::nullopt);
}

TEST(KovitClient, TheChildDoesNotOutliveAKilledOwner) {
    // kovit also ends at the end of its input, which the owner's death brings; sleep never
    // reads its input, so only the death signal can end it. Found in PATH by name.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(fds[0]);
        KovitClient client("sleep", {"30"}, {}, nullptr, nullptr);
        client.start();
        const pid_t child = client.pid();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], &child, sizeof child);
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    pid_t child = -1;
    const ssize_t n = ::read(fds[0], &child, sizeof child);
    ::close(fds[0]);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof child));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(goneWithin(child, 5s));
}

} // namespace
} // namespace tavrin::companion
