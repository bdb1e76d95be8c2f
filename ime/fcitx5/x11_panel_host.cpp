#include "ime/fcitx5/x11_panel_host.h"

#include <cstdlib>

namespace tavrin::ime::fcitx5 {

void X11PanelHost::FreeReply::operator()(void* reply) const {
    std::free(reply);
}

X11PanelHost::X11PanelHost(MainLoop& loop) {
    if (!std::getenv("DISPLAY"))
        return;
    conn_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(conn_))
        return;
    windows_ = std::make_unique<Windows>(conn_, screenNumber_);
    xcb_flush(conn_);
    events_ = loop.watch(xcb_get_file_descriptor(conn_), kIoRead, [this](unsigned) { drain(); });
}

X11PanelHost::~X11PanelHost() {
    events_.reset();
    windows_.reset();
    if (conn_)
        xcb_disconnect(conn_);
}

bool X11PanelHost::connected() const {
    return conn_ && windows_ && !xcb_connection_has_error(conn_);
}

void X11PanelHost::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        if (!windows_->panel.handleEvent(event))
            windows_->chip.handleEvent(event);
        FreeReply()(event);
    }
    // A broken connection stays readable for ever: stop listening.
    if (xcb_connection_has_error(conn_))
        events_.reset();
}

void X11PanelHost::showPanel(const panel::PanelModel& model, panel::Rect caret) {
    if (!connected())
        return;
    windows_->panelView.model = model;
    windows_->panel.place(windows_->panelView.measure(), caret);
    xcb_flush(conn_);
}

void X11PanelHost::followCaret(panel::Rect caret) {
    if (!connected())
        return;
    windows_->panel.follow(caret);
}

void X11PanelHost::hidePanel() {
    if (!connected())
        return;
    windows_->panel.hide();
    xcb_flush(conn_);
}

void X11PanelHost::showChip(const std::string& text, panel::Rect caret) {
    if (!connected())
        return;
    windows_->chipView.text = text;
    windows_->chip.place(windows_->chipView.measure(), caret);
    xcb_flush(conn_);
}

void X11PanelHost::hideChip() {
    if (!connected())
        return;
    windows_->chip.hide();
    xcb_flush(conn_);
}

std::unique_ptr<xcb_query_pointer_reply_t, X11PanelHost::FreeReply>
X11PanelHost::queryPointer() const {
    if (!connected())
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber_ && it.rem > 1; ++i)
        xcb_screen_next(&it);
    return std::unique_ptr<xcb_query_pointer_reply_t, FreeReply>(
        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, it.data->root), nullptr));
}

panel::Point X11PanelHost::pointer() const {
    const auto reply = queryPointer();
    if (!reply)
        return {};
    return {static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

bool X11PanelHost::isMouseButtonDown() const {
    constexpr unsigned kButtons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                  XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    const auto reply = queryPointer();
    return reply && (reply->mask & kButtons) != 0;
}

} // namespace tavrin::ime::fcitx5
