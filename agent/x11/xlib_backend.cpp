#include "agent/x11/xlib_backend.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include "agent/x11/mac_keys.h"

namespace tavrin::agent::x11 {

namespace {

// Grab conflicts arrive asynchronously; the handler keeps the last code until the caller reads
// it after XSync. Xlib's default handler would end the process instead.
std::atomic<int> lastXError{0};

int recordError(Display*, XErrorEvent* e) {
    lastXError = e->error_code;
    return 0;
}

// Once the server is gone every call fails; the agent carries on as if it had no display
// instead of letting Xlib end the process. The flag is read under the connection's lock: a call
// that waited for the lock while another thread met the break must not enter Xlib, which can
// then wait for ever on a display whose reader is gone.
std::atomic<bool> connectionLost{false};

int ignoreIOError(Display*) {
    return 0;
}

void markConnectionLost(Display*, void*) {
    connectionLost = true;
}

// Wider than any real clipboard text, small enough that a hostile owner cannot exhaust memory.
constexpr long kMaxSelectionWords = 1 << 20; // 4 MiB
constexpr std::size_t kMaxSelectionBytes = kMaxSelectionWords * 4;

// How long a selection owner may take for one answer (the notice, or the next piece of a large
// text), and for a whole reading, before the reading counts as empty. An owner that stalls or
// trickles must not keep the caller waiting.
constexpr std::chrono::milliseconds kSelectionAnswerTimeout{500};
constexpr std::chrono::milliseconds kSelectionReadingTimeout{2000};

// How long after a release an application may take to claim PRIMARY for what the gesture
// selected. Most claim it while handling the release, a few milliseconds later; a busy one later.
constexpr std::chrono::milliseconds kClaimAfterRelease{300};

Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// `remove` deletes the property once it has been read whole.
std::optional<std::vector<unsigned char>> property(Display* d, Window w, Atom prop, Atom type,
                                                   Atom* actualType = nullptr,
                                                   bool remove = false) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A property longer than the limit is not taken at all: a cut one would end inside a
    // character.
    if (XGetWindowProperty(d, w, prop, 0, kMaxSelectionWords, remove ? True : False, type, &actual,
                           &format, &count, &after, &data) != Success ||
        actual == None || after > 0) {
        if (data) {
            XFree(data);
        }
        return std::nullopt;
    }
    if (actualType) {
        *actualType = actual;
    }
    // 32-bit items come as longs in client memory.
    const std::size_t size =
        count * (format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8));
    std::vector<unsigned char> bytes(data, data + size);
    XFree(data);
    return bytes;
}

std::optional<unsigned long> cardinal(Display* d, Window w, Atom prop, Atom type) {
    const auto bytes = property(d, w, prop, type);
    if (!bytes || bytes->size() < sizeof(long)) {
        return std::nullopt;
    }
    return *reinterpret_cast<const unsigned long*>(bytes->data());
}

// The next event of `type` for `w`; nothing once `deadline` has passed or the server is gone.
std::optional<XEvent> waitEvent(Display* d, Window w, int type,
                                std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        XEvent e;
        if (XCheckTypedWindowEvent(d, w, type, &e)) {
            return e;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || connectionLost) {
            return std::nullopt;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

// The rest of a large selection, which the owner sends in pieces (the INCR protocol): each
// piece is written to `prop`, and our deleting it asks for the next; an empty piece ends the
// text. The INCR property itself has already been deleted, which started the transfer. Empty
// when the owner falls silent, the reading runs out of time or the text outgrows the limit.
std::string readIncrementally(Display* d, Window w, Atom prop,
                              std::chrono::steady_clock::time_point readingEnd) {
    std::string text;
    for (;;) {
        const auto deadline =
            std::min(std::chrono::steady_clock::now() + kSelectionAnswerTimeout, readingEnd);
        const auto e = waitEvent(d, w, PropertyNotify, deadline);
        if (!e) {
            return {};
        }
        if (e->xproperty.atom != prop || e->xproperty.state != PropertyNewValue) {
            continue; // our own deletions
        }
        // A notice may come after its piece was already read through an earlier one; reading
        // whatever the property holds now keeps each piece read exactly once.
        const auto piece = property(d, w, prop, AnyPropertyType, nullptr, true);
        if (!piece) {
            continue;
        }
        if (piece->empty()) {
            return text;
        }
        if (text.size() + piece->size() >= kMaxSelectionBytes) {
            return {};
        }
        text.append(piece->begin(), piece->end());
    }
}

// STRING is ISO 8859-1, whose bytes are the first 256 code points.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// One conversion of PRIMARY to text, delivered to `w` (which selects property changes).
std::string convertPrimary(Display* d, Window w) {
    const auto readingEnd = std::chrono::steady_clock::now() + kSelectionReadingTimeout;
    const Atom prop = atom(d, "TAVRIN_SELECTION");
    for (const Atom type : {atom(d, "UTF8_STRING"), XA_STRING}) {
        XConvertSelection(d, XA_PRIMARY, type, prop, w, CurrentTime);
        XFlush(d);
        const auto notify = waitEvent(
            d, w, SelectionNotify,
            std::min(std::chrono::steady_clock::now() + kSelectionAnswerTimeout, readingEnd));
        if (!notify) {
            return {};
        }
        if (notify->xselection.property == None) {
            continue; // refused: try the next type
        }
        Atom actual = None;
        const auto bytes = property(d, w, prop, AnyPropertyType, &actual, true);
        if (!bytes) {
            return {};
        }
        std::string text = actual == atom(d, "INCR") ? readIncrementally(d, w, prop, readingEnd)
                                                     : std::string(bytes->begin(), bytes->end());
        return type == XA_STRING ? latin1ToUtf8(text) : text;
    }
    return {};
}

// The physical button numbers (index 0 for button 1) of the logical buttons they produce. Raw
// events and XTest speak physical numbers, while the user's primary button is logical button 1,
// the right one under a left-handed mapping.
std::vector<unsigned char> pointerMapping(Display* d) {
    unsigned char map[256];
    const int count = XGetPointerMapping(d, map, sizeof map);
    return std::vector<unsigned char>(map, map + std::max(count, 0));
}

unsigned primaryButton(Display* d) {
    const auto map = pointerMapping(d);
    const auto it = std::find(map.begin(), map.end(), Button1);
    return it == map.end() ? Button1 : static_cast<unsigned>(it - map.begin() + 1);
}

// Whether `code` is bound to one of the eight modifiers in the server's current mapping.
bool isModifierKey(Display* d, KeyCode code) {
    bool found = false;
    XModifierKeymap* map = XGetModifierMapping(d);
    for (int i = 0; map && code && i < 8 * map->max_keypermod; ++i) {
        found = found || map->modifiermap[i] == code;
    }
    if (map) {
        XFreeModifiermap(map);
    }
    return found;
}

unsigned numLockMaskOf(Display* d) {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(d);
    const KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
    for (int m = 0; map && numLock && m < 8; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[m * map->max_keypermod + k] == numLock) {
                mask = 1u << m;
            }
        }
    }
    if (map) {
        XFreeModifiermap(map);
    }
    return mask;
}

} // namespace

std::unique_ptr<XlibBackend> XlibBackend::open(const char* displayName) {
    Display* events = XOpenDisplay(displayName);
    if (!events) {
        return nullptr;
    }
    Display* commands = XOpenDisplay(displayName);
    Display* selection = commands ? XOpenDisplay(displayName) : nullptr;
    if (!selection) {
        if (commands) {
            XCloseDisplay(commands);
        }
        XCloseDisplay(events);
        return nullptr;
    }
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(ignoreIOError);
    for (Display* d : {events, commands, selection}) {
        XSetIOErrorExitHandler(d, markConnectionLost, nullptr);
    }
    return std::unique_ptr<XlibBackend>(
        new XlibBackend(events, commands, selection, PrimaryMonitor::open(displayName)));
}

XlibBackend::XlibBackend(Display* events, Display* commands, Display* selection,
                         std::unique_ptr<PrimaryMonitor> primary)
    : events_(events), commands_(commands), selection_(selection), primary_(std::move(primary)) {
    numLockMask_ = numLockMaskOf(events_);
    Bool supported = False;
    // A held key then repeats as presses alone, without releases in between, which is how
    // runEvents tells a repeat from a new press.
    XkbSetDetectableAutoRepeat(events_, True, &supported);
}

XlibBackend::~XlibBackend() {
    releaseHeldInput();
    XCloseDisplay(selection_);
    XCloseDisplay(commands_);
    XCloseDisplay(events_);
}

int XlibBackend::registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
    if (connectionLost) {
        return BadImplementation;
    }
    const unsigned long keysym = keysymForMacKey(keyCode);
    const KeyCode code = keysym ? XKeysymToKeycode(events_, keysym) : 0;
    if (code == 0) {
        return BadValue; // no key of the current keymap carries it
    }
    const unsigned mask = carbonToX(modifiers);
    // Grabbing a combination twice from one client raises no error but moves it to the later
    // id, so the earlier spec would never fire; it counts as held by another, as the server
    // reports for other clients.
    if (grabs_.count({code, mask}) != 0) {
        return BadAccess;
    }
    const Window root = DefaultRootWindow(events_);
    XSync(events_, False);
    lastXError = 0;
    // A grab matches the exact modifier state, so each lock combination needs its own.
    for (unsigned locks : {0u, unsigned{LockMask}, numLockMask_, LockMask | numLockMask_}) {
        XGrabKey(events_, code, mask | locks, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(events_, False);
    if (lastXError != 0) {
        const int status = lastXError;
        for (unsigned locks : {0u, unsigned{LockMask}, numLockMask_, LockMask | numLockMask_}) {
            XUngrabKey(events_, code, mask | locks, root);
        }
        XSync(events_, False);
        lastXError = 0;
        return status;
    }
    grabs_[{code, mask}] = id;
    return 0;
}

bool XlibBackend::isTrusted() {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost) {
        return {};
    }
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(commands_, &event, &error, &major, &minor) == True;
}

void XlibBackend::postFlags(std::uint64_t flags, bool down) {
    static const std::pair<std::uint64_t, KeySym> kModifierKeys[] = {
        {kControlFlag, XK_Control_L},
        {kOptionFlag, XK_Alt_L},
        {kShiftFlag, XK_Shift_L},
        {kCommandFlag, XK_Super_L},
    };
    for (const auto& [flag, keysym] : kModifierKeys) {
        if (flags & flag) {
            if (const KeyCode code = XKeysymToKeycode(commands_, keysym)) {
                XTestFakeKeyEvent(commands_, code, down, CurrentTime);
            }
        }
    }
}

// The server repeats a synthetic key held down just as a real one, so a long hold would type
// the key over and over. Only the keys that repeat now are switched off, and switched on again
// at their key-up, which leaves the user's own setting as it was.
void XlibBackend::stopRepeat(unsigned code) {
    // The setting is read again at most once a second: a round trip before each key-down would
    // delay every press, and the user changes it rarely.
    const auto now = std::chrono::steady_clock::now();
    if (!repeatReadAt_ || now - *repeatReadAt_ > std::chrono::seconds(1)) {
        XGetKeyboardControl(commands_, &repeatSetting_);
        repeatReadAt_ = now;
    }
    if (repeatSetting_.global_auto_repeat != AutoRepeatModeOn ||
        (repeatSetting_.auto_repeats[code / 8] & (1u << (code % 8))) == 0) {
        return;
    }
    XKeyboardControl control{};
    control.key = static_cast<int>(code);
    control.auto_repeat_mode = AutoRepeatModeOff;
    XChangeKeyboardControl(commands_, KBKey | KBAutoRepeatMode, &control);
    repeatStopped_.insert(code);
}

void XlibBackend::restoreRepeat(unsigned code) {
    if (repeatStopped_.erase(code) == 0) {
        return;
    }
    XKeyboardControl control{};
    control.key = static_cast<int>(code);
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(commands_, KBKey | KBAutoRepeatMode, &control);
}

void XlibBackend::releaseHeldInput() {
    const std::lock_guard lock(commandsLock_);
    inputEnded_ = true;
    if (connectionLost) {
        return;
    }
    if (buttonHeld_) {
        XTestFakeButtonEvent(commands_, primaryButton(commands_), False, CurrentTime);
        buttonHeld_ = false;
    }
    for (const auto& [code, flags] : held_) {
        XTestFakeKeyEvent(commands_, code, False, CurrentTime);
        postFlags(flags, false);
    }
    held_.clear();
    for (const unsigned code : std::set(repeatStopped_)) {
        restoreRepeat(code);
    }
    XSync(commands_, False);
}

void XlibBackend::postKey(std::uint16_t keyCode, std::uint64_t flags, bool down,
                          bool modifierOnly) {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost || inputEnded_) {
        return;
    }
    const unsigned long keysym = keysymForMacKey(keyCode);
    KeyCode code = keysym ? XKeysymToKeycode(commands_, keysym) : 0;
    // A modifier tap of an ordinary key would type it.
    if (modifierOnly && !isModifierKey(commands_, code)) {
        code = 0;
    }
    // The modifiers of the flags are held around the key: pressed before its key-down and
    // released after its key-up. A modifier tap is the modifier key alone.
    if (down && !modifierOnly) {
        postFlags(flags, true);
    }
    if (code && down && !modifierOnly) {
        stopRepeat(code);
        held_[code] = flags;
    }
    if (code) {
        XTestFakeKeyEvent(commands_, code, down, CurrentTime);
    }
    if (code && !down) {
        restoreRepeat(code);
        held_.erase(code);
    }
    if (!down && !modifierOnly) {
        postFlags(flags, false);
    }
    XFlush(commands_);
}

void XlibBackend::postMouse(MouseEventType type, Point at, std::int64_t) {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost || inputEnded_) {
        return;
    }
    // The X server counts no clicks: the double click arises from the timing of the presses.
    const auto clamp = [](double v) {
        return static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, std::trunc(v))));
    };
    const Point corner = primary_ ? primary_->origin() : Point{};
    XTestFakeMotionEvent(commands_, -1, clamp(at.x + corner.x), clamp(at.y + corner.y),
                         CurrentTime);
    if (type == MouseEventType::LeftDown || type == MouseEventType::LeftUp) {
        XTestFakeButtonEvent(commands_, primaryButton(commands_), type == MouseEventType::LeftDown,
                             CurrentTime);
        buttonHeld_ = type == MouseEventType::LeftDown;
    }
    XFlush(commands_);
}

std::optional<Point> XlibBackend::pointer() {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost) {
        return {};
    }
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(commands_, DefaultRootWindow(commands_), &root, &child, &rx, &ry, &wx, &wy,
                       &mask)) {
        return std::nullopt;
    }
    return fromRoot(rx, ry);
}

Point XlibBackend::fromRoot(int x, int y) {
    const Point corner = primary_ ? primary_->origin() : Point{};
    return {x - corner.x, y - corner.y};
}

std::uint64_t XlibBackend::heldModifiers() {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost) {
        return {};
    }
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(commands_, DefaultRootWindow(commands_), &root, &child, &rx, &ry, &wx, &wy,
                  &mask);
    std::uint64_t flags = 0;
    flags |= (mask & ShiftMask) ? kShiftFlag : 0;
    flags |= (mask & ControlMask) ? kControlFlag : 0;
    flags |= (mask & Mod1Mask) ? kOptionFlag : 0;
    flags |= (mask & Mod4Mask) ? kCommandFlag : 0;
    return flags;
}

std::int32_t XlibBackend::pidOf(Window w) {
    // A value that is no process id (0, or beyond the range of pids) counts as not set.
    const auto stated = cardinal(commands_, w, atom(commands_, "_NET_WM_PID"), XA_CARDINAL);
    if (stated && *stated > 0 && *stated <= static_cast<unsigned long>(INT32_MAX)) {
        return static_cast<std::int32_t>(*stated);
    }
    // Plain Xlib clients do not set _NET_WM_PID; the server knows the pid of local clients.
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::int32_t pid = 0;
    if (XResQueryClientIds(commands_, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
                pid = XResGetClientPid(&values[i]);
            }
        }
        XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? pid : 0;
}

FrontApp XlibBackend::frontmost() {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost) {
        return {};
    }
    const Window root = DefaultRootWindow(commands_);
    Window w = 0;
    if (const auto active =
            cardinal(commands_, root, atom(commands_, "_NET_ACTIVE_WINDOW"), XA_WINDOW)) {
        w = *active;
    } else {
        int revert = 0;
        XGetInputFocus(commands_, &w, &revert);
    }
    if (w == None || w == PointerRoot || w == root) {
        return {};
    }
    FrontApp app;
    app.pid = pidOf(w);
    const Atom utf8 = atom(commands_, "UTF8_STRING");
    if (auto name = property(commands_, w, atom(commands_, "_NET_WM_NAME"), utf8)) {
        app.name.assign(name->begin(), name->end());
    } else if (auto plain = property(commands_, w, XA_WM_NAME, AnyPropertyType)) {
        app.name.assign(plain->begin(), plain->end());
    }
    XClassHint hint{};
    if (XGetClassHint(commands_, w, &hint)) {
        app.className = std::string(hint.res_name ? hint.res_name : "") + "." +
                        (hint.res_class ? hint.res_class : "");
        // The class names the application ("Firefox"); the title changes with each document.
        if (hint.res_class && *hint.res_class) {
            app.name = hint.res_class;
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XSync(commands_, False); // absorbs a BadWindow of a window that vanished meanwhile
    return app;
}

bool XlibBackend::activate(std::int32_t pid) {
    const std::lock_guard lock(commandsLock_);
    if (connectionLost) {
        return {};
    }
    const Window root = DefaultRootWindow(commands_);
    // The stacking list runs from bottom to top, so the process's window nearest its end is the
    // one the user saw last. The plain client list, in mapping order, is the fallback.
    auto list = property(commands_, root, atom(commands_, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!list) {
        list = property(commands_, root, atom(commands_, "_NET_CLIENT_LIST"), XA_WINDOW);
    }
    if (!list) {
        return false;
    }
    const auto* windows = reinterpret_cast<const unsigned long*>(list->data());
    for (std::size_t i = list->size() / sizeof(long); i-- > 0;) {
        // A window whose pid is unknown belongs to no process the caller can name.
        const std::int32_t owner = pidOf(windows[i]);
        if (owner == 0 || owner != pid) {
            continue;
        }
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = windows[i];
        e.xclient.message_type = atom(commands_, "_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager or tool, which window managers obey
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(commands_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(commands_);
        return true;
    }
    return false;
}

std::string XlibBackend::readSel() {
    const std::lock_guard lock(selectionLock_);
    if (connectionLost) {
        return {};
    }
    if (XGetSelectionOwner(selection_, XA_PRIMARY) == None) {
        return {};
    }
    // Only readings select events on this connection; whatever is still queued (a late answer,
    // notices of an abandoned transfer) belongs to an earlier one.
    while (XPending(selection_) > 0) {
        XEvent stale;
        XNextEvent(selection_, &stale);
    }
    // A fresh window for each reading, so that an owner still busy with an abandoned transfer
    // cannot write its pieces into this one.
    const Window w =
        XCreateSimpleWindow(selection_, DefaultRootWindow(selection_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(selection_, w, PropertyChangeMask);
    std::string text = convertPrimary(selection_, w);
    XDestroyWindow(selection_, w);
    XFlush(selection_);
    return text;
}

bool XlibBackend::watchMouse() {
    int event = 0, error = 0;
    if (!XQueryExtension(events_, "XInputExtension", &xiOpcode_, &event, &error)) {
        return false;
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(events_, &major, &minor) != Success) {
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(events_, DefaultRootWindow(events_), &mask, 1);
    int fixesError = 0;
    if (XFixesQueryExtension(events_, &fixesEvent_, &fixesError)) {
        int fixesMajor = 0, fixesMinor = 0;
        XFixesQueryVersion(events_, &fixesMajor, &fixesMinor);
        XFixesSelectSelectionInput(events_, DefaultRootWindow(events_), XA_PRIMARY,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        fixesEvent_ = -1;
    }
    XFlush(events_);
    return true;
}

void XlibBackend::runEvents(EventSink& sink, int stopFd) {
    const unsigned locks = LockMask | numLockMask_;
    std::set<unsigned> held; // keycodes of hotkeys pressed and not yet released
    std::vector<unsigned char> buttons = pointerMapping(events_);
    // Events of one connection come in the order the server made them, so a notice after the
    // press is an owner change after the press. Without XFixes nothing can be told.
    bool claimedSincePress = fixesEvent_ < 0;
    std::optional<Point> releasedAt; // a release waiting for PRIMARY to be claimed
    auto claimDeadline = std::chrono::steady_clock::now();
    while (!connectionLost) {
        // XNextEvent would crash once the connection has broken; XPending notices the break,
        // returns 0 and leaves the flag set.
        if (XPending(events_) == 0) {
            int timeout = -1;
            if (releasedAt) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      claimDeadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) {
                    releasedAt.reset(); // nothing was selected
                    continue;
                }
                timeout = static_cast<int>(left);
            }
            pollfd fds[] = {{ConnectionNumber(events_), POLLIN, 0}, {stopFd, POLLIN, 0}};
            poll(fds, stopFd >= 0 ? 2 : 1, timeout);
            if (fds[1].revents != 0) {
                return;
            }
            continue;
        }
        XEvent e;
        XNextEvent(events_, &e);
        if (fixesEvent_ >= 0 && e.type >= fixesEvent_ &&
            e.type <= fixesEvent_ + XFixesSelectionNotify) {
            claimedSincePress = true;
            if (releasedAt) {
                sink.leftButton(false, *releasedAt);
                releasedAt.reset();
            }
        } else if (e.type == KeyPress) {
            // A hotkey held down auto-repeats; only its first press is a press of the hotkey.
            const auto it = grabs_.find({e.xkey.keycode, e.xkey.state & ~locks});
            if (it != grabs_.end() && held.insert(e.xkey.keycode).second) {
                sink.hotkeyPressed(it->second);
            }
        } else if (e.type == KeyRelease) {
            held.erase(e.xkey.keycode);
        } else if (e.type == MappingNotify && e.xmapping.request == MappingPointer) {
            buttons = pointerMapping(events_); // the user switched hands
        } else if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
        } else if (e.type == GenericEvent && e.xcookie.extension == xiOpcode_ &&
                   XGetEventData(events_, &e.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
            const int physical = raw->detail;
            if (physical >= 1 && physical <= static_cast<int>(buttons.size()) &&
                buttons[physical - 1] == Button1) {
                // Raw events carry no position: ask the server where the pointer is.
                Window root = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned state = 0;
                XQueryPointer(events_, DefaultRootWindow(events_), &root, &child, &rx, &ry, &wx,
                              &wy, &state);
                const Point at = fromRoot(rx, ry);
                if (e.xcookie.evtype == XI_RawButtonPress) {
                    claimedSincePress = fixesEvent_ < 0;
                    releasedAt.reset();
                    sink.leftButton(true, at);
                } else if (claimedSincePress) {
                    sink.leftButton(false, at);
                } else {
                    releasedAt = at;
                    claimDeadline = std::chrono::steady_clock::now() + kClaimAfterRelease;
                }
            }
            XFreeEventData(events_, &e.xcookie);
        }
    }
}

} // namespace tavrin::agent::x11
