#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace tavrin::testing {

/// A private X server for tests: Xvfb on a display number it picks itself (so tests may run in
/// parallel with other X tests), optionally with openbox as window manager. Never reads or
/// changes DISPLAY. Stops what it started when destroyed.
class XServer {
public:
    /// Starts Xvfb with one screen of `geometry` ("WxHxDEPTH"). nullptr, with the reason in
    /// `why`, when Xvfb is not installed or did not come up within a generous deadline.
    static std::unique_ptr<XServer> start(const std::string& geometry, std::string& why);

    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    /// ":N", for xcb_connect().
    const std::string& display() const { return display_; }

    /// Starts openbox on the display and waits until it manages the screen; false, with the
    /// reason in `why`, when openbox is not installed or not ready in time. Its home and
    /// configuration folders are temporary.
    bool startWindowManager(std::string& why);

private:
    XServer() = default;

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string display_;
    std::string home_;
};

} // namespace tavrin::testing
