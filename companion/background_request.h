#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "companion/companion_service.h"

namespace tavrin::companion {

/// A sink for the desktop's own requests: events go to a callback instead of an HTTP response,
/// and the "client" leaves when the popup is closed or replaced.
class CallbackSink final : public EventSink {
public:
    explicit CallbackSink(std::function<void(const nlohmann::json&)> deliver)
        : deliver_(std::move(deliver)) {}

    bool send(const nlohmann::json& event) override;

    bool keepAlive() override { return connected(); }

    bool connected() override { return !cancelled_; }

    void whenGone(std::function<void()> wake) override;

    /// The reader has gone: the work under way ends at its next wait, or at once when it waits
    /// for the model. Any thread.
    void cancel();

private:
    std::function<void(const nlohmann::json&)> deliver_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> wake_;
};

/// One request of the desktop run on a thread of its own, never on the thread that draws: the
/// model may take seconds. Dropping it calls the work off and waits for its thread, which the
/// sink's waker keeps short.
class BackgroundRequest {
public:
    /// `work` plays the request into the sink; `onEvent` gets every event and `onFinished` is
    /// called once after the last, both on the request's thread (unless it was dropped).
    BackgroundRequest(std::function<void(EventSink&)> work,
                      std::function<void(const nlohmann::json&)> onEvent,
                      std::function<void()> onFinished);
    ~BackgroundRequest();

    BackgroundRequest(const BackgroundRequest&) = delete;
    BackgroundRequest& operator=(const BackgroundRequest&) = delete;

private:
    CallbackSink sink_;
    std::thread thread_;
};

} // namespace tavrin::companion
