#include "ime/try/script.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavrin::ime::tryout {

namespace {

struct NamedKey {
    std::string_view name;
    int code;
};

constexpr std::array<NamedKey, 14> kNamedKeys{{
    {"space", key::kSpace},
    {"return", key::kReturn},
    {"enter", key::kKeypadEnter},
    {"tab", key::kTab},
    {"escape", key::kEscape},
    {"delete", key::kDelete},
    {"home", key::kHome},
    {"end", key::kEnd},
    {"pageup", key::kPageUp},
    {"pagedown", key::kPageDown},
    {"left", key::kLeft},
    {"right", key::kRight},
    {"up", key::kUp},
    {"down", key::kDown},
}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kPrefixes{{
    {"shift+", flag::kShift},
    {"ctrl+", flag::kControl},
    {"alt+", flag::kOption},
    {"super+", flag::kCommand},
    {"caps+", flag::kCapsLock},
}};

std::optional<std::string> textArgument(std::string_view rest) {
    if (!rest.starts_with('"')) {
        return std::string(rest);
    }
    const auto parsed = nlohmann::json::parse(rest, nullptr, false);
    if (!parsed.is_string()) {
        return std::nullopt;
    }
    return parsed.get<std::string>();
}

std::optional<MainLoop::Duration> seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0 || value > 3600) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<MainLoop::Duration>(std::chrono::duration<double>(value));
}

// What the key of `c` types under `flags`.
std::string typed(char c, std::uint32_t flags) {
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (flags & flag::kControl && letter) {
        return std::string(1,
                           static_cast<char>(std::tolower(static_cast<unsigned char>(c)) & 0x1f));
    }
    if (flags & flag::kShift) {
        return std::string(1, shiftedCharacter(c));
    }
    if (flags & flag::kCapsLock && letter) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return std::string(1, c);
}

} // namespace

std::optional<KeyEvent> keyEventFor(std::string_view spec) {
    std::uint32_t flags = 0;
    for (bool more = true; more && spec.size() > 1;) {
        more = false;
        for (const auto& [prefix, bit] : kPrefixes) {
            if (spec.starts_with(prefix) && spec.size() > prefix.size()) {
                flags |= bit;
                spec.remove_prefix(prefix.size());
                more = true;
            }
        }
    }
    for (const NamedKey& named : kNamedKeys) {
        if (spec == named.name) {
            return KeyEvent{kKeyDown, named.code, flags, std::string(charactersOfKey(named.code))};
        }
    }
    if (spec == "grave") {
        spec = "`";
    }
    if (spec.size() != 1 || !keyCodeForCharacter(spec[0]) || spec[0] == ' ') {
        return std::nullopt;
    }
    const char c = spec[0];
    // A shifted symbol or capital names its key with Shift held.
    if (shiftedCharacter(c) == c) {
        flags |= flag::kShift;
    }
    return KeyEvent{kKeyDown, *keyCodeForCharacter(c), flags, typed(c, flags)};
}

KeyEvent keyEventForCharacter(const std::string& ch) {
    if (ch.size() == 1) {
        if (const auto event = keyEventFor(ch == " " ? "space" : ch == "\n" ? "return" : ch)) {
            return *event;
        }
    }
    return KeyEvent{kKeyDown, -1, 0, ch};
}

ScriptEvent textEvent(ScriptEvent::Kind kind, std::string text) {
    // Filled in member by member: from a braced list with an empty KeyEvent, GCC 12 takes the
    // key's string for uninitialised when the optional around it is destroyed.
    ScriptEvent event;
    event.kind = kind;
    event.text = std::move(text);
    return event;
}

std::optional<ScriptEvent> parseScriptLine(std::string_view line) {
    const auto word = line.substr(0, line.find(' '));
    const auto rest = word.size() < line.size() ? line.substr(word.size() + 1) : std::string_view();
    using Kind = ScriptEvent::Kind;
    if (word == "type" || word == "clipboard" || word == "activate") {
        const auto text = textArgument(rest);
        if (!text || (word != "clipboard" && rest.empty())) {
            return std::nullopt;
        }
        return textEvent(word == "type"        ? Kind::Type
                         : word == "clipboard" ? Kind::Clipboard
                                               : Kind::Activate,
                         *text);
    }
    if (word == "wait") {
        const auto span = seconds(rest);
        if (!span) {
            return std::nullopt;
        }
        return ScriptEvent{Kind::Wait, {}, {}, *span};
    }
    if (line == "shift-tap") {
        return ScriptEvent{Kind::ShiftTap, {}, {}, {}};
    }
    if (line == "deactivate") {
        return ScriptEvent{Kind::Deactivate, {}, {}, {}};
    }
    if (const auto key = keyEventFor(line)) {
        return ScriptEvent{Kind::Key, *key, {}, {}};
    }
    return std::nullopt;
}

} // namespace tavrin::ime::tryout
