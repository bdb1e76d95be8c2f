/*
 * Takes one screenshot at a time through the desktop portal on the session bus and hands the
 * outcome to a callback. take() finds the portal's owner, subscribes to the request's Response
 * signal and then makes the call; onScreenshotReply() checks the request path, and onResponse()
 * turns the answer into a picture or an error. The timer, the watched path, the owner's name and
 * the callback belong to the request under way, and finish() clears them together. Failures found
 * in take() are queued, so they also reach finish() through the event loop.
 */
#include "companion/desktop/portal_screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QImageReader>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "companion/screen_portal.h"

namespace tavrin::companion::desktop {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

PortalResult failed(const QString& problem) {
    return {PortalResult::Status::Failed, {}, problem};
}

/// The picture in the portal's file, read through one descriptor: a name swapped for a pipe or a
/// device between the checks and the read cannot stall the GUI thread or feed it without end.
QImage loadPicture(const std::string& path, QString& problem) {
    const QString shown = QFile::decodeName(QByteArray::fromStdString(path));
    // O_NONBLOCK keeps open() from waiting for a writer if the path is a pipe. O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        problem = "cannot open the portal's picture " + shown + ": " + std::strerror(errno);
        return {};
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on every return below; on
    // failure it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        problem = "cannot read the portal's picture " + shown;
        return {};
    }

    struct stat info {};

    // A directory or a device can be opened for reading too, so the type is checked on the open
    // descriptor before any data is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "the portal's picture " + shown + " is not a file";
        return {};
    }
    if (info.st_size > PortalScreenshot::kMaxFileBytes) {
        problem = QString("the portal's picture %1 is too large (%2 bytes)")
                      .arg(shown)
                      .arg(static_cast<qint64>(info.st_size));
        return {};
    }
    QImageReader reader(&file);
    // The size comes from the picture's header, so an oversized one is refused before memory is
    // allocated for its pixels. The product is taken in 64 bits: 50000 × 50000 is 2,500,000,000,
    // more than a 32-bit int can hold.
    const QSize size = reader.size();
    if (size.isValid() && int64_t{size.width()} * size.height() > PortalScreenshot::kMaxPixels) {
        problem = QString("the portal's picture %1 is too large (%2×%3)")
                      .arg(shown)
                      .arg(size.width())
                      .arg(size.height());
        return {};
    }
    QImage image = reader.read();
    // A null image is the failure signal for the caller, and problem then holds the reason.
    if (image.isNull()) {
        problem = "the portal's file " + shown + " is not a picture: " + reader.errorString();
    }
    return image;
}

} // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus, std::chrono::milliseconds answerTimeout,
                                   QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    answerTimer_.setSingleShot(true);
    answerTimer_.setInterval(answerTimeout);
    connect(&answerTimer_, &QTimer::timeout, this, [this] {
        // This has to come before finish(), which clears the request path that closeRequest()
        // needs.
        closeRequest();
        finish({PortalResult::Status::TimedOut,
                {},
                QString("no answer from the desktop portal in %1 s")
                    .arg(answerTimer_.interval() / 1000.0)});
    });
}

// Destruction in the middle of a request closes the portal's dialog and drops the subscription,
// but does not call the callback.
PortalScreenshot::~PortalScreenshot() {
    if (isBusy()) {
        closeRequest();
        unwatch();
    }
}

// Blocks the calling thread until the portal answers, for at most kProbeTimeout. A portal without
// the Screenshot interface answers with an error, which counts as not available.
bool PortalScreenshot::available(QDBusConnection bus) {
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString(kScreenshotInterface) << QString("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(kProbeTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    // Properties.Get wraps the value in a D-Bus variant, which has to be unpacked before its type
    // can be checked.
    const QVariant version = reply.arguments().front().value<QDBusVariant>().variant();
    return version.typeId() == QMetaType::UInt && version.toUInt() >= 1;
}

void PortalScreenshot::take(std::function<void(PortalResult)> done) {
    if (isBusy()) {
        // The refusal goes only to the new caller; the screenshot under way keeps its own callback
        // and timer.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(failed("a screenshot is already under way")); },
            Qt::QueuedConnection);
        return;
    }
    // Stored before any check, because finish() needs it to report even an early failure. The
    // timer covers the whole request, including the time the user spends in the portal's dialog.
    done_ = std::move(done);
    answerTimer_.start();
    // Every way out goes through the event loop, so `done` never runs inside take().
    const auto failLater = [this](const QString& problem) {
        QMetaObject::invokeMethod(
            this, [this, problem] { finish(failed(problem)); }, Qt::QueuedConnection);
    };
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        failLater("no session bus");
        return;
    }
    // Only the portal's owner may answer; the bus daemon answers this one at once.
    const QDBusReply<QString> owner = bus_.interface()->serviceOwner(kPortalService);
    if (!owner.isValid() || owner.value().isEmpty()) {
        failLater("no desktop portal on the session bus");
        return;
    }
    // This is the unique bus name of the process that owns the service now. The call, the
    // subscription and the sender check in onResponse() all use it, so they refer to the same
    // process.
    portalOwner_ = owner.value();
    const std::string token = newPortalToken();
    // The request path follows from our own bus name and the token, which is what makes it
    // possible to subscribe before calling.
    const std::string path = portalRequestPath(bus_.baseService().toStdString(), token);
    if (path.empty()) {
        failLater("the session bus gave no unique name: " + bus_.baseService());
        return;
    }
    // Watched before the call: the portal may answer before its reply to the call is read.
    watch(QString::fromStdString(path));
    // watch() sets the path only when the subscription succeeds, so an empty path here means it
    // failed.
    if (requestPath_.isEmpty()) {
        failLater("cannot watch the portal's answer on the session bus");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portalOwner_, kPortalPath,
                                                       kScreenshotInterface, "Screenshot");
    // The token has to be the one used for the path above, or the portal would answer on a path
    // that is not watched. The interactive option lets the user choose in the portal's dialog what
    // to capture.
    const QVariantMap options{
        {"handle_token", QString::fromStdString(token)}, {"interactive", true}, {"modal", true}};
    // No parent window: Ostrel asks from the tray, with no window of its own to stack above.
    call << QString() << options;
    screenshotCall_ = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(screenshotCall_, &QDBusPendingCallWatcher::finished, this,
            &PortalScreenshot::onScreenshotReply);
}

void PortalScreenshot::onScreenshotReply(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    // finish() resets screenshotCall_, so a reply that arrives after a timeout, or after the
    // Response itself, no longer matches. Its watcher has already been scheduled for deletion
    // above.
    if (call != screenshotCall_) {
        return; // the screenshot it asked for is over
    }
    screenshotCall_ = nullptr;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        finish(failed("the desktop portal refused the screenshot: " + reply.error().message()));
        return;
    }
    // A portal older than the predictable paths chose its own; its answer may already have gone.
    const QString handle = reply.value().path();
    if (handle != requestPath_) {
        // The old path has to be cleared first: watch() leaves requestPath_ alone on failure, and
        // the check below relies on it being empty then.
        unwatch();
        watch(handle);
        if (requestPath_.isEmpty()) {
            finish(failed("cannot watch the portal's answer at " + handle));
        }
    }
}

void PortalScreenshot::onResponse(uint response, const QVariantMap& results,
                                  const QDBusMessage& message) {
    // Any process on the bus may send a Response to this path; only the portal's counts.
    if (!isBusy() || message.service() != portalOwner_ || message.path() != requestPath_) {
        return;
    }
    // Kept in a local string because screenshotOutcome() receives only a view of it. A missing
    // uri, or one that is not a string, is passed on as no value.
    std::optional<std::string> uri;
    const QVariant uriValue = results.value("uri");
    if (uriValue.typeId() == QMetaType::QString) {
        uri = uriValue.toString().toStdString();
    }
    const PortalOutcome outcome =
        screenshotOutcome(response, uri ? std::optional<std::string_view>(*uri) : std::nullopt);
    switch (outcome.kind) {
    case PortalOutcome::Kind::Cancelled:
        finish({PortalResult::Status::Cancelled, {}, {}});
        return;
    case PortalOutcome::Kind::Failed:
        finish(failed(QString::fromStdString(outcome.reason)));
        return;
    case PortalOutcome::Kind::Picture:
        break;
    }
    QString problem;
    // The file is read and decoded right here, so the event loop waits for it; the limits in
    // loadPicture() bound that work.
    QImage image = loadPicture(outcome.path, problem);
    if (image.isNull()) {
        finish(failed(problem));
        return;
    }
    finish({PortalResult::Status::Picture, std::move(image), {}});
}

// Keeps requestPath_ non-empty only while a subscription exists; unwatch() and closeRequest()
// depend on that. The signature in SLOT is matched as text at run time, so it has to change
// together with onResponse() here and in unwatch().
void PortalScreenshot::watch(const QString& requestPath) {
    if (bus_.connect(portalOwner_, requestPath, kRequestInterface, "Response", this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)))) {
        requestPath_ = requestPath;
    }
}

void PortalScreenshot::unwatch() {
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(portalOwner_, requestPath_, kRequestInterface, "Response", this,
                        SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
        requestPath_.clear();
    }
}

// The desktop's dialog would otherwise stay open for an answer no one reads.
void PortalScreenshot::closeRequest() {
    if (!requestPath_.isEmpty()) {
        // Sent without waiting for a reply, so it can be used from the destructor and the timeout
        // without blocking.
        bus_.send(
            QDBusMessage::createMethodCall(portalOwner_, requestPath_, kRequestInterface, "Close"));
    }
}

// The single place where a request ends. A timeout, a failure or a response that comes after the
// end finds nothing under way and returns, so the callback runs once per accepted request.
void PortalScreenshot::finish(PortalResult result) {
    if (!isBusy()) {
        return;
    }
    // A timer left running could end the next request too early.
    answerTimer_.stop();
    unwatch();
    screenshotCall_ = nullptr; // its reply, if it comes, is dropped
    portalOwner_.clear();
    // Moved to a local first, so the call no longer depends on this object's members. A moved-from
    // std::function has an unspecified value, hence the explicit null.
    std::function<void(PortalResult)> done = std::move(done_);
    done_ = nullptr;
    // Last: `done` may start the next screenshot or destroy this object.
    done(std::move(result));
}

} // namespace tavrin::companion::desktop
