/*
 * Turns a key combination typed in the settings into one "name:code:mask" string for a hotkey, or
 * into a message saying why it can't be used. The combination is split at its plus signs, each
 * piece is lowercased and looked up first among the modifiers and then among the keys, and the
 * first piece that fails ends the work. A valid combination has exactly one key, any number of
 * modifiers, and Ctrl, Alt or Super unless the key is a function key.
 */
#include "companion/hotkey_spec.h"

#include <cstdint>
#include <vector>

#include "common/utf8.h"

namespace tavrin::companion {

namespace {

struct KeyName {
    std::string_view name;
    std::uint32_t macCode;
};

/// Keys by the names settings use; the codes are macOS virtual key codes, which `kovit` maps to
/// the keys of the X keymap.
constexpr KeyName kKeys[] = {
    {"a", 0},          {"s", 1},          {"d", 2},       {"f", 3},        {"h", 4},
    {"g", 5},          {"z", 6},          {"x", 7},       {"c", 8},        {"v", 9},
    {"b", 11},         {"q", 12},         {"w", 13},      {"e", 14},       {"r", 15},
    {"y", 16},         {"t", 17},         {"1", 18},      {"2", 19},       {"3", 20},
    {"4", 21},         {"6", 22},         {"5", 23},      {"=", 24},       {"9", 25},
    {"7", 26},         {"-", 27},         {"8", 28},      {"0", 29},       {"]", 30},
    {"o", 31},         {"u", 32},         {"[", 33},      {"i", 34},       {"p", 35},
    {"return", 36},    {"enter", 36},     {"l", 37},      {"j", 38},       {"'", 39},
    {"k", 40},         {";", 41},         {"\\", 42},     {",", 43},       {"/", 44},
    {"n", 45},         {"m", 46},         {".", 47},      {"tab", 48},     {"space", 49},
    {"`", 50},         {"backspace", 51}, {"escape", 53}, {"esc", 53},     {"f5", 96},
    {"f6", 97},        {"f7", 98},        {"f3", 99},     {"f8", 100},     {"f9", 101},
    {"f11", 103},      {"f10", 109},      {"f12", 111},   {"insert", 114}, {"home", 115},
    {"pageup", 116},   {"delete", 117},   {"f4", 118},    {"end", 119},    {"f2", 120},
    {"pagedown", 121}, {"f1", 122},       {"left", 123},  {"right", 124},  {"down", 125},
    {"up", 126},
};

struct ModifierName {
    std::string_view name;
    std::uint32_t carbonBit;
};

// Several names share one bit, so "win", "cmd" and "meta" all give 256. Each value is a single
// separate bit, which lets them be combined with OR.
constexpr ModifierName kModifiers[] = {
    {"ctrl", 4096}, {"control", 4096}, {"alt", 2048}, {"option", 2048}, {"shift", 512},
    {"super", 256}, {"meta", 256},     {"win", 256},  {"cmd", 256},     {"command", 256},
};

constexpr std::uint32_t kShift = 512;

// Tells "f5" and "f12" from the plain letter "f" by length. The loose test is enough because it is
// only given names found in kKeys.
bool isFunctionKey(std::string_view key) {
    return key.size() >= 2 && key.size() <= 3 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9';
}

/// "ctrl + alt+e" → {"ctrl", "alt", "e"}; a "+" that is the key itself ("ctrl++") is kept.
std::vector<std::string> piecesOf(std::string_view combination) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < combination.size(); ++i) {
        const char c = combination[i];
        // A plus sign separates only when something other than white space precedes it in the
        // piece.
        if (c == '+' && !std::string_view(trimWhitespace(piece)).empty()) {
            pieces.push_back(std::string(trimWhitespace(piece)));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // Pushed even when empty, so "ctrl+" and an empty combination yield an empty piece, which the
    // caller refuses.
    pieces.push_back(std::string(trimWhitespace(piece)));
    return pieces;
}

HotkeySpec refused(std::string problem) {
    return {{}, std::move(problem)};
}

} // namespace

HotkeySpec hotkeySpecFor(std::string_view name, std::string_view combination) {
    // The name becomes the first field of a colon-separated line, so a colon or line break in it
    // would shift or split the fields.
    if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos) {
        return refused("an action name must be non-empty, without \":\" or a line break");
    }
    std::uint32_t mask = 0;
    // Optional because code 0 is a real key ("a") and can't stand for "none yet".
    std::optional<KeyName> key;
    for (const std::string& given : piecesOf(combination)) {
        const std::string piece = asciiLower(given);
        if (piece.empty()) {
            return refused("\"" + std::string(combination) + "\" has an empty part");
        }
        bool matched = false;
        for (const ModifierName& modifier : kModifiers) {
            if (piece == modifier.name) {
                // OR makes a repeated modifier harmless: "ctrl+control+e" still has the mask 4096.
                mask |= modifier.carbonBit;
                matched = true;
            }
        }
        if (matched) {
            continue;
        }
        const KeyName* found = nullptr;
        for (const KeyName& candidate : kKeys) {
            if (piece == candidate.name) {
                found = &candidate;
            }
        }
        if (found == nullptr) {
            return refused("no key is called \"" + given + "\"");
        }
        // Also refuses the same key given twice, as in "e+e".
        if (key) {
            return refused("\"" + std::string(combination) + "\" names two keys");
        }
        key = *found;
    }
    if (!key) {
        return refused("\"" + std::string(combination) + "\" names no key besides the modifiers");
    }
    // True when no modifier or only Shift is set: "Shift+A" is refused, "Shift+F5" passes.
    if ((mask & ~kShift) == 0 && !isFunctionKey(key->name)) {
        return refused("\"" + std::string(combination) +
                       "\" needs Ctrl, Alt or Super: without one the key would stop typing");
    }
    // "Ctrl+Alt+E" gives code 14 and mask 4096 + 2048, so the text after the name is ":14:6144".
    // The empty second member means no problem.
    return {std::string(name) + ":" + std::to_string(key->macCode) + ":" + std::to_string(mask),
            {}};
}

} // namespace tavrin::companion
