#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::agent {

/// Screen coordinates: origin at the top left of the primary screen, y downwards.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

/// The application that has the input focus.
struct FrontApp {
    std::int32_t pid = 0;  ///< 0 when there is none or it is unknown
    std::string name;      ///< its application name, empty when unknown
    std::string className; ///< its window class, used for the exclusion rule; may be empty

    bool operator==(const FrontApp&) const = default;
};

enum class MouseEventType { Moved, LeftDown, LeftUp, LeftDragged };

/// Modifier flag bits of synthetic key events and of the held-modifier state.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;

/// The desktop as the agent sees it. It has more than the usual handful of functions because the
/// agent's commands each need one primitive, and splitting them would only scatter one server
/// connection over several objects. Every function is safe to call when no display is available:
/// it then does nothing and returns 0, false or an empty value.
class X11Backend {
public:
    virtual ~X11Backend() = default;

    /// Grabs the hotkey with a macOS virtual key code and Carbon modifier mask under `id`.
    /// Returns 0 when registered, else the error code. Main thread, during start-up only.
    virtual int registerHotkey(std::uint32_t id, std::uint32_t keyCode,
                               std::uint32_t modifiers) = 0;

    /// Whether synthetic input and selection reading work. Main thread, during start-up only.
    virtual bool isTrusted() = 0;

    /// Posts one key event (`flags` as held modifiers); as a modifier change when `modifierOnly`.
    /// Command-loop thread.
    virtual void postKey(std::uint16_t keyCode, std::uint64_t flags, bool down,
                         bool modifierOnly) = 0;

    /// Posts one mouse event; `clickState` 0 leaves the click number unset. Command-loop thread.
    virtual void postMouse(MouseEventType type, Point at, std::int64_t clickState) = 0;

    /// The pointer location; nothing when it cannot be read. Any thread.
    virtual std::optional<Point> pointer() = 0;

    /// The modifier flag bits currently held (0 when unknown). Command-loop thread.
    virtual std::uint64_t heldModifiers() = 0;

    /// The application with the input focus; pid 0 and empty texts when none. Any thread.
    virtual FrontApp frontmost() = 0;

    /// Asks the window manager to bring `pid` to the front. False when no window of that process
    /// exists. Command-loop thread.
    virtual bool activate(std::int32_t pid) = 0;

    /// One reading of the selected text; empty on any failure. Any thread.
    virtual std::string readSel() = 0;
};

/// Waits of the agent's commands; a fake in tests records them instead of sleeping.
class Sleeper {
public:
    virtual ~Sleeper() = default;

    /// Blocks the calling thread for `ms` milliseconds, or until waiting is called off. Any
    /// thread.
    virtual void sleepMs(std::uint32_t ms) = 0;

    /// Calls off every wait, the ones in progress and all later ones: they return at once. Any
    /// thread.
    virtual void cancel() = 0;

    /// Whether `cancel` has been called. Any thread.
    virtual bool isCancelled() const = 0;
};

/// The real clock's waits.
class ThreadSleeper final : public Sleeper {
public:
    void sleepMs(std::uint32_t ms) override;
    void cancel() override;
    bool isCancelled() const override;

private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool cancelled_ = false;
};

/// The backend of a process without a display: nothing to grab, nothing to post, nothing to
/// read. Hotkey registration fails with `kNoDisplayStatus`.
class NoDisplayBackend final : public X11Backend {
public:
    /// There is no X error without a server; this status stands for "no connection".
    static constexpr int kNoDisplayStatus = -1;

    int registerHotkey(std::uint32_t, std::uint32_t, std::uint32_t) override {
        return kNoDisplayStatus;
    }

    bool isTrusted() override { return false; }

    void postKey(std::uint16_t, std::uint64_t, bool, bool) override {}

    void postMouse(MouseEventType, Point, std::int64_t) override {}

    std::optional<Point> pointer() override { return std::nullopt; }

    std::uint64_t heldModifiers() override { return 0; }

    FrontApp frontmost() override { return {}; }

    bool activate(std::int32_t) override { return false; }

    std::string readSel() override { return {}; }
};

} // namespace tavrin::agent
