#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>

class QDBusPendingCallWatcher;

namespace tavrin::companion::desktop {

/// What an interactive screenshot through the desktop portal came to.
struct PortalResult {
    enum class Status { Picture, Cancelled, Failed, TimedOut };

    Status status = Status::Failed;
    QImage image;    ///< the area the user chose, for Picture
    QString problem; ///< why, for Failed and TimedOut: words for the log
};

/// A screen area chosen by the user in the desktop's own screenshot interface, through the
/// desktop portal (org.freedesktop.portal.Screenshot): the way to a picture of the screen where
/// there is no X display. One screenshot at a time; lives on the GUI thread.
///
/// The portal hands back a file it wrote where the desktop keeps screenshots (GNOME and KDE: the
/// user's Pictures folder; wlroots: /tmp/out.png, overwritten each time; a sandboxed caller gets
/// the document portal's copy). Ostrel only reads it and never deletes it: the file is the user's.
class PortalScreenshot : public QObject {
    Q_OBJECT

public:
    /// How long the user has to choose an area (and, on some desktops, confirm sharing it).
    static constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::minutes(2);
    /// How long available() waits for the portal.
    static constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(2);
    /// A file larger than this, or a picture with more pixels, is refused unread: two 8K screens
    /// fit, a file planted to exhaust memory does not.
    static constexpr int64_t kMaxFileBytes = int64_t{256} << 20;
    static constexpr int64_t kMaxPixels = int64_t{7680} * 4320 * 2;

    /// Works on `bus` (the session bus in Ostrel, a private one in tests); gives up on an answer
    /// after `answerTimeout`.
    explicit PortalScreenshot(QDBusConnection bus,
                              std::chrono::milliseconds answerTimeout = kAnswerTimeout,
                              QObject* parent = nullptr);
    /// Closes the portal's dialog of a screenshot under way; its `done` is not called.
    ~PortalScreenshot() override;

    /// Whether `bus` has a desktop portal that takes screenshots (its Screenshot interface answers
    /// with a version). Starts a D-Bus-activatable portal; blocks the calling thread up to
    /// kProbeTimeout. False without a bus or a portal.
    static bool available(QDBusConnection bus);

    /// Asks the portal for an interactive screenshot. `done` is called once, later, on this
    /// object's thread: with the picture, Cancelled when the user closed the desktop's dialog,
    /// TimedOut when no answer came in time (the dialog is then closed), Failed otherwise (no
    /// portal, an answer without a readable local picture, or a screenshot already under way).
    void take(std::function<void(PortalResult)> done);

    /// Whether a screenshot is under way.
    bool isBusy() const { return static_cast<bool>(done_); }

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message);

private:
    void onScreenshotReply(QDBusPendingCallWatcher* call);
    void watch(const QString& requestPath);
    void unwatch();
    void closeRequest();
    void finish(PortalResult result);

    QDBusConnection bus_;
    QTimer answerTimer_;
    std::function<void(PortalResult)> done_;
    QDBusPendingCallWatcher* screenshotCall_ = nullptr; ///< the Screenshot call not yet answered
    QString portalOwner_; ///< the unique name that owns the portal's service: the one to believe
    QString requestPath_; ///< where the answer comes; empty when nothing is watched
};

} // namespace tavrin::companion::desktop
