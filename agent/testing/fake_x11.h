#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/x11_backend.h"

namespace tavrin::agent::testing {

/// Records every call as a line of text and answers from scripted values.
class FakeX11 final : public X11Backend {
public:
    std::map<std::uint32_t, int> statusById; ///< registration status per id, 0 when absent
    bool trusted = true;
    std::optional<Point> pointerAt;
    std::deque<std::uint64_t> modifierStates; ///< one per query; the last one repeats
    std::deque<FrontApp> frontApps;           ///< one per query; the last one repeats
    std::deque<std::string> selections;       ///< one per reading; empty when used up
    bool activatable = true;

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        log("grab " + std::to_string(id) + " " + std::to_string(keyCode) + " " +
            std::to_string(modifiers));
        const auto it = statusById.find(id);
        return it == statusById.end() ? 0 : it->second;
    }

    bool isTrusted() override { return trusted; }

    void postKey(std::uint16_t keyCode, std::uint64_t flags, bool down,
                 bool modifierOnly) override {
        log(std::string(modifierOnly ? "mod " : "key ") + (down ? "down " : "up ") +
            std::to_string(keyCode) + " " + std::to_string(flags));
    }

    void postMouse(MouseEventType type, Point at, std::int64_t clickState) override {
        static const char* const kNames[] = {"moved", "down", "up", "dragged"};
        char xy[64];
        std::snprintf(xy, sizeof xy, "%g %g", at.x, at.y);
        log(std::string(kNames[static_cast<int>(type)]) + " " + xy + " " +
            std::to_string(clickState));
    }

    std::optional<Point> pointer() override { return pointerAt; }

    std::uint64_t heldModifiers() override { return next(modifierStates, std::uint64_t{0}); }

    FrontApp frontmost() override { return next(frontApps, FrontApp{}); }

    bool activate(std::int32_t pid) override {
        log("activate " + std::to_string(pid));
        return activatable;
    }

    std::string readSel() override {
        const std::lock_guard lock(mutex_);
        calls_.push_back("read");
        if (selections.empty()) {
            return {};
        }
        std::string s = selections.front();
        selections.pop_front();
        return s;
    }

    void log(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

private:
    template <typename T>
    T next(std::deque<T>& queue, T fallback) {
        const std::lock_guard lock(mutex_);
        if (queue.empty()) {
            return fallback;
        }
        T value = queue.front();
        if (queue.size() > 1) {
            queue.pop_front();
        }
        return value;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

/// Records waits instead of sleeping, into the same call log as the backend.
class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(FakeX11& log) : log_(log) {}

    /// Waits are called off during this wait (counting from 1), as at an end of input; 0: never.
    int endAfterWaits = 0;

    /// Logs the waits that are not called off.
    void sleepMs(std::uint32_t ms) override {
        if (cancelled_) {
            return;
        }
        log_.log("wait " + std::to_string(ms));
        if (++waits_ == endAfterWaits) {
            cancelled_ = true;
        }
    }

    void cancel() override { cancelled_ = true; }

    bool isCancelled() const override { return cancelled_; }

private:
    FakeX11& log_;
    int waits_ = 0;
    std::atomic<bool> cancelled_ = false;
};

} // namespace tavrin::agent::testing
