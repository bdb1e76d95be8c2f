/*
 * Exposes the desktop actions on the session bus and holds the client side that calls them. Each
 * exported slot turns into a DesktopAction, which post queues for DesktopApp::runAction on the
 * event loop. callRunningOstrel sends a method name from another process to the same bus name,
 * path and interface.
 */
#include "companion/desktop/dbus_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "companion/desktop/desktop_app.h"

namespace tavrin::companion::desktop {

// The object is registered before the name, so a caller that finds the name also finds the object
// behind it. ExportScriptableSlots exports just the slots marked Q_SCRIPTABLE. A name that is
// already taken makes registerService fail, which keeps a second instance from answering.
bool DbusService::publish(std::string& error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = "no session bus: " + bus.lastError().message().toStdString();
        return false;
    }
    if (!bus.registerObject(kBusPath, this, QDBusConnection::ExportScriptableSlots)) {
        error = "cannot put " + std::string(kBusPath) + " on the session bus";
        return false;
    }
    if (!bus.registerService(kBusName)) {
        error = std::string("another process holds ") + kBusName + " on the session bus";
        return false;
    }
    return true;
}

// The methods return at once; the action goes on in the event loop, so a caller's timeout is
// never spent on reading the selection or on the model.
void DbusService::post(DesktopAction action) {
    // A queued call runs after the slot has returned, even though both are on the same thread.
    QMetaObject::invokeMethod(
        &app_, [this, action] { app_.runAction(action); }, Qt::QueuedConnection);
}

void DbusService::TranslateSelection() {
    post(DesktopAction::TranslateSelection);
}

void DbusService::ReplyToSelection() {
    post(DesktopAction::ReplyToSelection);
}

void DbusService::ReplaceSelection() {
    post(DesktopAction::ReplaceSelection);
}

void DbusService::TranslateScreenArea() {
    post(DesktopAction::TranslateScreenArea);
}

void DbusService::RecognizeScreenArea() {
    post(DesktopAction::RecognizeScreenArea);
}

void DbusService::TranslateClipboardImage() {
    post(DesktopAction::TranslateClipboardImage);
}

void DbusService::Show() {
    post(DesktopAction::Show);
}

void DbusService::Settings() {
    post(DesktopAction::Settings);
}

// Blocks for up to 5 seconds. As the methods only queue their action, 0 means that the request was
// accepted, not that the action has finished or succeeded.
int callRunningOstrel(const std::string& method, std::string& error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = "no session bus, so no running Ostrel can be asked";
        return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, kBusPath, kBusInterface,
                                                       QString::fromStdString(method));
    const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        // The bus itself answers ServiceUnknown when nobody owns the name, so this case gets a
        // plain message; other errors, such as an unknown method, keep their own text.
        error = answer.errorName() == "org.freedesktop.DBus.Error.ServiceUnknown"
                    ? std::string("Ostrel is not running on the desktop")
                    : answer.errorMessage().toStdString();
        return 1;
    }
    return 0;
}

} // namespace tavrin::companion::desktop
