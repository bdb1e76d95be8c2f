#pragma once

#include <functional>
#include <utility>

namespace tavrin {

/// Owns something pending — a timer, a file-descriptor watch, an HTTP transfer — and cancels it
/// when destroyed or reset. Move-only. A handle must not outlive the loop or transport that made
/// it, and is used on that loop's thread only.
class ScopedHandle {
public:
    ScopedHandle() = default;

    explicit ScopedHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

    ScopedHandle(ScopedHandle&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}

    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }

    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    ~ScopedHandle() { reset(); }

    /// Cancels what the handle owns; nothing of it runs afterwards. Harmless when it already ran
    /// or was cancelled.
    void reset() {
        // The cancel function may destroy objects that own this handle: take it out first.
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }

    /// Lets what the handle owns run to its end with nobody left to cancel it.
    void release() { cancel_ = nullptr; }

    /// True until reset or released (also after a one-shot timer has fired).
    explicit operator bool() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

} // namespace tavrin
