#include "panel/float_panel.h"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include "common/testing/x_server.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::panel {
namespace {

using Clock = std::chrono::steady_clock;
// An upper bound for slow machines, not a delay: both wait helpers return as soon as their
// condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

// Takes ownership of a reply or error that xcb allocated with malloc, hence free as the deleter. A
// null reply, which xcb returns on failure, gives an empty pointer that callers test before use.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
    return {reply, &std::free};
}

// One pixel split into channels of 0 to 255, as stored in the window, with no blending against
// what lies behind.
struct Pixel {
    std::uint32_t a, r, g, b;
};

// Every test gets its own Xvfb: a 2560×1024 screen, which some tests split into two RandR
// monitors of 1280×1024, the left one primary.
class FloatPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = tavrin::testing::XServer::start("2560x1024x24", why);
        if (!server_) {
            GTEST_SKIP() << why;
        }
        conn_ = xcb_connect(server_->display().c_str(), &screenNumber_);
        ASSERT_EQ(xcb_connection_has_error(conn_), 0);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < screenNumber_; ++i) {
            xcb_screen_next(&it);
        }
        screen_ = it.data;
        view_.model = {.cands = {"你好", "您好"}, .text = "Hello"};
        size_ = view_.measure();
    }

    void TearDown() override {
        // The panel holds the raw connection, so it is destroyed while that is still open; the
        // server stops last, once no client needs it.
        panel_.reset();
        if (conn_ != nullptr) {
            xcb_disconnect(conn_);
        }
        server_.reset();
    }

    // Creates the panel on the first call and returns the same one afterwards. The first call
    // therefore fixes when its window comes into being relative to the rest of a test's setup.
    FloatPanel& panel() {
        if (!panel_) {
            panel_ = std::make_unique<FloatPanel>(conn_, screenNumber_, view_, measurer_);
        }
        return *panel_;
    }

    // Interns `name`, creating the atom if the server lacks it, so a property can be set before
    // anyone else has used its name. XCB_NONE when the request fails.
    xcb_atom_t atom(const std::string& name) {
        auto reply = owned(xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // A round trip: the server handles one client's requests in order, so once this reply arrives
    // every earlier request on conn_ has been processed. The reply itself is of no interest.
    void sync() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    // Sent by hand: libxcb 1.15's xcb_randr_set_monitor() gets the request's length wrong and
    // the server drops the connection.
    void setMonitor(const char* name, std::int16_t x, std::uint16_t width, bool primary,
                    xcb_randr_output_t output) {
        // The request as it goes over the wire: fixed header, monitor description, then the output
        // list. The members follow each other without padding, so the whole struct can be sent as
        // one block.
        struct {
            xcb_randr_set_monitor_request_t request;
            xcb_randr_monitor_info_t info;
            xcb_randr_output_t outputs[1];
        } m{};

        m.request.window = screen_->root;
        m.info.name = atom(name);
        m.info.primary = primary ? 1 : 0;
        m.info.x = x;
        m.info.width = width;
        m.info.height = 1024;
        m.info.width_in_millimeters = 338;
        m.info.height_in_millimeters = 270;
        m.info.nOutput = output == XCB_NONE ? 0 : 1;
        m.outputs[0] = output;
        // xcb_send_request() needs two spare entries in front of the vector it is given for its
        // own use, so the data sits at index 2 and `parts + 2` is passed.
        iovec parts[3];
        parts[2].iov_base = &m;
        // Without an output the trailing list is left off, so the bytes sent agree with nOutput:
        // 36 bytes with one output, 32 with none.
        parts[2].iov_len = sizeof m - (output == XCB_NONE ? sizeof m.outputs : 0);
        xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        // Checked, so that an X error is kept for xcb_request_check() below, which also waits for
        // the server to process the request, instead of landing in the event queue.
        const xcb_void_cookie_t cookie{
            xcb_send_request(conn_, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
        auto error = owned(xcb_request_check(conn_, cookie));
        ASSERT_FALSE(error) << "SetMonitor: X error " << int(error->error_code);
        ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    }

    void twoMonitors() {
        auto res = owned(xcb_randr_get_screen_resources_current_reply(
            conn_, xcb_randr_get_screen_resources_current(conn_, screen_->root), nullptr));
        ASSERT_TRUE(res);
        ASSERT_GT(xcb_randr_get_screen_resources_current_outputs_length(res.get()), 0);
        // Giving the left monitor the screen's only output retires the automatic monitor that
        // spans the whole screen.
        setMonitor("Left", 0, 1280, true,
                   xcb_randr_get_screen_resources_current_outputs(res.get())[0]);
        setMonitor("Right", 1280, 1280, false, XCB_NONE);
        auto monitors = owned(xcb_randr_get_monitors_reply(
            conn_, xcb_randr_get_monitors(conn_, screen_->root, 1), nullptr));
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->nMonitors, 2u);
    }

    // Replaces a root window property with 32-bit cardinals, as a window manager would publish
    // them. The sync() makes the value visible to requests that follow, on any connection.
    void setCardinals(const char* property, const std::vector<std::uint32_t>& values) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, screen_->root, atom(property),
                            XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(values.size()),
                            values.data());
        sync();
    }

    // Creates an unmapped window without a border; the caller maps it if it should appear. With
    // `overrideRedirect` false, a running window manager may frame and move it.
    xcb_window_t createWindow(const Rect& r, bool overrideRedirect, std::uint32_t events) {
        const xcb_window_t w = xcb_generate_id(conn_);
        // The values must follow the order of the mask bits, lowest first: background pixel,
        // override-redirect, event mask.
        const std::uint32_t values[] = {screen_->white_pixel, overrideRedirect ? 1u : 0u, events};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root,
                          static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                          static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        return w;
    }

    // The window's rectangle in root coordinates, from the server. The position comes from
    // translating the window's origin, since the geometry reply gives it relative to the parent,
    // which may be a window manager's frame. An empty rectangle when either request fails.
    Rect geometry(xcb_window_t w) {
        auto g = owned(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr));
        auto t = owned(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, w, screen_->root, 0, 0), nullptr));
        if (!g || !t) {
            return {};
        }
        return {static_cast<double>(t->dst_x), static_cast<double>(t->dst_y),
                static_cast<double>(g->width), static_cast<double>(g->height)};
    }

    // Viewable is stricter than mapped: every ancestor has to be mapped too.
    bool isViewable(xcb_window_t w) {
        auto a = owned(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    xcb_window_t focus() {
        auto f = owned(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        return f ? f->focus : XCB_NONE;
    }

    // The topmost child of the root window.
    xcb_window_t topmost() {
        auto tree =
            owned(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen_->root), nullptr));
        const int n = tree ? xcb_query_tree_children_length(tree.get()) : 0;
        // The server lists children from bottom to top, so the last one is the highest.
        return n > 0 ? xcb_query_tree_children(tree.get())[n - 1] : XCB_NONE;
    }

    // Reads back a 1×1 image with all planes at a position inside the window. All channels are
    // zero when the read fails.
    Pixel pixel(xcb_window_t w, int x, int y) {
        auto image = owned(xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), 1, 1, ~0u),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 4) {
            return {};
        }
        std::uint32_t v = 0;
        std::memcpy(&v, xcb_get_image_data(image.get()), 4);
        // Alpha sits in the top byte, then red, green and blue: 0xff0066cc gives a 255, r 0, g
        // 102, b 204.
        return {v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff};
    }

    // Sends a client message to the root window with the event masks a window manager listens on,
    // which is how other clients ask it to act on `window`. At most five values fit; those not
    // given stay zero.
    void sendToWindowManager(xcb_window_t window, xcb_atom_t type,
                             std::initializer_list<std::uint32_t> data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        std::copy(data.begin(), data.end(), message.data.data32);
        xcb_send_event(conn_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(conn_);
    }

    bool waitUntil(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + kDeadline;
        while (Clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One last check, in case the condition came true during the final sleep.
        return condition();
    }

    // The first event that `match` accepts; the others are dropped.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>
    waitForEvent(const std::function<bool(const xcb_generic_event_t*)>& match) {
        const auto deadline = Clock::now() + kDeadline;
        while (Clock::now() < deadline) {
            // Empties xcb's queue before sleeping: events already read from the socket would not
            // wake poll(). The 50 ms limit lets the deadline be checked again even when nothing
            // arrives.
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                if (match(e)) {
                    return {e, &std::free};
                }
                std::free(e);
            }
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&p, 1, 50);
        }
        return {nullptr, &std::free};
    }

    std::unique_ptr<tavrin::testing::XServer> server_;
    xcb_connection_t* conn_ = nullptr;
    int screenNumber_ = 0;
    xcb_screen_t* screen_ = nullptr;
    // The order of these members matters: view_ is built from measurer_, and panel_ refers to
    // both, so it comes last and is destroyed first.
    const PangoMeasurer measurer_;
    PanelView view_{measurer_};
    Size size_;
    std::unique_ptr<FloatPanel> panel_;
};

// The wanted positions follow from a panel 6 left of the caret and 4 below it: a caret at 100, 100
// of height 18 gives 94, 118 + 4 = 122. Near an edge x is held on the monitor: 1282 - 6 = 1276
// would cross onto the left one, so 1280 is expected.
TEST_F(FloatPanelTest, PlacesAtTheCaretOnItsMonitor) {
    twoMonitors();
    const double w = size_.width, h = size_.height;

    const struct {
        const char* name;
        Rect caret;
        Point want;
    } kCases[] = {
        {"below the caret", {100, 100, 2, 18}, {94, 122}},
        {"above the caret at the bottom", {100, 1000, 2, 18}, {94, 1000 - 4 - h}},
        {"20 from the left monitor's right edge", {1260, 300, 2, 18}, {1280 - w, 322}},
        {"second monitor, right edge", {2540, 300, 2, 18}, {2560 - w, 322}},
        {"second monitor, left edge", {1282, 300, 2, 18}, {1280, 322}},
        {"outside every monitor: the primary", {3000, 300, 2, 18}, {1280 - w, 322}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        panel().place(size_, c.caret);
        const Rect want{c.want.x, c.want.y, w, h};
        EXPECT_EQ(panel().frame(), want);
        // The server only knows whole pixels, so this exact comparison relies on the measured size
        // being whole as well.
        EXPECT_EQ(geometry(panel().window()), want);
        EXPECT_TRUE(isViewable(panel().window()));
    }
    panel().hide();
    EXPECT_FALSE(panel().isShown());
    EXPECT_FALSE(isViewable(panel().window()));
}

TEST_F(FloatPanelTest, KeepsOutOfTheWorkAreasReservedEdges) {
    // Room below on the bare screen (10 to spare), none above a 40-pixel dock.
    const Rect caret{100, 1024 - 10 - size_.height - 4 - 18, 2, 18};
    panel().place(size_, caret);
    EXPECT_EQ(panel().frame().y, caret.maxY() + 4);

    // Desktop 1 is current; its work area leaves the dock at the bottom.
    setCardinals("_NET_CURRENT_DESKTOP", {1});
    // Four numbers for each desktop: the first group is desktop 0 with the full height, the second
    // desktop 1 with 40 pixels less. Picking the wrong group would leave the panel below the
    // caret.
    setCardinals("_NET_WORKAREA", {0, 0, 2560, 1024, 0, 0, 2560, 984});
    ASSERT_EQ(panel().screens().size(), 1u);
    EXPECT_EQ(panel().screens()[0].visible, (Rect{0, 0, 2560, 984}));
    panel().place(size_, caret);
    EXPECT_EQ(panel().frame().y, caret.y - 4 - size_.height);
}

TEST_F(FloatPanelTest, ClicksFallThroughToTheWindowBelow) {
    panel().place(size_, {100, 100, 2, 18});
    // Another window comes up over the panel; the next keystroke's place() raises it again.
    const xcb_window_t below = createWindow({50, 50, 600, 300}, true, XCB_EVENT_MASK_BUTTON_PRESS);
    xcb_map_window(conn_, below);
    sync();
    ASSERT_EQ(topmost(), below);
    panel().place(size_, {100, 100, 2, 18});
    sync();
    ASSERT_EQ(topmost(), panel().window());

    const Rect f = panel().frame();
    const auto x = static_cast<std::int16_t>(f.x + f.width / 2);
    const auto y = static_cast<std::int16_t>(f.y + f.height / 2);
    // Moves the pointer to an absolute root position, the centre of the panel; the button events
    // that follow carry no position and act wherever the pointer is.
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, x, y, 0);
    xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(conn_);

    const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
        // The mask strips the bit that marks events sent by another client, leaving the plain
        // event type.
        return (e->response_type & 0x7f) == XCB_BUTTON_PRESS &&
               reinterpret_cast<const xcb_button_press_event_t*>(e)->event == below;
    });
    ASSERT_TRUE(event) << "the click did not reach the window below the panel";
    const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event.get());
    // Event coordinates are relative to the receiving window, whose corner is at 50, 50 and which
    // has no border.
    EXPECT_EQ(press->event_x, x - 50);
    EXPECT_EQ(press->event_y, y - 50);
}

TEST_F(FloatPanelTest, NeverTakesTheFocusAndStaysOnTopOfManagedWindows) {
    // The application's window is up before the window manager starts, which adopts it: a map
    // request made while it is still starting could be lost.
    const xcb_window_t app = createWindow({200, 200, 600, 400}, false, 0);
    xcb_map_window(conn_, app);
    sync();
    std::string why;
    if (!server_->startWindowManager(why)) {
        GTEST_SKIP() << why;
    }
    // Managed once the window manager has framed it; then it is activated as a pager would.
    ASSERT_TRUE(waitUntil([&] {
        auto tree = owned(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, app), nullptr));
        return tree && tree->parent != screen_->root;
    }));
    // Asked again now and then, in case the first request came before it was listening.
    const xcb_atom_t activate = atom("_NET_ACTIVE_WINDOW");
    int polls = 0;
    ASSERT_TRUE(waitUntil([&] {
        // With 10 ms between polls, this repeats the request about once a second, starting with
        // the first poll.
        if (polls++ % 100 == 0) {
            sendToWindowManager(app, activate, {2, XCB_CURRENT_TIME, 0});
        }
        return focus() == app;
    })) << "the window manager gave no focus";

    panel().place(size_, {300, 300, 2, 18});
    // A round trip through the window manager: it handles requests in order, so once it has
    // answered this one it has also seen the panel appear.
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
    sendToWindowManager(app, state, {1, skipTaskbar, 0, 2}); // add, from a tool
    ASSERT_TRUE(waitUntil([&] {
        auto p = owned(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, app, state, XCB_ATOM_ATOM, 0, 16), nullptr));
        if (!p) {
            return false;
        }
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p.get()));
        // The length is in bytes and an atom takes four. A property not set yet has length 0, so
        // the search finds nothing and the wait goes on.
        const int n = xcb_get_property_value_length(p.get()) / 4;
        return std::find(atoms, atoms + n, skipTaskbar) != atoms + n;
    }));

    EXPECT_EQ(focus(), app);
    EXPECT_TRUE(isViewable(panel().window()));
    EXPECT_EQ(topmost(), panel().window());
    // Not managed: the window manager left it on the root, without a frame.
    auto tree =
        owned(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, panel().window()), nullptr));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->parent, screen_->root);
}

TEST_F(FloatPanelTest, TranslucentWithRoundedCornersOnlyUnderACompositor) {
    const Rect caret{100, 100, 2, 18};
    panel().place(size_, caret);
    EXPECT_FALSE(panel().isTranslucent());
    auto g =
        owned(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, panel().window()), nullptr));
    ASSERT_TRUE(g);
    // The window has an alpha channel even with no compositor; what changes between the placements
    // below is only how the background is painted.
    EXPECT_EQ(g->depth, 32);
    const int midY = static_cast<int>(size_.height / 2);
    // Opaque: nothing shows through the corners without a compositor to blend them.
    EXPECT_EQ(pixel(panel().window(), 0, 0).a, 255u);
    EXPECT_EQ(pixel(panel().window(), 3, midY).a, 255u);
    EXPECT_EQ(pixel(panel().window(), 3, midY).r, 246u);

    // A compositor announces itself by owning _NET_WM_CM_S<screen>.
    const xcb_window_t compositor = createWindow({0, 0, 1, 1}, true, 0);
    xcb_set_selection_owner(conn_, compositor, atom("_NET_WM_CM_S" + std::to_string(screenNumber_)),
                            XCB_CURRENT_TIME);
    panel().place(size_, caret);
    EXPECT_TRUE(panel().isTranslucent());
    EXPECT_EQ(pixel(panel().window(), 0, 0).a, 0u);
    // The material's alpha of 0.96 times 255 is 244.8, stored as 245.
    EXPECT_EQ(pixel(panel().window(), 3, midY).a, 245u); // 96 %

    // Destroying the window that owns a selection leaves the selection without an owner, and the
    // next place() has to notice that.
    xcb_destroy_window(conn_, compositor); // the compositor quits
    panel().place(size_, caret);
    EXPECT_FALSE(panel().isTranslucent());
    EXPECT_EQ(pixel(panel().window(), 0, 0).a, 255u);
}

TEST_F(FloatPanelTest, RedrawsOnPlaceAndExposureNotOnANewModel) {
    constexpr std::uint32_t kAccentBlue = 204;
    panel().place(size_, {100, 100, 2, 18});
    const TypingLayout before = view_.typingLayout(size_.width);
    const Rect h = *before.runs[0].highlight;
    // A point 2 pixels inside the left edge of the first candidate's highlight, at half its
    // height, where the accent shows while that candidate is highlighted.
    const int x = static_cast<int>(h.x) + 2, y = static_cast<int>(h.y + h.height / 2);
    EXPECT_EQ(pixel(panel().window(), x, y).b, kAccentBlue); // the accent

    // The panel refers to view_ rather than holding a copy, so the new model is there for the next
    // drawing, but nothing draws until place() or an exposure.
    view_.model.highlight = 1;
    sync();
    EXPECT_EQ(pixel(panel().window(), x, y).b, kAccentBlue); // not redrawn yet

    // Built by hand and passed straight to the panel, so the test does not depend on when the
    // server would send an exposure. The root's event must be refused, the panel's own accepted
    // and answered with a redraw.
    xcb_expose_event_t expose{};
    expose.response_type = XCB_EXPOSE;
    expose.window = screen_->root;
    EXPECT_FALSE(panel().handleEvent(reinterpret_cast<xcb_generic_event_t*>(&expose)));
    expose.window = panel().window();
    EXPECT_TRUE(panel().handleEvent(reinterpret_cast<xcb_generic_event_t*>(&expose)));
    EXPECT_NE(pixel(panel().window(), x, y).b, kAccentBlue);

    view_.model.highlight = 0;
    panel().place(size_, {100, 100, 2, 18});
    EXPECT_EQ(pixel(panel().window(), x, y).b, kAccentBlue);
}

} // namespace
} // namespace tavrin::panel
