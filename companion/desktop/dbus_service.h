#pragma once

#include <QObject>
#include <string>

#include "companion/desktop_requests.h"

namespace tavrin::companion::desktop {

class DesktopApp;

/// Where Ostrel answers on the session bus. `ostrel --ACTION` and desktop shortcut settings
/// (Wayland desktops have no global key grabs for applications) call these.
inline constexpr const char* kBusName = "org.tavrin.Ostrel";
inline constexpr const char* kBusPath = "/org/tavrin/Ostrel";
inline constexpr const char* kBusInterface = "org.tavrin.Ostrel";

/// The session-bus object: one method per desktop action.
class DbusService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tavrin.Ostrel")

public:
    explicit DbusService(DesktopApp& app) : app_(app) {}

    /// Takes the bus name and puts the object on the bus; false with `error` when the bus is
    /// missing or another process holds the name.
    bool publish(std::string& error);

public Q_SLOTS:
    Q_SCRIPTABLE void TranslateSelection();
    Q_SCRIPTABLE void ReplyToSelection();
    Q_SCRIPTABLE void ReplaceSelection();
    Q_SCRIPTABLE void TranslateScreenArea();
    Q_SCRIPTABLE void RecognizeScreenArea();
    Q_SCRIPTABLE void TranslateClipboardImage();
    Q_SCRIPTABLE void Show();
    Q_SCRIPTABLE void Settings();

private:
    void post(DesktopAction action);

    DesktopApp& app_;
};

/// Asks the Ostrel on the session bus to run `method`. 0 when it did; 1 with `error` when none
/// answers.
int callRunningOstrel(const std::string& method, std::string& error);

} // namespace tavrin::companion::desktop
