#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <X11/Xlib.h>

#include "agent/x11/primary_monitor.h"
#include "agent/x11_backend.h"

namespace tavrin::agent::x11 {

/// What the event loop reports. Called on the thread that runs `XlibBackend::runEvents`.
class EventSink {
public:
    virtual ~EventSink() = default;

    /// A registered hotkey was pressed.
    virtual void hotkeyPressed(std::uint32_t id) = 0;

    /// The left (the user's primary) button went down (`down`) or up anywhere on the screen, at
    /// pointer `at`. A release comes only when PRIMARY changed hands after the press, so that
    /// a gesture that selected nothing (moving a window) is not taken for one that did; where
    /// the server cannot tell (no XFixes), every release comes.
    virtual void leftButton(bool down, Point at) = 0;
};

/// The desktop through Xlib: XGrabKey hotkeys, XInput2 raw button events, XTest input, EWMH
/// and X-Resource for the focused application, PRIMARY as the selected text. Three connections:
/// one for grabs and events (main thread); one for reading the selection, which can wait on a
/// slow owner for seconds; one for everything else, which the event thread may need meanwhile.
/// Each of the last two is behind a mutex of its own. Points are measured from the primary
/// monitor's top-left corner (`PrimaryMonitor`, on a fourth connection), not the root window's.
class XlibBackend final : public X11Backend {
public:
    /// Nothing when the display cannot be opened. `displayName` null means $DISPLAY.
    static std::unique_ptr<XlibBackend> open(const char* displayName);

    ~XlibBackend() override;
    XlibBackend(const XlibBackend&) = delete;
    XlibBackend& operator=(const XlibBackend&) = delete;

    int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    bool isTrusted() override;
    void postKey(std::uint16_t keyCode, std::uint64_t flags, bool down, bool modifierOnly) override;
    void postMouse(MouseEventType type, Point at, std::int64_t clickState) override;
    std::optional<Point> pointer() override;
    std::uint64_t heldModifiers() override;
    FrontApp frontmost() override;
    bool activate(std::int32_t pid) override;
    std::string readSel() override;

    /// Posts the key-up of every key still held down by `postKey`, with its modifiers, and the
    /// release of a button held down by `postMouse`, and switches the auto-repeat that a hold
    /// switched off back on. Later input is not posted: this is for an end of the process in the
    /// middle of a command, which runs no destructors and may still be posting from another
    /// thread. The destructor does the same. Any thread.
    void releaseHeldInput();

    /// Asks for the left-button events of every application. Main thread, before `runEvents`.
    /// False when XInput 2.2 is missing.
    bool watchMouse();

    /// Delivers hotkey presses and button events to `sink` until the connection breaks or
    /// `stopFd` (when not -1) becomes readable; the descriptor is only watched, not read. Main
    /// thread.
    void runEvents(EventSink& sink, int stopFd = -1);

private:
    XlibBackend(Display* events, Display* commands, Display* selection,
                std::unique_ptr<PrimaryMonitor> primary);

    /// The root point `x`, `y` from the primary monitor's corner.
    Point fromRoot(int x, int y);

    std::int32_t pidOf(Window w);
    void postFlags(std::uint64_t flags, bool down);
    void stopRepeat(unsigned code);
    void restoreRepeat(unsigned code);

    Display* events_;
    Display* commands_;
    std::mutex commandsLock_;
    Display* selection_;
    std::mutex selectionLock_;
    std::unique_ptr<PrimaryMonitor> primary_; // null: points are root coordinates
    unsigned numLockMask_ = 0;
    int xiOpcode_ = -1;
    int fixesEvent_ = -1; // XFixes event base; -1 without the extension
    std::map<std::pair<unsigned, unsigned>, std::uint32_t> grabs_; // (keycode, X mask) → id
    std::map<unsigned, std::uint64_t> held_; // keycodes posted down and not yet up → flags
    std::set<unsigned> repeatStopped_;       // keycodes held down whose auto-repeat we switched off
    bool buttonHeld_ = false;        // `postMouse` pressed the button and has not released it
    bool inputEnded_ = false;        // releaseHeldInput was called: post nothing more
    XKeyboardState repeatSetting_{}; // the user's auto-repeat setting, as last read
    std::optional<std::chrono::steady_clock::time_point> repeatReadAt_;
};

} // namespace tavrin::agent::x11
