#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "bridge/http_transport.h"
#include "common/main_loop.h"

namespace tavrin::bridge::testing {

/// An HttpTransport that sends nothing: it records each request and lets the test play the
/// response piece by piece, with the test's thread as the loop thread (usually over a
/// VirtualMainLoop). Requests are numbered from 0 in the order they started.
class ScriptedTransport final : public HttpTransport {
public:
    explicit ScriptedTransport(MainLoop& loop) : loop_(loop) {}

    MainLoop& loop() override { return loop_; }

    [[nodiscard]] ScopedHandle start(HttpRequest request, TransferHandlers handlers) override;

    std::size_t count() const { return transfers_.size(); }

    const HttpRequest& request(std::size_t i) const { return transfers_.at(i)->request; }

    /// Started, and neither ended nor cancelled.
    bool isActive(std::size_t i) const;

    bool wasCancelled(std::size_t i) const { return transfers_.at(i)->cancelled; }

    /// Hands `bytes` to transfer `i` as one piece of body; nothing when it is not active.
    void send(std::size_t i, std::string_view bytes);
    /// Ends transfer `i`; nothing when it is not active.
    void finish(std::size_t i, const TransferEnd& end = {});

    /// Ends transfer `i` as a failed transfer (refused, timed out, dropped).
    void fail(std::size_t i) { finish(i, TransferEnd{true, 0, "scripted failure"}); }

private:
    struct Transfer {
        HttpRequest request;
        TransferHandlers handlers;
        bool ended = false;
        bool cancelled = false;
    };

    MainLoop& loop_;
    // Shared so that a handler may start or cancel transfers while it runs.
    std::vector<std::shared_ptr<Transfer>> transfers_;
};

} // namespace tavrin::bridge::testing
