/*
 * Runs a request on its own thread and lets its owner call it off. Cancelling stops further events
 * and fires the stored waker, so a blocked request ends soon.
 */
#include "companion/background_request.h"

namespace tavrin::companion {

bool CallbackSink::send(const nlohmann::json& event) {
    if (cancelled_) {
        return false;
    }
    deliver_(event);
    return true;
}

void CallbackSink::whenGone(std::function<void()> wake) {
    // Checking and storing under the lock means a concurrent `cancel` either finds the waker or is
    // seen here.
    std::unique_lock lock(mutex_);
    if (!cancelled_) {
        wake_ = std::move(wake);
        return;
    }
    // The waker runs unlocked, so it may call back into the sink.
    lock.unlock();
    if (wake) {
        wake();
    }
}

void CallbackSink::cancel() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        wake = std::move(wake_);
    }
    if (wake) {
        wake();
    }
}

BackgroundRequest::BackgroundRequest(std::function<void(EventSink&)> work,
                                     std::function<void(const nlohmann::json&)> onEvent,
                                     std::function<void()> onFinished)
    : sink_(std::move(onEvent)),
      thread_([this, work = std::move(work), onFinished = std::move(onFinished)] {
          work(sink_);
          if (sink_.connected() && onFinished) {
              onFinished();
          }
      }) {}

BackgroundRequest::~BackgroundRequest() {
    // Must precede the join, which would otherwise wait for the full answer.
    sink_.cancel();
    thread_.join();
}

} // namespace tavrin::companion
