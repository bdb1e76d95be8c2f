#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "panel/geometry.h"
#include "panel/painter.h"
#include "panel/pango_measurer.h"
#include "panel/placement.h"

using cairo_surface_t = struct _cairo_surface;

namespace tavrin::panel {

/// A floating window next to the text caret for the candidate panel or the hint chip: an
/// override-redirect window (the window manager neither decorates, moves nor focuses it) that
/// ignores the pointer (an empty input shape: clicks reach the window below), never takes the
/// input focus, and is raised above the other windows each time it is placed. When a compositor
/// runs, its background is translucent with rounded corners; otherwise it is opaque. Hidden until
/// the first place(). Main thread only; a broken connection makes every call a no-op.
class FloatPanel {
public:
    /// Creates the hidden window on screen `screenNumber` of `conn` to show `content`. The
    /// connection, the content and the measurer must outlive the panel.
    FloatPanel(xcb_connection_t* conn, int screenNumber, const View& content,
               const PangoMeasurer& measurer);
    ~FloatPanel();
    FloatPanel(const FloatPanel&) = delete;
    FloatPanel& operator=(const FloatPanel&) = delete;

    /// Sizes the window to `size` (points), puts it at the caret rectangle `caret` (root
    /// coordinates in device pixels, top left origin) by the rule of placePanel() on the RandR
    /// monitors and the desktop's work area, shows and raises it and redraws the content.
    void place(Size size, const Rect& caret);

    /// Device pixels per point from the next place() on (1 at first): the window and its content
    /// are that much larger.
    void setScale(double scale) { scale_ = scale; }

    double scale() const { return scale_; }

    /// Moves a shown window, at its size and with its content, to the caret rectangle `caret` by
    /// the rule of place(); nothing when it is hidden or already there. No redraw.
    void follow(const Rect& caret);

    /// Hides the window; it keeps its content for the next place().
    void hide();

    /// Redraws the content at the current size when the window is shown.
    void redraw();

    /// Handles `event` when it concerns this window (an exposure) and returns true; false for
    /// every other event, which the caller passes on.
    bool handleEvent(const xcb_generic_event_t* event);

    bool isShown() const { return shown_; }

    /// The frame of the last place(), in root coordinates (device pixels).
    Rect frame() const { return frame_; }

    /// True when the last place() found a compositor and an ARGB visual: translucent, rounded.
    bool isTranslucent() const { return translucent_; }

    xcb_window_t window() const { return window_; }

    /// The monitors with their visible frames, as place() sees them now: the RandR monitors
    /// (the root window's size without RandR 1.5), each cut to the work area when one is set.
    std::vector<Screen> screens() const;

private:
    bool compositorRuns() const;
    void upload();

    xcb_connection_t* conn_;
    xcb_screen_t* screen_ = nullptr;
    const View& content_;
    const PangoMeasurer& measurer_;
    int screenNumber_ = 0;
    xcb_window_t window_ = XCB_NONE;
    xcb_colormap_t colormap_ = XCB_NONE;
    xcb_gcontext_t gc_ = XCB_NONE;
    std::uint8_t depth_ = 0;
    bool argb_ = false;
    bool randrMonitors_ = false;
    xcb_atom_t cmSelection_ = XCB_NONE;
    xcb_atom_t workArea_ = XCB_NONE;
    xcb_atom_t currentDesktop_ = XCB_NONE;
    bool shown_ = false;
    bool translucent_ = false;
    double scale_ = 1;
    Rect frame_;

    struct SurfaceDestroy {
        void operator()(cairo_surface_t* surface) const;
    };

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> image_;
};

} // namespace tavrin::panel
