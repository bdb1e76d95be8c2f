/*
 * Grabs the command line's hotkeys once at start-up and reports each result. The returned id
 * tables then let hotkeyLine turn a later press into its output line.
 */
#include "agent/start_up.h"

namespace tavrin::agent {

Hotkeys registerHotkeys(const CommandLine& line, X11Backend& backend, LineWriter& out) {
    Hotkeys hotkeys;
    std::uint32_t argIndex = 0;
    for (const auto& spec : line.hotkeys) {
        // A failed grab uses up its id too: if the second of three fails, the third still gets 3.
        const std::uint32_t id = ++argIndex;
        hotkeys.names[id] = spec.name;
        const int status = backend.registerHotkey(id, spec.keyCode, spec.modifiers);
        hotkeys.registered[id] = status == 0;
        if (status != 0) {
            out.say("failed:" + spec.name + ":" + std::to_string(status));
        } else {
            out.say("registered:" + spec.name);
        }
    }
    out.say(std::string("trusted:") + (backend.isTrusted() ? "true" : "false"));
    return hotkeys;
}

std::optional<std::string> hotkeyLine(const Hotkeys& hotkeys, std::uint32_t id) {
    const auto it = hotkeys.names.find(id);
    if (it == hotkeys.names.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace tavrin::agent
