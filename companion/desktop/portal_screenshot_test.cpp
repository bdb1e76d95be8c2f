// PortalScreenshot against a desktop portal of the real shapes on a private session bus: what each
// answer comes to, and the answers of other processes it must not believe. No display needed.
#include "companion/desktop/portal_screenshot.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace tavrin::companion::desktop {
namespace {

using namespace std::chrono_literals;
using Status = PortalResult::Status;

// The controls that steer the fake share the bus name of the portal under test, so one process has
// to own both.
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kControlPath = "/org/tavrin/test/FakePortal";
constexpr const char* kControl = "org.tavrin.test.FakePortal";

/// Runs the event loop until `done` holds; false when `limit` passed first.
template <class Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = 10s) {
    // The condition is tested again after each round of events and before the deadline is looked
    // at, so something that came true in the last round still counts. A condition that stays false
    // turns the call into a plain wait that keeps delivering events.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; without this sleep the wait would
        // take a whole core.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// A private dbus-daemon, and on it (unless told otherwise) the fake portal.
class PrivateBus {
public:
    // Any step that fails leaves address_ empty or the connection unconnected, and isUp() reports
    // it; the constructor itself raises nothing.
    explicit PrivateBus(bool withPortal) {
        // With --nofork the daemon stays our own child, so kill() reaches it. The address it
        // prints on standard output doubles as the sign that it is up, and the socket lies in this
        // object's own directory, so two buses can run side by side.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                      "--address=unix:path=" + dir_.filePath("bus")});
        if (!daemon_.waitForReadyRead(5000)) {
            return;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (withPortal) {
            portal_.start(TAVRIN_PYTHON3, {TAVRIN_FAKE_PORTAL, address_, dir_.path()});
            if (!portal_.waitForReadyRead(10000) || portal_.readLine().trimmed() != "ready") {
                // The daemon is running by now, so clearing the address is what makes isUp() false
                // when only the portal failed.
                address_.clear();
                return;
            }
        }
        connection_ = QDBusConnection::connectToBus(address_, name_);
    }

    // Both processes are ended and waited for here, before the members go. dir_ is declared first
    // and therefore destroyed last, when nobody uses the socket in it any more.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(name_);
        for (QProcess* process : {&portal_, &daemon_}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    bool isUp() const { return !address_.isEmpty() && connection_.isConnected(); }

    QDBusConnection connection() const { return connection_; }

    /// Calls the fake portal's control interface; the reply's first argument, if any.
    QVariant control(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kPortalService, kControlPath, kControl, method);
        call.setArguments(arguments);
        // Blocks without running the event loop. An error reply is recorded as a test failure but
        // does not stop the test, and a reply without arguments gives an invalid QVariant.
        const QDBusMessage reply = connection_.call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0);
    }

    void setMode(const QString& mode) { control("SetMode", {mode}); }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QProcess portal_;
    QString address_;
    // Qt keeps connections by name for the whole process, so the name is made from the object's
    // address: the suite's bus and a second one in a test never share it.
    QString name_ = "portal-test-" + QString::number(reinterpret_cast<quintptr>(this));
    // QDBusConnection has no default constructor; this one is unconnected until the constructor
    // replaces it.
    QDBusConnection connection_{QString()};
};

class PortalScreenshotTest : public ::testing::Test {
protected:
    // One bus and one fake portal serve the whole suite, so the mode and the list of closed
    // requests carry over from test to test. Tests set their own mode and compare counts with an
    // earlier reading.
    static void SetUpTestSuite() { bus_ = new PrivateBus(true); }

    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    // A fatal failure here keeps the test body from running against a dead bus.
    void SetUp() override { ASSERT_TRUE(bus_->isUp()) << "no private bus or fake portal"; }

    /// One screenshot in `mode`, waited for.
    static std::optional<PortalResult> take(const QString& mode,
                                            std::chrono::milliseconds timeout = 5s) {
        bus_->setMode(mode);
        PortalScreenshot screenshot(bus_->connection(), timeout);
        std::optional<PortalResult> result;
        screenshot.take([&](PortalResult r) { result = std::move(r); });
        // Waits longer than the screenshot's own limit, so that its timeout can report first: with
        // 300 ms the wait lasts up to 5.3 s. An empty result means that the callback never ran.
        spinUntil([&] { return result.has_value(); }, timeout + 5s);
        return result;
    }

    static inline PrivateBus* bus_ = nullptr;
};

TEST_F(PortalScreenshotTest, AvailableWhereThePortalTakesScreenshots) {
    EXPECT_TRUE(PortalScreenshot::available(bus_->connection()));
}

TEST_F(PortalScreenshotTest, WithoutAPortalItIsNotAvailableAndTakingFailsAtOnce) {
    PrivateBus empty(false);
    ASSERT_TRUE(empty.isUp());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(PortalScreenshot::available(empty.connection()));
    EXPECT_FALSE(PortalScreenshot::available(QDBusConnection("not-connected")));
    // Far below kProbeTimeout's two seconds: a missing portal has to be noticed from the bus's
    // answer, not by waiting the probe out.
    EXPECT_LT(clock.elapsed(), 500);

    PortalScreenshot screenshot(empty.connection());
    std::optional<PortalResult> result;
    screenshot.take([&](PortalResult r) { result = std::move(r); });
    // No events have run since take(), so a result here could only come from a call made inside
    // it.
    EXPECT_FALSE(result.has_value()) << "done ran inside take()";
    // One second against the default two minutes for an answer: the failure cannot be the timer's.
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 1s));
    EXPECT_EQ(result->status, Status::Failed);
    EXPECT_FALSE(screenshot.isBusy());
}

TEST_F(PortalScreenshotTest, TheChosenAreaComesBackAsThePicture) {
    // Escaped as GLib writes the URI, raw as another backend does, and on a path the portal chose.
    for (const char* mode : {"picture", "picture-raw", "old-path"}) {
        SCOPED_TRACE(mode);
        const std::optional<PortalResult> result = take(mode);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->status, Status::Picture) << result->problem.toStdString();
        ASSERT_EQ(result->image.size(), QSize(40, 20));
        // One sample from each half, so a picture mirrored left to right fails although its size
        // is right.
        EXPECT_EQ(result->image.pixelColor(5, 10), QColor(Qt::red));
        EXPECT_EQ(result->image.pixelColor(35, 10), QColor(Qt::blue));
    }
    // The user chooses the area in the desktop's own interface, under the token watched.
    const QVariantMap options = qdbus_cast<QVariantMap>(bus_->control("LastOptions"));
    EXPECT_EQ(options.value("interactive"), QVariant(true));
    EXPECT_TRUE(options.value("handle_token").toString().startsWith("ostrel"));
}

TEST_F(PortalScreenshotTest, AnythingButALocalPictureIsNoPicture) {
    struct Case {
        const char* mode;
        Status status;
        const char* problem; // a part of the words for the log
    };

    const Case kCases[] = {
        {"cancel", Status::Cancelled, ""},
        {"other", Status::Failed, "response 2"},
        {"http", Status::Failed, "not a local file"},
        {"uri-bytes", Status::Failed, "without a picture"},
        {"not-picture", Status::Failed, "not a picture"},
        {"huge-file", Status::Failed, "too large"},
        {"huge-picture", Status::Failed, "too large"},
        // Another process's Response on the request's path, and the portal's own Response for
        // another token, both sent to all and to the caller alone: only the portal's cancel counts.
        {"impostor", Status::Cancelled, ""},
        {"other-token", Status::Cancelled, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        QElapsedTimer clock;
        clock.start();
        const std::optional<PortalResult> result = take(c.mode);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, c.status) << result->problem.toStdString();
        EXPECT_TRUE(result->image.isNull());
        EXPECT_TRUE(result->problem.contains(c.problem)) << result->problem.toStdString();
        // Less than the 5 s that take() allows, so the outcome came from an answer and not from
        // the timer.
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

TEST_F(PortalScreenshotTest, NoAnswerInTimeClosesTheDesktopsDialog) {
    // Earlier tests may have closed requests on the same portal, so only the growth of the list is
    // checked.
    const auto closedBefore = bus_->control("Closed").toStringList().size();
    const std::optional<PortalResult> result = take("silent", 300ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, Status::TimedOut);
    // D-Bus delivers one connection's messages to a recipient in the order sent, so a Close sent
    // before this call reaches the portal first and no waiting is needed.
    const QStringList closed = bus_->control("Closed").toStringList();
    ASSERT_EQ(closed.size(), closedBefore + 1);
    EXPECT_TRUE(closed.back().startsWith("/org/freedesktop/portal/desktop/request/"));
}

TEST_F(PortalScreenshotTest, OneScreenshotAtATimeAndNoneAfterItsOwnerIsGone) {
    bus_->setMode("picture");
    auto screenshot = std::make_unique<PortalScreenshot>(bus_->connection());
    std::optional<PortalResult> first;
    std::optional<PortalResult> second;
    screenshot->take([&](PortalResult r) { first = std::move(r); });
    // The refusal of the second call must leave the first one running, which is why both results
    // are awaited.
    screenshot->take([&](PortalResult r) { second = std::move(r); });
    ASSERT_TRUE(spinUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_EQ(first->status, Status::Picture) << first->problem.toStdString();
    EXPECT_EQ(second->status, Status::Failed);

    // Gone while the user still chooses: the dialog is closed and nothing is called back.
    bus_->setMode("silent");
    const auto closedBefore = bus_->control("Closed").toStringList().size();
    bool called = false;
    screenshot->take([&](PortalResult) { called = true; });
    // Gives the portal time to take the call, so that the owner goes away while a request is open.
    spinUntil([] { return false; }, 100ms);
    screenshot.reset();
    EXPECT_TRUE(spinUntil(
        [&] { return bus_->control("Closed").toStringList().size() == closedBefore + 1; }, 2s));
    // A callback still on its way gets another 100 ms to show itself before the check.
    spinUntil([] { return false; }, 100ms);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tavrin::companion::desktop

// The tests need a Qt application for their event loop, hence a main of their own. GoogleTest goes
// first and takes its flags out of argv before Qt reads it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt chooses its platform plugin while the application object is constructed, so this has to
    // come before it; the last argument overrides a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
