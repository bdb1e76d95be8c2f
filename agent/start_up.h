#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "agent/command_line.h"
#include "agent/event_line.h"
#include "agent/x11_backend.h"

namespace tavrin::agent {

/// What start-up leaves behind for the press handler.
struct Hotkeys {
    std::map<std::uint32_t, std::string> names; ///< id → name, kept for failed ids too
    std::map<std::uint32_t, bool> registered;   ///< id → whether the grab succeeded
};

/// Registers the hotkeys of `line` in order (ids 1, 2, 3 …), writing "registered:" or "failed:"
/// for each, then "trusted:". Main thread, once.
Hotkeys registerHotkeys(const CommandLine& line, X11Backend& backend, LineWriter& out);

/// The line a press of hotkey `id` writes: its name, or nothing for an unknown id.
std::optional<std::string> hotkeyLine(const Hotkeys& hotkeys, std::uint32_t id);

} // namespace tavrin::agent
