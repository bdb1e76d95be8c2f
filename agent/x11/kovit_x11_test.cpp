// kovit on a private Xvfb display with openbox: hotkeys, synthetic input, focus, selections.
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "agent/event_line.h"
#include "agent/testing/agent_process.h"
#include "agent/x11/mac_keys.h"
#include "agent/x11/xlib_backend.h"
#include "common/testing/run_program.h"
#include "common/testing/x_server.h"

// clang-format off
// Xlib's macros (None, Bool, Status) break GoogleTest's headers, so Xlib comes after them.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// clang-format on

namespace tavrin::agent {
namespace {

using namespace std::chrono_literals;
using agent::testing::AgentProcess;

constexpr auto kWait = 5000ms; // generous: the machine may be loaded

// A normal top-level window that openbox manages, with a chosen pid, name and class.
Window managedWindow(Display* d, long pid, const std::string& name, const char* className) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()),
                    static_cast<int>(name.size()));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>(className), const_cast<char*>(className)};
    XSetClassHint(d, w, &hint);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

// Whether openbox lists `w` among its clients, waiting up to `timeout`.
bool waitManaged(Display* d, Window w, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    int polls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            const bool found = std::find(windows, windows + count, w) != windows + count;
            XFree(data);
            if (found) {
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
        // A window mapped while openbox is still starting can stay unmanaged; mapping it
        // again lets the window manager see it.
        if (++polls % 25 == 0) {
            XUnmapWindow(d, w);
            XMapWindow(d, w);
            XSync(d, False);
        }
    }
    return false;
}

// Asks the window manager to focus `w`, as a pager would, and waits until it has.
bool makeActive(Display* d, Window w) {
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(d, False);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window now = None;
        if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            now = count == 1 ? *reinterpret_cast<const Window*>(data) : None;
            XFree(data);
        }
        if (now == w) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// How a PrimaryOwner shows itself and hands out its text.
struct OwnerOptions {
    long pid = 4000003;
    const char* className = "editor";
    std::size_t piece = 0;   ///< above 0: the text goes in pieces of this many bytes (INCR)
    int stallAfter = -1;     ///< with pieces: stop answering after this many pieces
    bool stringOnly = false; ///< refuses UTF8_STRING, as old clients do; the text is Latin-1
    bool silent = false;     ///< never answers a request, as a hung application
    bool staleText = false;  ///< keeps its old text when a drag or click ends in its window
};

// Owns PRIMARY with a fixed text in a managed window and answers requests for it until
// destroyed.
class PrimaryOwner {
public:
    PrimaryOwner(const std::string& display, Display* managerOf, std::string text,
                 OwnerOptions options = {})
        : text_(std::move(text)), options_(options) {
        d_ = XOpenDisplay(display.c_str());
        window_ = managedWindow(d_, options_.pid, "Editor", options_.className);
        waitManaged(managerOf, window_, kWait);
        XSetSelectionOwner(d_, XA_PRIMARY, window_, CurrentTime);
        XSelectInput(d_, window_, ButtonReleaseMask);
        XSync(d_, False);
        thread_ = std::thread([this] { serve(); });
    }

    ~PrimaryOwner() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }

    Window window() const { return window_; }

private:
    // A transfer in pieces, which the requestor drives by deleting each piece.
    struct Transfer {
        Window requestor = 0;
        Atom property = 0;
        Atom type = 0;
        std::size_t offset = 0;
        int pieces = 0;
        bool done = true;
    };

    void write(Window w, Atom property, Atom type, std::string_view bytes) {
        XChangeProperty(d_, w, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    }

    void answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = None;
        const bool offered =
            r.target == XA_STRING ||
            (r.target == XInternAtom(d_, "UTF8_STRING", False) && !options_.stringOnly);
        if (offered) {
            if (options_.piece == 0) {
                write(r.requestor, r.property, r.target, text_);
            } else {
                XSelectInput(d_, r.requestor, PropertyChangeMask);
                const long size = static_cast<long>(text_.size());
                XChangeProperty(d_, r.requestor, r.property, XInternAtom(d_, "INCR", False), 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
                transfer_ = {r.requestor, r.property, r.target, 0, 0, false};
            }
            reply.xselection.property = r.property;
        }
        XSendEvent(d_, r.requestor, False, 0, &reply);
    }

    // The requestor deleted the last piece (or the INCR notice): send the next one.
    void nextPiece() {
        Transfer& t = transfer_;
        if (options_.stallAfter >= 0 && t.pieces >= options_.stallAfter) {
            return;
        }
        const std::string_view rest = std::string_view(text_).substr(t.offset);
        const std::string_view piece = rest.substr(0, options_.piece);
        write(t.requestor, t.property, t.type, piece);
        t.offset += piece.size();
        ++t.pieces;
        t.done = piece.empty();
    }

    void serve() {
        while (!stop_) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == SelectionRequest && options_.silent) {
                    continue;
                }
                if (e.type == ButtonRelease && !options_.staleText) {
                    // As an editor does when a gesture has selected text in it.
                    XSetSelectionOwner(d_, XA_PRIMARY, window_, e.xbutton.time);
                } else if (e.type == SelectionRequest) {
                    answer(e.xselectionrequest);
                } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete &&
                           !transfer_.done && e.xproperty.window == transfer_.requestor &&
                           e.xproperty.atom == transfer_.property) {
                    nextPiece();
                }
                XFlush(d_);
            }
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            poll(&fd, 1, 20);
        }
    }

    std::string text_;
    OwnerOptions options_;
    Display* d_ = nullptr;
    Window window_ = 0;
    Transfer transfer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Monitors laid out on the display through RandR, as `xrandr --setmonitor` does, and removed
// again when destroyed.
class Monitors {
public:
    struct Monitor {
        const char* name;
        std::int16_t x, y;
        std::uint16_t width, height;
        bool primary;
    };

    Monitors(const std::string& display, const std::vector<Monitor>& monitors)
        : c_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        std::free(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
        for (const Monitor& m : monitors) {
            auto* name = xcb_intern_atom_reply(
                c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(m.name)), m.name),
                nullptr);
            if (!name) {
                continue;
            }
            xcb_randr_monitor_info_t info{};
            info.name = name->atom;
            info.primary = m.primary;
            info.x = m.x;
            info.y = m.y;
            info.width = m.width;
            info.height = m.height;
            info.width_in_millimeters = m.width / 4;
            info.height_in_millimeters = m.height / 4;
            setMonitor(info);
            names_.push_back(name->atom);
            std::free(name);
        }
        sync();
    }

    ~Monitors() {
        for (const xcb_atom_t name : names_) {
            xcb_randr_delete_monitor(c_, root_, name);
        }
        sync();
        xcb_disconnect(c_);
    }

private:
    // Debian 12's libxcb (1.15) gets the length of xcb_randr_set_monitor's request wrong most of
    // the time, and the server then drops the connection; so the request is put together here.
    void setMonitor(const xcb_randr_monitor_info_t& info) {
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            xcb_window_t window;
        } head{0, 0, 0, root_}; // xcb fills in the first three

        iovec parts[4]{}; // the first two are xcb's to use
        parts[2] = {&head, sizeof head};
        parts[3] = {const_cast<xcb_randr_monitor_info_t*>(&info), sizeof info};
        const xcb_protocol_request_t request{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        xcb_send_request(c_, 0, parts + 2, &request);
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::vector<xcb_atom_t> names_;
};

class KovitX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        server_ = tavrin::testing::XServer::start("1280x800x24", why).release();
        if (server_ && !server_->startWindowManager(why)) {
            delete server_;
            server_ = nullptr;
        }
        skipReason_ = why;
        // An owner may still write to a requestor window that the agent has already destroyed;
        // Xlib's default handler would end the test for that.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_) {
            GTEST_SKIP() << "no X server: " << skipReason_;
        }
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
    }

    void TearDown() override {
        if (display_) {
            XCloseDisplay(display_);
        }
    }

    static std::vector<std::string> env() {
        auto vars = tavrin::testing::environmentWithout({"DISPLAY"});
        vars.push_back("DISPLAY=" + server_->display());
        return vars;
    }

    // Runs kovit as a child of the test, which thus holds its pid and ends it itself. The test's
    // own windows carry made-up pids, so the rule that ignores the parent's selections does not
    // get in the way. Waits for "ready"; the start-up lines go to `lines`.
    static std::optional<AgentProcess> startKovit(const std::vector<std::string>& args,
                                                  std::vector<std::string>* lines = nullptr) {
        std::vector<std::string> argv = {KOVIT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = AgentProcess::start(argv, env());
        if (!p) {
            return p;
        }
        while (auto line = p->readLine(kWait)) {
            if (lines) {
                lines->push_back(*line);
            }
            if (*line == "ready") {
                return p;
            }
        }
        return std::nullopt;
    }

    // An override-redirect window at (0, 0) that takes the input focus.
    Window focusedWindow(long events) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = events | StructureNotifyMask;
        const Window w =
            XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 400, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(display_, w);
        XEvent e;
        XWindowEvent(display_, w, StructureNotifyMask, &e); // MapNotify
        // The window manager may still be moving the focus away from the window of an earlier
        // test that just closed; the focus counts once it has stayed here for a moment.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (int stable = 0; stable < 2 && std::chrono::steady_clock::now() < deadline;) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            stable = focus == w ? stable + 1 : 0;
            if (focus != w) {
                XSetInputFocus(display_, w, RevertToParent, CurrentTime);
                XSync(display_, False);
            }
            std::this_thread::sleep_for(30ms);
        }
        return w;
    }

    // The next event of `type` for `w`, waiting up to `timeout`.
    std::optional<XEvent> nextEvent(Window w, int type, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            XEvent e;
            if (XCheckTypedWindowEvent(display_, w, type, &e)) {
                return e;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 20);
        }
    }

    struct InputEvents {
        std::vector<std::string> texts; // "down a +shift", "up Shift_L +shift", "motion 51 60"
        Time first = 0;                 // server times of the first and the last event
        Time last = 0;
    };

    // The key and motion events of `w`, until `count` have come or `kWait` has passed.
    InputEvents inputEvents(Window w, std::size_t count) {
        InputEvents out;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (out.texts.size() < count && std::chrono::steady_clock::now() < deadline) {
            XEvent e;
            if (!XCheckWindowEvent(display_, w, KeyPressMask | KeyReleaseMask | PointerMotionMask,
                                   &e)) {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            std::string text;
            Time time = 0;
            if (e.type == MotionNotify) {
                text = "motion " + std::to_string(e.xmotion.x) + " " + std::to_string(e.xmotion.y);
                time = e.xmotion.time;
            } else {
                text = e.type == KeyPress ? "down " : "up ";
                text += XKeysymToString(XLookupKeysym(&e.xkey, 0));
                for (const auto& [mask, name] : {std::pair{ShiftMask, " +shift"},
                                                 {ControlMask, " +control"},
                                                 {Mod1Mask, " +alt"},
                                                 {Mod4Mask, " +super"}}) {
                    text += (e.xkey.state & mask) ? name : "";
                }
                time = e.xkey.time;
            }
            out.first = out.texts.empty() ? time : out.first;
            out.last = time;
            out.texts.push_back(text);
        }
        return out;
    }

    // The window's top-left corner in screen coordinates, wherever openbox placed it.
    std::pair<int, int> origin(Window w) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    static tavrin::testing::XServer* server_;
    static std::string skipReason_;
    Display* display_ = nullptr;
};

// The agent's lines up to `last` and then until it has been silent for a second, sorted: lines
// of the main thread and replies may come in either order.
std::vector<std::string> linesUntilQuiet(AgentProcess& kovit, const std::string& last) {
    std::vector<std::string> lines;
    bool seen = false;
    while (auto line = kovit.readLine(seen ? 1000ms : kWait)) {
        lines.push_back(*line);
        seen = seen || *line == last;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

tavrin::testing::XServer* KovitX11::server_ = nullptr;
std::string KovitX11::skipReason_;

// The pids of the kovit processes on `display`, found through /proc: those whose program is
// kovit and whose environment names that display.
std::vector<pid_t> kovitsOn(const std::string& display) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path kovit = fs::canonical(KOVIT_PATH, error);
    const std::string variable = "DISPLAY=" + display;
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "exe", error) != kovit) {
            continue;
        }
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(environ, var, '\0');) {
            if (var == variable) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
    }
    return pids;
}

TEST_F(KovitX11, TheHelperHoldsKovitItselfAndLeavesNoneRunning) {
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    EXPECT_EQ(kovitsOn(server_->display()), std::vector<pid_t>{kovit->pid()});
    kovit->send("hold 0 0 3000"); // in the middle of a command when the helper ends it
    kovit.reset();
    EXPECT_EQ(kovitsOn(server_->display()), std::vector<pid_t>{});
}

TEST_F(KovitX11, RegisteredHotkeyPressWritesItsName) {
    std::vector<std::string> lines;
    auto kovit = startKovit({"k:40:4096", "bad", "q:12:2304"}, &lines);
    ASSERT_TRUE(kovit);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"registered:k", "registered:q", "trusted:true", "ready"}));

    auto input = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(input);
    input->postKey(40, kControlFlag, true, false); // control+K
    input->postKey(40, kControlFlag, false, false);
    EXPECT_EQ(kovit->readLine(kWait), "k");
    input->postKey(12, kCommandFlag | kOptionFlag, true, false); // command+option+Q
    input->postKey(12, kCommandFlag | kOptionFlag, false, false);
    EXPECT_EQ(kovit->readLine(kWait), "q");
    // CapsLock on must not hide the hotkey.
    input->postKey(57, 0, true, false);
    input->postKey(57, 0, false, false);
    input->postKey(40, kControlFlag, true, false);
    input->postKey(40, kControlFlag, false, false);
    EXPECT_EQ(kovit->readLine(kWait), "k");
    input->postKey(57, 0, true, false);
    input->postKey(57, 0, false, false);
}

TEST_F(KovitX11, GrabHeldByAnotherClientFails) {
    auto first = startKovit({"k:40:6144"});
    ASSERT_TRUE(first);
    std::vector<std::string> lines;
    auto second = startKovit({"k:40:6144", "k2:41:6144"}, &lines);
    ASSERT_TRUE(second);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"failed:k:10", "registered:k2", "trusted:true", "ready"}));
}

TEST_F(KovitX11, SecondSpecOfTheSameCombinationFailsAndTheFirstKeepsFiring) {
    std::vector<std::string> lines;
    auto kovit = startKovit({"k:40:4096", "k2:40:4096", "k3:41:4096"}, &lines);
    ASSERT_TRUE(kovit);
    EXPECT_EQ(lines, (std::vector<std::string>{"registered:k", "failed:k2:10", "registered:k3",
                                               "trusted:true", "ready"}));
    auto input = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(input);
    input->postKey(40, kControlFlag, true, false);
    input->postKey(40, kControlFlag, false, false);
    EXPECT_EQ(kovit->readLine(kWait), "k");
}

TEST_F(KovitX11, TapmodOfAnOrdinaryKeyTypesNothing) {
    const Window w = focusedWindow(KeyPressMask | KeyReleaseMask);
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    kovit->send("tapmod 0 0");  // A is no modifier
    kovit->send("tapmod 36 0"); // nor is Return
    kovit->send("tapmod 56 0"); // shift is: the marker that the others are done
    while (auto line = kovit->readLine(1000ms)) {
    }
    EXPECT_EQ(inputEvents(w, 2).texts,
              (std::vector<std::string>{"down Shift_L", "up Shift_L +shift"}));
}

TEST_F(KovitX11, PressReachesTheFocusedWindowWithModifiers) {
    const Window w = focusedWindow(KeyPressMask);
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    kovit->send("press 0 393216"); // shift+control+A
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    // The modifier keys arrive first, as presses of their own.
    std::optional<XEvent> e;
    while ((e = nextEvent(w, KeyPress, kWait)) &&
           XLookupKeysym(const_cast<XKeyEvent*>(&e->xkey), 0) != XK_a) {
    }
    ASSERT_TRUE(e) << "no key press of A";
    EXPECT_EQ(e->xkey.state & (ShiftMask | ControlMask | Mod1Mask), ShiftMask | ControlMask);
}

TEST_F(KovitX11, TapmodHoldAndNudgeReachTheFocusedWindow) {
    const Window w = focusedWindow(KeyPressMask | KeyReleaseMask | PointerMotionMask);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 50, 60);
    XSync(display_, False);
    for (XEvent e; XCheckWindowEvent(display_, w, PointerMotionMask, &e);) {
    }
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);

    struct InputCase {
        std::string command;
        std::vector<std::string> events;
        Time atLeastMs; // from the first event to the last
    };

    const InputCase kCases[] = {
        {"tapmod 56 131072", {"down Shift_L", "up Shift_L +shift"}, 50},
        {"tapmod 55 1048576", {"down Super_L", "up Super_L +super"}, 50},
        {"hold 0 131072 300",
         {"down Shift_L", "down a +shift", "up a +shift", "up Shift_L +shift"},
         290},
        {"nudge", {"motion 51 60", "motion 50 60"}, 10},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        kovit->send(c.command);
        EXPECT_EQ(kovit->readLine(kWait), "pressed");
        const InputEvents got = inputEvents(w, c.events.size());
        EXPECT_EQ(got.texts, c.events);
        EXPECT_GE(got.last - got.first, c.atLeastMs);
    }
}

TEST_F(KovitX11, HoldOfAnOrdinaryKeyDoesNotRepeatAndLeavesTheRepeatSetting) {
    const Window w = focusedWindow(KeyPressMask | KeyReleaseMask);
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    unsigned delay = 0, interval = 0;
    XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval);
    const KeyCode a = XKeysymToKeycode(display_, XK_a);
    const auto repeats = [&] {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return state.global_auto_repeat == AutoRepeatModeOn &&
               (state.auto_repeats[a / 8] & (1 << (a % 8))) != 0;
    };
    ASSERT_TRUE(repeats());
    kovit->send("hold 0 0 " + std::to_string(delay + 5 * interval));
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    kovit->send("press 1 0"); // S marks the end of the hold's events
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    EXPECT_EQ(inputEvents(w, 4).texts,
              (std::vector<std::string>{"down a", "up a", "down s", "up s"}));
    EXPECT_TRUE(repeats());

    // The input ends in the middle of a hold: the key still comes up, and repeats again.
    kovit->send("hold 0 0 800");
    kovit->closeInput();
    EXPECT_EQ(kovit->wait(kWait), 0);
    EXPECT_EQ(inputEvents(w, 2).texts, (std::vector<std::string>{"down a", "up a"}));
    EXPECT_TRUE(repeats());
}

TEST_F(KovitX11, TerminationSignalInTheMiddleOfACommandReleasesKeysButtonAndRepeat) {
    const Window w =
        focusedWindow(KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
    const KeyCode a = XKeysymToKeycode(display_, XK_a);
    const auto repeats = [&] {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return (state.auto_repeats[a / 8] & (1 << (a % 8))) != 0;
    };
    // Should the agent fail to, the later tests still find A repeating and up, and the button up.
    const std::unique_ptr<Display, std::function<void(Display*)>> restore(
        display_, [&](Display* d) {
            XKeyboardControl control{};
            control.key = a;
            control.auto_repeat_mode = AutoRepeatModeOn;
            XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
            XTestFakeKeyEvent(d, a, False, CurrentTime);
            XTestFakeButtonEvent(d, Button1, False, CurrentTime);
            XSync(d, False);
        });
    ASSERT_TRUE(repeats());

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto kovit = startKovit({});
        ASSERT_TRUE(kovit);
        kovit->send("hold 0 0 5000");
        ASSERT_EQ(inputEvents(w, 1).texts, std::vector<std::string>{"down a"});
        kill(kovit->pid(), signal);
        const auto status = kovit->waitStatus(kWait);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
        EXPECT_EQ(inputEvents(w, 1).texts, std::vector<std::string>{"up a"});
        EXPECT_TRUE(repeats());
    }

    // A drag holds the button down for half a second.
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    kovit->send("drag 100 100 300 300");
    ASSERT_TRUE(nextEvent(w, ButtonPress, kWait));
    kill(kovit->pid(), SIGTERM);
    ASSERT_TRUE(kovit->waitStatus(kWait));
    EXPECT_TRUE(nextEvent(w, ButtonRelease, 1000ms));
}

TEST_F(KovitX11, ReleaseHeldInputEndsAHoldAndRestoresTheRepeat) {
    const Window w = focusedWindow(KeyPressMask | KeyReleaseMask);
    auto input = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(input);
    const KeyCode a = XKeysymToKeycode(display_, XK_a);
    input->postKey(0, kShiftFlag, true, false);
    input->releaseHeldInput();
    XKeyboardState state{};
    XGetKeyboardControl(display_, &state);
    EXPECT_NE(state.auto_repeats[a / 8] & (1 << (a % 8)), 0);
    EXPECT_EQ(inputEvents(w, 4).texts,
              (std::vector<std::string>{"down Shift_L", "down a +shift", "up a +shift",
                                        "up Shift_L +shift"}));
}

TEST_F(KovitX11, HeldHotkeyIsWrittenOncePerPress) {
    auto kovit = startKovit({"k:40:4096"});
    ASSERT_TRUE(kovit);
    // The agent presses its own hotkey, holding it long enough for about ten auto-repeats.
    unsigned delay = 0, interval = 0;
    XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval);
    kovit->send("hold 40 262144 " + std::to_string(delay + 10 * interval));
    EXPECT_EQ(kovit->readLine(kWait), "k");
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    kovit->send("press 40 262144");
    EXPECT_EQ(kovit->readLine(kWait), "k");
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
}

TEST_F(KovitX11, ClickWithCountTwoArrivesAsADoubleClick) {
    const Window w = focusedWindow(ButtonPressMask | ButtonReleaseMask);
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    kovit->send("click 100 200 2");
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    const auto first = nextEvent(w, ButtonPress, kWait);
    const auto second = nextEvent(w, ButtonPress, kWait);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->xbutton.x, 100);
    EXPECT_EQ(first->xbutton.y, 200);
    EXPECT_EQ(second->xbutton.x, 100);
    EXPECT_EQ(second->xbutton.y, 200);
    EXPECT_LT(second->xbutton.time - first->xbutton.time, 400u); // within a double-click
}

TEST_F(KovitX11, EndOfInputEndsTheAgentWhileHotkeysAreHeld) {
    auto kovit = startKovit({"k:40:4096", "--watch-select"});
    ASSERT_TRUE(kovit);
    kovit->send("waitmods 0");
    EXPECT_EQ(kovit->readLine(kWait), "mods:0");
    const auto closed = std::chrono::steady_clock::now();
    kovit->closeInput();
    EXPECT_EQ(kovit->wait(kWait), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - closed)
                        .count();
    RecordProperty("exit_ms", std::to_string(ms));
}

TEST_F(KovitX11, LeftButtonIsTheUsersPrimaryButtonUnderALeftHandedMapping) {
    const Window w = focusedWindow(ButtonPressMask | ButtonReleaseMask);
    auto kovit = startKovit({"--watch-select"});
    ASSERT_TRUE(kovit);

    // The mapping changes while the agent runs, as `xmodmap -e 'pointer = 3 2 1'` does.
    unsigned char usual[256];
    const int buttons = XGetPointerMapping(display_, usual, sizeof usual);
    ASSERT_GE(buttons, 3);
    unsigned char swapped[256];
    std::copy(usual, usual + buttons, swapped);
    std::swap(swapped[0], swapped[2]);
    ASSERT_EQ(XSetPointerMapping(display_, swapped, buttons), MappingSuccess);
    XSync(display_, False);
    const std::unique_ptr<unsigned char, std::function<void(unsigned char*)>> restore(
        usual, [&](unsigned char* map) { XSetPointerMapping(display_, map, buttons); });

    const auto pressAndRelease = [&](unsigned physical) {
        XTestFakeButtonEvent(display_, physical, True, CurrentTime);
        XTestFakeButtonEvent(display_, physical, False, CurrentTime);
        XSync(display_, False);
    };
    pressAndRelease(1); // now the secondary button
    EXPECT_EQ(kovit->readLine(500ms), std::nullopt);
    pressAndRelease(3); // now the primary one
    EXPECT_EQ(kovit->readLine(kWait), "mousedown");

    for (XEvent e; XCheckWindowEvent(display_, w, ButtonPressMask | ButtonReleaseMask, &e);) {
    }
    kovit->send("click 100 100 1");
    EXPECT_EQ(kovit->readLine(kWait), "mousedown");
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    const auto press = nextEvent(w, ButtonPress, kWait);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.button, unsigned{Button1});
}

TEST_F(KovitX11, ActivateBringsAWindowToTheFrontAndFrontNamesIt) {
    const Window alpha = managedWindow(display_, 4000001, "Alpha document", "Alpha");
    const Window beta = managedWindow(display_, 4000002, "Beta document", "Beta");
    ASSERT_TRUE(waitManaged(display_, alpha, kWait) && waitManaged(display_, beta, kWait));
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);

    const auto activate = [&](const std::string& pid) {
        kovit->send("activate " + pid);
        return kovit->readLine(kWait).value_or("");
    };
    const std::string toAlpha = activate("4000001");
    EXPECT_EQ(toAlpha.rfind("front:4000001:", 0), 0u) << toAlpha;
    kovit->send("front");
    EXPECT_EQ(kovit->readLine(kWait), "front:4000001:" + b64("Alpha"));

    EXPECT_EQ(activate("4000002").rfind("front:4000002:", 0), 0u);
    EXPECT_EQ(activate("4000002"), "front:4000002:" + b64("0")); // already in front
    EXPECT_EQ(activate("999999"), "front:4000002:" + b64("0"));  // no such process
    XDestroyWindow(display_, alpha);
    XDestroyWindow(display_, beta);
    XSync(display_, False);
}

TEST_F(KovitX11, ActivateFocusesTheProcesssTopmostWindowAndNoWindowOfUnknownPid) {
    const Window first = managedWindow(display_, 4000011, "First", "TwinFirst");
    const Window second = managedWindow(display_, 4000011, "Second", "TwinSecond");
    const Window other = managedWindow(display_, 4000012, "Other", "Other");
    const Window unknown = managedWindow(display_, 0, "Unknown", "Unknown"); // _NET_WM_PID 0
    for (const Window w : {first, second, other, unknown}) {
        ASSERT_TRUE(waitManaged(display_, w, kWait));
    }
    auto kovit = startKovit({});
    ASSERT_TRUE(kovit);
    const auto activate = [&](const std::string& pid) {
        kovit->send("activate " + pid);
        return kovit->readLine(kWait).value_or("");
    };
    const auto front = [&] {
        kovit->send("front");
        return kovit->readLine(kWait).value_or("");
    };

    // The user last worked in one window of the process, then went to another application.
    for (const auto& [recent, name] : {std::pair{second, "TwinSecond"}, {first, "TwinFirst"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(makeActive(display_, recent));
        EXPECT_EQ(activate("4000012").rfind("front:4000012:", 0), 0u);
        EXPECT_EQ(activate("4000011").rfind("front:4000011:", 0), 0u);
        EXPECT_EQ(front(), "front:4000011:" + b64(name));
    }

    // No process has pid 0; the window without a known pid is left alone.
    EXPECT_EQ(activate("0"), "front:4000011:" + b64("0"));
    EXPECT_EQ(front(), "front:4000011:" + b64("TwinFirst"));

    // A window manager without the stacking list: a window of the process still comes forward.
    EXPECT_EQ(activate("4000012").rfind("front:4000012:", 0), 0u);
    XDeleteProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False));
    XSync(display_, False);
    EXPECT_EQ(activate("4000011").rfind("front:4000011:", 0), 0u);
    for (const Window w : {first, second, other, unknown}) {
        XDestroyWindow(display_, w);
    }
    XSync(display_, False);
}

TEST_F(KovitX11, DragOverOwnedTextReportsTheSelectionAndAClickOnlyThePress) {
    PrimaryOwner owner(server_->display(), display_, "  hello 世界 ");
    auto kovit = startKovit({"--watch-select"});
    ASSERT_TRUE(kovit);
    kovit->send("activate 4000003");
    ASSERT_TRUE(kovit->readLine(kWait));

    // Inside the window, whose place openbox chose: a press on the desktop would take the
    // focus away from it.
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(display_, owner.window(), DefaultRootWindow(display_), 0, 0, &left, &top,
                          &child);
    const std::string x1 = std::to_string(left + 20) + ".9", y1 = std::to_string(top + 20);
    const std::string x2 = std::to_string(left + 200) + ".7", y2 = std::to_string(top + 60) + ".2";
    kovit->send("drag " + x1 + " " + y1 + " " + x2 + " " + y2);
    std::vector<std::string> lines;
    while (auto line = kovit->readLine(kWait)) {
        lines.push_back(*line);
        if (line->rfind("selection:", 0) == 0) {
            break;
        }
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"mousedown", "pressed",
                                        "selection:" + std::to_string(left + 200) + ":" +
                                            std::to_string(top + 60) + ":" + b64("hello 世界")}));

    kovit->send("click " + std::to_string(left + 100) + " " + std::to_string(top + 100) + " 1");
    EXPECT_EQ(kovit->readLine(kWait), "mousedown");
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    EXPECT_EQ(kovit->readLine(1000ms), std::nullopt); // no selection report for a plain click
}

TEST_F(KovitX11, DragThatSelectsNothingDoesNotReportTheOlderSelection) {
    PrimaryOwner owner(server_->display(), display_, "selected long ago", {.staleText = true});
    auto kovit = startKovit({"--watch-select"});
    ASSERT_TRUE(kovit);
    kovit->send("activate 4000003");
    ASSERT_TRUE(kovit->readLine(kWait));
    const auto [left, top] = origin(owner.window());
    kovit->send("drag " + std::to_string(left + 20) + " " + std::to_string(top + 20) + " " +
                std::to_string(left + 200) + " " + std::to_string(top + 60));
    EXPECT_EQ(linesUntilQuiet(*kovit, "pressed"),
              (std::vector<std::string>{"mousedown", "pressed"}));
    // "selected" still reads what PRIMARY holds.
    kovit->send("selected");
    EXPECT_EQ(kovit->readLine(kWait), "selected:" + b64("selected long ago") + ":" + b64("editor"));
}

TEST_F(KovitX11, DoubleClickOnOwnedTextIsReportedOutsideTheExcludedApplications) {
    // The test is kovit's parent, so a window with the test's pid stands for the caller's.
    auto kovit = startKovit({"--watch-select"});
    ASSERT_TRUE(kovit);

    struct GestureCase {
        const char* what;
        long pid;
        const char* className;
        bool reported;
    };

    const GestureCase kCases[] = {
        {"an editor", 4000003, "editor", true},
        {"the parent process", static_cast<long>(getpid()), "editor", false},
        {"an easydict window", 4000004, "easydict", false},
        {"easydict in other letter case", 4000005, "com.EasyDict.Popup", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        PrimaryOwner owner(server_->display(), display_, " double 词\n",
                           {.pid = c.pid, .className = c.className});
        kovit->send("activate " + std::to_string(c.pid));
        ASSERT_TRUE(kovit->readLine(kWait));
        const auto [left, top] = origin(owner.window());
        const std::string x = std::to_string(left + 100), y = std::to_string(top + 50);
        kovit->send("click " + x + " " + y + " 2");
        std::vector<std::string> want = {"mousedown", "mousedown", "pressed"};
        if (c.reported) {
            want.push_back("selection:" + x + ":" + y + ":" + b64("double 词"));
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(linesUntilQuiet(*kovit, "pressed"), want);
    }
}

TEST_F(KovitX11, LargeSelectionsAreReadPieceByPiece) {
    auto reader = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(reader);
    std::string large;
    while (large.size() < 300000) {
        large += "строка 第" + std::to_string(large.size()) + " line\n";
    }
    const std::string huge(4 * 1024 * 1024 + 1, 'x'); // beyond what the agent takes

    struct IncrCase {
        const char* what;
        std::string text;
        OwnerOptions options;
        std::string want;
    };

    const IncrCase kCases[] = {
        {"in pieces", large, {.piece = 65536}, large},
        {"owner falls silent", large, {.piece = 65536, .stallAfter = 2}, ""},
        {"one piece, after an abandoned transfer", "short", {.piece = 4096}, "short"},
        {"beyond the limit", huge, {.piece = 1 << 20}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        PrimaryOwner owner(server_->display(), display_, c.text, c.options);
        const std::string got = reader->readSel();
        EXPECT_EQ(got.size(), c.want.size());
        EXPECT_TRUE(got == c.want);
    }
}

TEST_F(KovitX11, SelectionsAreWholeUtf8OrEmpty) {
    auto reader = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(reader);
    // One property just past the limit, which a reading cut at the limit would split inside the
    // last character.
    const std::string pastLimit = std::string(4 * 1024 * 1024 - 1, 'x') + "é";

    struct TextCase {
        const char* what;
        std::string text;
        OwnerOptions options;
        std::string want;
    };

    const TextCase kCases[] = {
        {"STRING is Latin-1",
         "caf\xe9 cr\xe8me \xa0\xff",
         {.stringOnly = true},
         "café crème \u00a0ÿ"},
        {"STRING in pieces", "caf\xe9", {.piece = 2, .stringOnly = true}, "café"},
        {"one property past the limit", pastLimit, {}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        PrimaryOwner owner(server_->display(), display_, c.text, c.options);
        const std::string got = reader->readSel();
        EXPECT_EQ(got.size(), c.want.size());
        EXPECT_TRUE(got == c.want);
    }
}

TEST_F(KovitX11, HotkeyLineIsNotHeldUpByAStalledSelectionOwner) {
    auto owner = std::make_unique<PrimaryOwner>(server_->display(), display_, "never sent",
                                                OwnerOptions{.silent = true});
    auto kovit = startKovit({"k:40:4096", "--watch-select"});
    ASSERT_TRUE(kovit);
    auto input = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(input);

    // "selected" now waits on the owner for half a second. A drag in the owner's window ends
    // meanwhile, so the event thread asks which window has the focus, and then the hotkey is
    // pressed.
    kovit->send("selected");
    std::this_thread::sleep_for(100ms);
    const auto [left, top] = origin(owner->window());
    input->postMouse(MouseEventType::LeftDown, {left + 20.0, top + 20.0}, 0);
    input->postMouse(MouseEventType::LeftUp, {left + 90.0, top + 80.0}, 0);
    std::this_thread::sleep_for(20ms);
    const auto pressed = std::chrono::steady_clock::now();
    input->postKey(40, kControlFlag, true, false);
    input->postKey(40, kControlFlag, false, false);
    std::optional<std::string> line;
    while ((line = kovit->readLine(kWait)) && *line != "k") {
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - pressed)
                        .count();
    ASSERT_EQ(line, "k");
    RecordProperty("hotkey_ms", std::to_string(ms));
    EXPECT_LT(ms, 150) << "the hotkey line came " << ms << " ms after the press";
    // Without an owner the next attempt finds nothing at once, so the agent is not in the
    // middle of a reading when the server goes away at the end of the tests.
    owner.reset();
    while ((line = kovit->readLine(kWait)) && line->rfind("selected:", 0) != 0) {
    }
}

TEST_F(KovitX11, CoordinatesAreMeasuredFromThePrimaryMonitorsTopLeft) {
    // The primary monitor is the right one of two, 640 px from the root window's left edge.
    const Monitors monitors(server_->display(), {{"KOVIT-LEFT", 0, 0, 640, 800, false},
                                                 {"KOVIT-RIGHT", 640, 0, 640, 800, true}});
    PrimaryOwner owner(server_->display(), display_, "on the primary");
    auto kovit = startKovit({"--watch-select"});
    ASSERT_TRUE(kovit);
    kovit->send("activate 4000003");
    ASSERT_TRUE(kovit->readLine(kWait));

    // Root coordinates of the window, and the same points as the agent counts them.
    const auto [left, top] = origin(owner.window());
    const std::string x1 = std::to_string(left + 20 - 640), y1 = std::to_string(top + 20);
    const std::string x2 = std::to_string(left + 200 - 640), y2 = std::to_string(top + 60);
    kovit->send("drag " + x1 + " " + y1 + " " + x2 + " " + y2);
    EXPECT_EQ(
        linesUntilQuiet(*kovit, "pressed"),
        (std::vector<std::string>{"mousedown", "pressed",
                                  "selection:" + x2 + ":" + y2 + ":" + b64("on the primary")}));

    auto input = x11::XlibBackend::open(server_->display().c_str());
    ASSERT_TRUE(input);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 100, 50);
    XSync(display_, False);
    const auto at = input->pointer(); // on the left monitor
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, -540);
    EXPECT_EQ(at->y, 50);
}

TEST(KovitServerGone, AnswersWithEmptyValuesAndExitsAtEndOfInput) {
    std::string why;
    auto server = tavrin::testing::XServer::start("640x480x24", why);
    if (!server) {
        GTEST_SKIP() << "no X server: " << why;
    }
    auto env = tavrin::testing::environmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + server->display());
    auto kovit = AgentProcess::start({KOVIT_PATH, "k:40:4096", "--watch-select"}, env);
    ASSERT_TRUE(kovit);
    EXPECT_EQ(kovit->readLine(kWait), "registered:k");
    EXPECT_EQ(kovit->readLine(kWait), "trusted:true");
    EXPECT_EQ(kovit->readLine(kWait), "ready");

    // The server goes away in the middle of a hold, whose key-up and repeat restore then fail.
    kovit->send("hold 0 0 500");
    std::this_thread::sleep_for(100ms);
    server.reset();
    EXPECT_EQ(kovit->readLine(kWait), "pressed");
    for (const auto& [command, reply] : std::vector<std::pair<std::string, std::string>>{
             {"front", "front:0:"},
             {"waitmods 100", "mods:0"},
             {"press 36 0", "pressed"},
             {"selected", "selected::"},
             {"activate 1", "front:0:" + b64("0")},
             {"nudge", "pressed"},
         }) {
        kovit->send(command);
        EXPECT_EQ(kovit->readLine(kWait), reply) << command;
    }
    kovit->closeInput();
    EXPECT_EQ(kovit->wait(kWait), 0);
}

TEST(KovitServerGone, InTheMiddleOfSelectionReadingsTheAgentStillAnswersAndExits) {
    std::string why;
    auto server = tavrin::testing::XServer::start("640x480x24", why);
    if (!server) {
        GTEST_SKIP() << "no X server: " << why;
    }
    // An owner that never answers keeps the agent inside its readings; its connection is left
    // open and untouched, as the server takes it down.
    Display* owner = XOpenDisplay(server->display().c_str());
    ASSERT_NE(owner, nullptr);
    const Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 300, 200, 0, 0, 0);
    const long pid = 4000009;
    XChangeProperty(owner, w, XInternAtom(owner, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(owner, w);
    XSync(owner, False);
    XSetInputFocus(owner, w, RevertToParent, CurrentTime);
    XSetSelectionOwner(owner, XA_PRIMARY, w, CurrentTime);
    XSync(owner, False);

    auto env = tavrin::testing::environmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + server->display());
    auto kovit = AgentProcess::start({KOVIT_PATH, "--watch-select"}, env);
    ASSERT_TRUE(kovit);
    while (auto line = kovit->readLine(kWait)) {
        if (*line == "ready") {
            break;
        }
    }
    // A drag that the owner answers by claiming PRIMARY starts a selection report, whose
    // reading waits on the owner; "selected" then waits for that reading, and the server goes
    // away under both.
    auto input = x11::XlibBackend::open(server->display().c_str());
    ASSERT_TRUE(input);
    input->postMouse(MouseEventType::LeftDown, {20, 20}, 0);
    input->postMouse(MouseEventType::LeftUp, {120, 90}, 0);
    XSetSelectionOwner(owner, XA_PRIMARY, w, CurrentTime);
    XSync(owner, False);
    EXPECT_EQ(kovit->readLine(kWait), "mousedown");
    std::this_thread::sleep_for(250ms);
    kovit->send("selected");
    std::this_thread::sleep_for(100ms);
    input.reset();
    server.reset();
    EXPECT_EQ(kovit->readLine(kWait), "selected::");
    kovit->send("front");
    EXPECT_EQ(kovit->readLine(kWait), "front:0:");
    kovit->closeInput();
    EXPECT_EQ(kovit->wait(kWait), 0);
}

} // namespace
} // namespace tavrin::agent
