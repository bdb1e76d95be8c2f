/*
 * Shows a view in a small X11 window near the text caret, without taking pointer input where the
 * server supports input shapes. place() sizes, positions, maps and paints the window, follow()
 * only moves it, hide() unmaps it, and handleEvent() repaints it after an exposure. Painting goes
 * through redraw(), which draws into the client-side image_, and upload(), which copies that image
 * to the server. frame_ holds the window's place in device pixels, while the view is laid out in
 * points; scale_ converts between them. When the constructor stops early there is no window, and
 * the methods test window_ or shown_ before using it.
 */
#include "panel/float_panel.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/randr.h>
#include <xcb/shape.h>

#include "panel/cairo_painter.h"
#include "panel/window_background.h"

namespace tavrin::panel {
namespace {

// Owns a reply that XCB allocated with malloc and frees it at the end of the scope. It is null
// when the request failed, so it has to be tested before its fields are read.
template <typename T>
struct Reply {
    T* reply = nullptr;

    explicit Reply(T* r) : reply(r) {}

    ~Reply() { std::free(reply); }

    // A copy would free the same reply twice.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    T* operator->() const { return reply; }

    explicit operator bool() const { return reply != nullptr; }
};

xcb_screen_t* screenOf(xcb_connection_t* conn, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    xcb_screen_t* first = it.data;
    // XCB lists can only be walked in order. A number that matches no screen falls back to the
    // first one.
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == number) {
            return it.data;
        }
    }
    return first;
}

// A 32-bit TrueColor visual whose top byte is alpha, for windows a compositor blends.
xcb_visualtype_t* argbVisual(xcb_screen_t* screen) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0;
         xcb_depth_next(&d)) {
        if (d.data->depth != 32) {
            continue;
        }
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
             xcb_visualtype_next(&v)) {
            const xcb_visualtype_t* t = v.data;
            // These masks leave the top byte free for alpha and match the layout of Cairo's
            // ARGB32, so upload() can send the pixels without rearranging channels.
            if (t->_class == XCB_VISUAL_CLASS_TRUE_COLOR && t->red_mask == 0xff0000 &&
                t->green_mask == 0x00ff00 && t->blue_mask == 0x0000ff) {
                return v.data;
            }
        }
    }
    return nullptr;
}

// Sends every request before waiting for the first reply, which costs one round trip instead of
// one per name. The result has one entry per name in the same order, with XCB_NONE for a failed
// one, so callers can index it by position.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* conn, const std::vector<std::string>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const std::string& name : names) {
        cookies.push_back(
            xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
    }
    std::vector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t& cookie : cookies) {
        Reply reply(xcb_intern_atom_reply(conn, cookie, nullptr));
        atoms.push_back(reply ? reply->atom : XCB_NONE);
    }
    return atoms;
}

// length counts units of format bits, not bytes: one atom is format 32 and length 1. A property
// whose atom could not be interned is skipped.
void setProperty(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 std::uint8_t format, std::uint32_t length, const void* data) {
    if (property != XCB_NONE) {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, property, type, format, length,
                            data);
    }
}

// The CARDINAL values of a root property, empty when it is missing.
std::vector<std::uint32_t> cardinals(xcb_connection_t* conn, xcb_get_property_cookie_t cookie) {
    Reply reply(xcb_get_property_reply(conn, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32) {
        return {};
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
    // The length is in bytes, so a 16-byte value holds four numbers.
    const int n = xcb_get_property_value_length(reply.reply) / 4;
    // Copies the values out, as they lie inside the reply that is freed on return.
    return {data, data + n};
}

} // namespace

void FloatPanel::SurfaceDestroy::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

// Creates the window but leaves it unmapped until place() is called. The connection is borrowed:
// the destructor frees what was created here and leaves the connection open.
FloatPanel::FloatPanel(xcb_connection_t* conn, int screenNumber, const View& content,
                       const PangoMeasurer& measurer)
    : conn_(conn), content_(content), measurer_(measurer), screenNumber_(screenNumber) {
    if (xcb_connection_has_error(conn_) != 0) {
        return;
    }
    screen_ = screenOf(conn_, screenNumber);
    if (screen_ == nullptr) {
        return;
    }
    // The positions in this list are used as indexes below, so a new name belongs at the end.
    const std::vector<xcb_atom_t> atoms =
        internAtoms(conn_, {"_NET_WM_CM_S" + std::to_string(screenNumber), "_NET_WORKAREA",
                            "_NET_CURRENT_DESKTOP", "_NET_WM_WINDOW_TYPE",
                            "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_NAME", "UTF8_STRING"});
    cmSelection_ = atoms[0];
    workArea_ = atoms[1];
    currentDesktop_ = atoms[2];

    // XCB keeps this extension data in its own cache; it must not be freed, hence no Reply around
    // it.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (randr != nullptr && randr->present) {
        Reply version(
            xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
        // The monitor list request came with RandR 1.5, so 1.4 is refused and 1.6 or 2.0 accepted.
        // Without it screens() treats the whole root window as one monitor.
        randrMonitors_ = version && (version->major_version > 1 ||
                                     (version->major_version == 1 && version->minor_version >= 5));
    }

    xcb_visualtype_t* visual = argbVisual(screen_);
    argb_ = visual != nullptr;
    // Depth and visual have to belong together, so both come from the ARGB visual or both from the
    // root window.
    depth_ = argb_ ? 32 : screen_->root_depth;
    const xcb_visualid_t visualId = argb_ ? visual->visual_id : screen_->root_visual;
    window_ = xcb_generate_id(conn_);
    xcb_create_window_value_list_t values{};
    values.background_pixmap = XCB_BACK_PIXMAP_NONE; // no flash of a background before a redraw
    values.border_pixel = 0; // a window of another depth than its parent needs its own border
    values.override_redirect = 1;
    values.save_under = 1;
    values.event_mask = XCB_EVENT_MASK_EXPOSURE;
    std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                         XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK;
    if (argb_) {
        // A window cannot inherit its parent's colormap when their visuals differ; the server
        // would reject the creation.
        colormap_ = xcb_generate_id(conn_);
        xcb_create_colormap(conn_, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visualId);
        values.colormap = colormap_;
        mask |= XCB_CW_COLORMAP;
    }
    // The size here is provisional, since X refuses a zero one; place() sets the real geometry
    // before mapping.
    xcb_create_window_aux(conn_, depth_, window_, screen_->root, 0, 0, 300, 60, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visualId, mask, &values);

    // Click-through: an empty input shape lets every pointer event fall to the window below.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(conn_, &xcb_shape_id);
    if (shape != nullptr && shape->present) {
        xcb_shape_rectangles(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                             XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0, nullptr);
    }

    // Compositors give popup menus their shadow and leave them unanimated.
    setProperty(conn_, window_, atoms[3], XCB_ATOM_ATOM, 32, 1, &atoms[4]);
    static constexpr char kName[] = "Tavrin";
    // The text length leaves out the final NUL.
    setProperty(conn_, window_, atoms[5], atoms[6], 8, sizeof kName - 1, kName);
    static constexpr char kClass[] = "tavrin\0Tavrin";
    // WM_CLASS is two strings, each ended by a NUL, so here the full array size of 14 bytes is
    // right.
    setProperty(conn_, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);

    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, window_, 0, nullptr);
    xcb_flush(conn_);
}

FloatPanel::~FloatPanel() {
    if (window_ == XCB_NONE) {
        return;
    }
    xcb_free_gc(conn_, gc_);
    xcb_destroy_window(conn_, window_);
    // There is a colormap only when the ARGB visual was found. It goes after the window that uses
    // it.
    if (colormap_ != XCB_NONE) {
        xcb_free_colormap(conn_, colormap_);
    }
    xcb_flush(conn_);
}

// A running compositor owns the selection named for its screen, such as _NET_WM_CM_S0. The server
// is asked on each call, so a compositor that starts or stops later is noticed at the next
// place().
bool FloatPanel::compositorRuns() const {
    if (cmSelection_ == XCB_NONE) {
        return false;
    }
    Reply owner(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, cmSelection_),
                                              nullptr));
    return owner && owner->owner != XCB_NONE;
}

// Lists the monitors with the part of each that panels may cover. While the window exists the list
// has at least one entry, because the root window stands in when no monitor is reported.
std::vector<Screen> FloatPanel::screens() const {
    if (window_ == XCB_NONE) {
        return {};
    }
    // All requests first, then all replies: one round trip.
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    if (randrMonitors_) {
        monitorsCookie = xcb_randr_get_monitors(conn_, screen_->root, 1);
    }
    const xcb_get_property_cookie_t desktopCookie =
        xcb_get_property(conn_, 0, screen_->root, currentDesktop_, XCB_ATOM_CARDINAL, 0, 1);
    // The limit is in 32-bit units: four numbers for each of up to 64 desktops.
    const xcb_get_property_cookie_t areaCookie =
        xcb_get_property(conn_, 0, screen_->root, workArea_, XCB_ATOM_CARDINAL, 0, 4 * 64);

    std::vector<Screen> screens;
    if (randrMonitors_) {
        Reply reply(xcb_randr_get_monitors_reply(conn_, monitorsCookie, nullptr));
        if (reply) {
            for (xcb_randr_monitor_info_iterator_t it =
                     xcb_randr_get_monitors_monitors_iterator(reply.reply);
                 it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                const Rect frame{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                                 static_cast<double>(it.data->width),
                                 static_cast<double>(it.data->height)};
                if (!frame.isEmpty()) {
                    screens.push_back({frame, frame, it.data->primary != 0});
                }
            }
        }
    }
    if (screens.empty()) {
        const Rect root{0, 0, static_cast<double>(screen_->width_in_pixels),
                        static_cast<double>(screen_->height_in_pixels)};
        screens.push_back({root, root, true});
    }

    const std::vector<std::uint32_t> desktop = cardinals(conn_, desktopCookie);
    const std::vector<std::uint32_t> area = cardinals(conn_, areaCookie);
    // The work area list holds x, y, width and height per desktop, so desktop 2 needs values 8 to
    // 11. When the list is too short for the current desktop, the first rectangle is used.
    std::size_t index = desktop.empty() ? 0 : desktop[0];
    if (4 * index + 4 > area.size()) {
        index = 0;
    }
    if (area.size() >= 4) {
        // The work area is one rectangle for the whole desktop: each monitor keeps its part of it.
        const Rect work{static_cast<double>(static_cast<std::int32_t>(area[4 * index])),
                        static_cast<double>(static_cast<std::int32_t>(area[4 * index + 1])),
                        static_cast<double>(area[4 * index + 2]),
                        static_cast<double>(area[4 * index + 3])};
        for (Screen& s : screens) {
            // With a 1920 by 1080 monitor at the origin and a work area starting at y 32, the
            // visible part starts at 32. A monitor that lies wholly outside the work area keeps
            // its full frame.
            const Rect visible = s.frame.intersection(work);
            if (!visible.isEmpty()) {
                s.visible = visible;
            }
        }
    }
    return screens;
}

// Takes the content size in points. Safe to repeat while shown: the window is reconfigured, raised
// and painted again, but mapped only once.
void FloatPanel::place(Size size, const Rect& caret) {
    if (window_ == XCB_NONE || xcb_connection_has_error(conn_) != 0) {
        return;
    }
    // X has no empty windows; a panel is never wider than a 16-bit coordinate.
    const double w = std::clamp(std::ceil(size.width * scale_), 1.0, 32767.0);
    const double h = std::clamp(std::ceil(size.height * scale_), 1.0, 32767.0);
    // Has to be settled before redraw(), which passes it to the background. Without a compositor
    // nothing would blend the alpha.
    translucent_ = argb_ && compositorRuns();
    const Point at = placePanel({w, h}, caret, screens(), scale_);
    frame_ = {std::round(at.x), std::round(at.y), w, h};

    // Coordinates can be negative on a monitor left of or above the origin. Going through a signed
    // integer keeps their bit pattern, whereas converting a negative double straight to unsigned
    // is undefined.
    const std::int32_t x = static_cast<std::int32_t>(frame_.x);
    const std::int32_t y = static_cast<std::int32_t>(frame_.y);
    // The server reads the values in the order of the mask bits, from X up to the stack mode, so
    // the array has to keep that order.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                    static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                    XCB_STACK_MODE_ABOVE};
    xcb_configure_window(conn_, window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    if (!shown_) {
        // Override-redirect: mapped at once, with no window manager in between, so the drawing
        // that follows lands on a viewable window.
        xcb_map_window(conn_, window_);
        shown_ = true;
    }
    // Needs shown_ to be set already. Its upload() also flushes the configure and map requests
    // queued above.
    redraw();
}

// Moves the shown window to a new caret position and keeps its size and pixels, so nothing is
// drawn here. If the rounded position is unchanged, no configure request is sent.
void FloatPanel::follow(const Rect& caret) {
    if (window_ == XCB_NONE || !shown_ || xcb_connection_has_error(conn_) != 0) {
        return;
    }
    const Point at = placePanel({frame_.width, frame_.height}, caret, screens(), scale_);
    const Rect frame{std::round(at.x), std::round(at.y), frame_.width, frame_.height};
    if (frame == frame_) {
        return;
    }
    frame_ = frame;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(static_cast<std::int32_t>(frame.x)),
                                    static_cast<std::uint32_t>(static_cast<std::int32_t>(frame.y)),
                                    XCB_STACK_MODE_ABOVE};
    xcb_configure_window(conn_, window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    // No upload() follows here, so the move has to be flushed explicitly.
    xcb_flush(conn_);
}

// Keeps image_, so showing the panel again at the same size reuses the surface.
void FloatPanel::hide() {
    if (window_ == XCB_NONE || !shown_) {
        return;
    }
    xcb_unmap_window(conn_, window_);
    shown_ = false;
    xcb_flush(conn_);
}

void FloatPanel::redraw() {
    if (!shown_) {
        return;
    }
    const int w = static_cast<int>(frame_.width), h = static_cast<int>(frame_.height);
    if (!image_ || cairo_image_surface_get_width(image_.get()) != w ||
        cairo_image_surface_get_height(image_.get()) != h) {
        image_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    }
    cairo_t* cr = cairo_create(image_.get());
    // The surface may still hold the previous drawing, and translucent colours painted over it
    // would build up. Clearing first makes each drawing start from fully transparent pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Laid out in points, drawn in device pixels: unhinted metrics scale exactly.
    cairo_scale(cr, scale_, scale_);
    {
        CairoPainter painter(cr, measurer_);
        // Undoes the scaling for the view: a frame of 300 by 60 pixels at scale 2 is drawn as 150
        // by 30 points.
        const Size points{frame_.width / scale_, frame_.height / scale_};
        paintWindowBackground(painter, points, translucent_);
        content_.draw(painter, points);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image_.get());
    upload();
}

void FloatPanel::upload() {
    // The image is drawn whole and sent in strips that each fit one request; the server never
    // shows a half-drawn panel because nothing is drawn into the window itself.
    const int w = cairo_image_surface_get_width(image_.get());
    const int h = cairo_image_surface_get_height(image_.get());
    const int stride = cairo_image_surface_get_stride(image_.get());
    unsigned char* data = cairo_image_surface_get_data(image_.get());
    // A surface that Cairo could not create has no pixel data.
    if (data == nullptr || w <= 0 || h <= 0) {
        return;
    }
    // Cairo stores each pixel as a 32-bit word in this machine's byte order, so the bytes are
    // reversed only when the server's order differs.
    const bool swap = (xcb_get_setup(conn_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) !=
                      (std::endian::native == std::endian::little);
    // XCB gives the maximum request length in units of four bytes.
    const std::size_t maxBytes =
        static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4;
    // The 64 bytes leave room for the request's header. With a limit of 262140 bytes and a stride
    // of 1200, 218 rows fit, so a panel 400 rows high goes in strips of 218 and 182. At least one
    // row per strip keeps the loop advancing.
    const int rowsPerStrip =
        std::max(1, static_cast<int>((maxBytes - 64) / static_cast<std::size_t>(stride)));
    std::vector<std::uint32_t> swapped;
    for (int top = 0; top < h; top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, h - top);
        const unsigned char* strip = data + static_cast<std::ptrdiff_t>(top) * stride;
        const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride);
        if (swap) {
            // The swap works on a copy, which leaves image_ in the byte order Cairo expects.
            swapped.resize(bytes / 4);
            std::memcpy(swapped.data(), strip, bytes);
            for (std::uint32_t& px : swapped) {
                px = __builtin_bswap32(px);
            }
            strip = reinterpret_cast<const unsigned char*>(swapped.data());
        }
        // Each strip lands at its own top row. Depth has to equal the window's, or the server
        // rejects the image.
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0,
                      depth_, static_cast<std::uint32_t>(bytes), strip);
    }
    xcb_flush(conn_);
}

// Returns true for an exposure of this window, even one that needs no drawing yet, and false for
// other events so the caller can pass them on. The event is not freed here.
bool FloatPanel::handleEvent(const xcb_generic_event_t* event) {
    // The top bit marks events sent by another client and is masked off before comparing the type.
    if (event == nullptr || (event->response_type & 0x7f) != XCB_EXPOSE) {
        return false;
    }
    const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
    if (expose->window != window_) {
        return false;
    }
    // Exposures come in a series; the last one (count 0) redraws the whole window once.
    if (expose->count == 0) {
        // Does nothing if the panel was hidden before the exposure was handled.
        redraw();
    }
    return true;
}

} // namespace tavrin::panel
