#pragma once

#include <string_view>

namespace tavrin {

/// The one message shown when the companion application cannot be reached ("please open
/// Ostrel first"). Process-wide, never changes.
inline constexpr std::string_view NOT_RUNNING = "请先打开“Ostrel”软件";

} // namespace tavrin
