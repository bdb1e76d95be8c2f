#pragma once

#include <memory>

#include <xcb/xcb.h>

#include "common/main_loop.h"
#include "common/scoped_handle.h"
#include "ime/panel_host.h"
#include "panel/chip_view.h"
#include "panel/float_panel.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::ime::fcitx5 {

/// The candidate panel and the hint chip as floating X11 windows on the display of `$DISPLAY`,
/// with their own connection, whose exposures the main loop delivers. Both are scaled by the
/// screen's Xft.dpi (the X resource database, followed as it changes), as toolkits scale their
/// text, and placed in device pixels, which are what clients report their carets in. Without a
/// display (or once the server is gone) nothing is shown and the pointer is at (0, 0). Main thread
/// only.
class X11PanelHost final : public PanelHost {
public:
    explicit X11PanelHost(MainLoop& loop);
    ~X11PanelHost() override;
    X11PanelHost(const X11PanelHost&) = delete;
    X11PanelHost& operator=(const X11PanelHost&) = delete;

    void showPanel(const panel::PanelModel& model, panel::Rect caret) override;
    void hidePanel() override;
    void showChip(const std::string& text, panel::Rect caret) override;
    void hideChip() override;
    panel::Point pointer() const override;

    /// Moves the shown candidate panel to `caret` without redrawing it: the client reported its
    /// caret after the panel was placed.
    void followCaret(panel::Rect caret);

    /// The composition of a client that cannot show it itself, drawn on a line of the panel from
    /// the next showPanel() on; empty for none. Kept without a display too.
    void setComposition(const std::string& text) { composition_ = text; }

    /// The model of the last showPanel(), composition included, for tests.
    const panel::PanelModel& shownModel() const { return shown_; }

    bool isMouseButtonDown() const override;

    /// Device pixels per point of both windows.
    double scale() const { return windows_ ? windows_->panel.scale() : 1; }

    /// The panel window, for tests and screenshots; null without a display.
    const panel::FloatPanel* panelWindow() const { return windows_ ? &windows_->panel : nullptr; }

    const panel::FloatPanel* chipWindow() const { return windows_ ? &windows_->chip : nullptr; }

private:
    struct FreeReply {
        void operator()(void* reply) const;
    };

    bool connected() const;
    std::unique_ptr<xcb_query_pointer_reply_t, FreeReply> queryPointer() const;
    void drain();
    void readScale();

    // Fonts are loaded only when there is a display to draw on.
    struct Windows {
        Windows(xcb_connection_t* conn, int screenNumber)
            : panel(conn, screenNumber, panelView, measurer),
              chip(conn, screenNumber, chipView, measurer) {}

        panel::PangoMeasurer measurer;
        panel::PanelView panelView{measurer};
        panel::ChipView chipView{measurer};
        panel::FloatPanel panel;
        panel::FloatPanel chip;
    };

    std::string composition_;
    panel::PanelModel shown_;
    xcb_connection_t* conn_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t resourceRoot_ = XCB_NONE; ///< where the resource database is kept
    xcb_atom_t resourceManager_ = XCB_NONE;
    std::unique_ptr<Windows> windows_;
    ScopedHandle events_;
};

} // namespace tavrin::ime::fcitx5
