/*
 * Finds the primary monitor's corner over an xcb connection that the object owns until its
 * destructor. open settles once whether the server can list monitors; origin then asks for the
 * list on each call. The Xlib backend adds the corner to reach root coordinates and subtracts it
 * to come back.
 */
#include "agent/x11/primary_monitor.h"

#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace tavrin::agent::x11 {

namespace {

// xcb hands out replies allocated with malloc.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

} // namespace

std::unique_ptr<PrimaryMonitor> PrimaryMonitor::open(const char* displayName) {
    xcb_connection_t* c = xcb_connect(displayName, nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even on failure, and it must still be released.
        xcb_disconnect(c);
        return nullptr;
    }
    bool hasMonitors = false;
    // This reply belongs to the connection's cache and must not be freed, hence no wrapper.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        // Monitors came with RandR 1.5; an older server knows only outputs and their CRTCs.
        const auto version =
            reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // Version 1.4 gives false, 1.5 and 2.0 give true; no answer counts as false.
        hasMonitors = version && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 5));
    }
    return std::unique_ptr<PrimaryMonitor>(new PrimaryMonitor(c, hasMonitors));
}

PrimaryMonitor::PrimaryMonitor(xcb_connection_t* c, bool hasMonitors)
    : c_(c), hasMonitors_(hasMonitors) {}

PrimaryMonitor::~PrimaryMonitor() {
    xcb_disconnect(c_);
}

Point PrimaryMonitor::origin() {
    const std::lock_guard lock(lock_);
    if (!hasMonitors_ || xcb_connection_has_error(c_)) {
        return {};
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const auto monitors =
        reply(xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root, 1), nullptr));
    if (!monitors) {
        return {};
    }
    // Without a primary monitor, the root window's corner is the only common origin.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        if (it.data->primary) {
            // With the primary monitor to the right of one 1920 wide, this gives (1920, 0), and
            // postMouse moves (10, 20) to root (1930, 20).
            return {static_cast<double>(it.data->x), static_cast<double>(it.data->y)};
        }
    }
    return {};
}

} // namespace tavrin::agent::x11
