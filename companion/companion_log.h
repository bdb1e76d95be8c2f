#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace tavrin::companion {

/// Ostrel's log: whole lines, one writer at a time. Lines never carry the token or an API key;
/// the user's text only when `verbose`.
class CompanionLog {
public:
    CompanionLog(std::ostream& out, bool verbose) : out_(out), verbose_(verbose) {}

    void line(std::string_view text) {
        std::lock_guard lock(mutex_);
        out_ << "ostrel: " << text << '\n' << std::flush;
    }

    bool verbose() const { return verbose_; }

private:
    std::mutex mutex_;
    std::ostream& out_;
    bool verbose_;
};

} // namespace tavrin::companion
