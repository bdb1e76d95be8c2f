#pragma once

#include <exception>
#include <string>
#include <utility>

#include "ime/log.h"

namespace tavrin::ime::fcitx5 {

/// Runs `fn` for a call that comes from fcitx5's event loop. fcitx5 turns an exception that
/// reaches its loop into abort(), which takes the input method away from every application: one
/// bad key, answer or panel state must cost that one call, logged, and nothing more.
template <typename Fn>
void shielded(const char* where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        dlog(std::string(where) + " failed: " + e.what());
    } catch (...) {
        dlog(std::string(where) + " failed");
    }
}

} // namespace tavrin::ime::fcitx5
