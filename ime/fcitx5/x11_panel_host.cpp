#include "ime/fcitx5/x11_panel_host.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tavrin::ime::fcitx5 {

void X11PanelHost::FreeReply::operator()(void* reply) const {
    std::free(reply);
}

X11PanelHost::X11PanelHost(MainLoop& loop) {
    if (!std::getenv("DISPLAY")) {
        return;
    }
    conn_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(conn_)) {
        return;
    }
    windows_ = std::make_unique<Windows>(conn_, screenNumber_);
    // The resource database is a property of the first screen's root window; watch it so that a
    // new Xft.dpi applies from the next placement on.
    resourceRoot_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const char kName[] = "RESOURCE_MANAGER";
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof kName - 1, kName), nullptr));
    resourceManager_ = atom ? atom->atom : XCB_NONE;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn_, resourceRoot_, XCB_CW_EVENT_MASK, &mask);
    readScale();
    xcb_flush(conn_);
    events_ = loop.watch(xcb_get_file_descriptor(conn_), kIoRead, [this](unsigned) { drain(); });
}

X11PanelHost::~X11PanelHost() {
    events_.reset();
    windows_.reset();
    if (conn_) {
        xcb_disconnect(conn_);
    }
}

bool X11PanelHost::connected() const {
    return conn_ && windows_ && !xcb_connection_has_error(conn_);
}

void X11PanelHost::readScale() {
    if (resourceManager_ == XCB_NONE) {
        return;
    }
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 0, resourceRoot_, resourceManager_, XCB_ATOM_STRING, 0, 1 << 20),
        nullptr));
    std::string_view resources;
    if (reply && reply->format == 8) {
        resources = {static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }
    const double scale = panel::scaleForResources(resources);
    windows_->panel.setScale(scale);
    windows_->chip.setScale(scale);
}

void X11PanelHost::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            property->window == resourceRoot_ && property->atom == resourceManager_) {
            readScale();
        } else if (!windows_->panel.handleEvent(event)) {
            windows_->chip.handleEvent(event);
        }
        FreeReply()(event);
    }
    // A broken connection stays readable for ever: stop listening.
    if (xcb_connection_has_error(conn_)) {
        events_.reset();
    }
}

void X11PanelHost::showPanel(const panel::PanelModel& model, panel::Rect caret) {
    shown_ = model;
    shown_.composition = composition_;
    if (!connected()) {
        return;
    }
    windows_->panelView.model = shown_;
    windows_->panel.place(windows_->panelView.measure(), caret);
    xcb_flush(conn_);
}

void X11PanelHost::followCaret(panel::Rect caret) {
    if (!connected()) {
        return;
    }
    windows_->panel.follow(caret);
}

void X11PanelHost::hidePanel() {
    if (!connected()) {
        return;
    }
    windows_->panel.hide();
    xcb_flush(conn_);
}

void X11PanelHost::showChip(const std::string& text, panel::Rect caret) {
    if (!connected()) {
        return;
    }
    windows_->chipView.text = text;
    windows_->chip.place(windows_->chipView.measure(), caret);
    xcb_flush(conn_);
}

void X11PanelHost::hideChip() {
    if (!connected()) {
        return;
    }
    windows_->chip.hide();
    xcb_flush(conn_);
}

std::unique_ptr<xcb_query_pointer_reply_t, X11PanelHost::FreeReply>
X11PanelHost::queryPointer() const {
    if (!connected()) {
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber_ && it.rem > 1; ++i) {
        xcb_screen_next(&it);
    }
    return std::unique_ptr<xcb_query_pointer_reply_t, FreeReply>(
        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, it.data->root), nullptr));
}

panel::Point X11PanelHost::pointer() const {
    const auto reply = queryPointer();
    if (!reply) {
        return {};
    }
    return {static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

bool X11PanelHost::isMouseButtonDown() const {
    constexpr unsigned kButtons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                  XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    const auto reply = queryPointer();
    // The mask also carries modifier keys such as Shift, so only the button bits are tested; no
    // reply counts as no button down.
    return reply && (reply->mask & kButtons) != 0;
}

} // namespace tavrin::ime::fcitx5
