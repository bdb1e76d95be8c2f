#include "ime/key_event.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>

#include "common/utf8.h"

namespace tavrin::ime {

std::optional<std::string> KeyEvent::ch() const {
    if (characters.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(characters[0]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    // A malformed lead or a truncated sequence is taken one byte at a time.
    if ((lead & 0xC0) == 0x80 || lead >= 0xF8 || len > characters.size()) {
        len = 1;
    }
    return characters.substr(0, len);
}

bool isLower(std::string_view ch) {
    return ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z';
}

bool isUpper(std::string_view ch) {
    return ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z';
}

bool isDigit(std::string_view ch) {
    return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9';
}

bool startsWithLetter(std::string_view text) {
    const std::u32string points = codePointsOf(text);
    return !points.empty() && u_isalpha(static_cast<UChar32>(points[0]));
}

bool hasControlCharacter(std::string_view text) {
    const std::u32string points = codePointsOf(text);
    return std::any_of(points.begin(), points.end(),
                       [](char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); });
}

namespace {

// Each key's unshifted and shifted character, by virtual key code (ANSI layout).
struct AnsiKey {
    char plain;
    char shifted;
    int code;
};

// Rows are found by character, never by index: the codes have gaps, such as 10 and 36.
constexpr std::array<AnsiKey, 47> kAnsiKeys{{
    {'a', 'A', 0},   {'s', 'S', 1},  {'d', 'D', 2},   {'f', 'F', 3},  {'h', 'H', 4},
    {'g', 'G', 5},   {'z', 'Z', 6},  {'x', 'X', 7},   {'c', 'C', 8},  {'v', 'V', 9},
    {'b', 'B', 11},  {'q', 'Q', 12}, {'w', 'W', 13},  {'e', 'E', 14}, {'r', 'R', 15},
    {'y', 'Y', 16},  {'t', 'T', 17}, {'1', '!', 18},  {'2', '@', 19}, {'3', '#', 20},
    {'4', '$', 21},  {'6', '^', 22}, {'5', '%', 23},  {'=', '+', 24}, {'9', '(', 25},
    {'7', '&', 26},  {'-', '_', 27}, {'8', '*', 28},  {'0', ')', 29}, {']', '}', 30},
    {'o', 'O', 31},  {'u', 'U', 32}, {'[', '{', 33},  {'i', 'I', 34}, {'p', 'P', 35},
    {'l', 'L', 37},  {'j', 'J', 38}, {'\'', '"', 39}, {'k', 'K', 40}, {';', ':', 41},
    {'\\', '|', 42}, {',', '<', 43}, {'/', '?', 44},  {'n', 'N', 45}, {'m', 'M', 46},
    {'.', '>', 47},  {'`', '~', 50},
}};

const AnsiKey* ansiKey(char c) {
    for (const AnsiKey& key : kAnsiKeys) {
        if (key.plain == c || key.shifted == c) {
            return &key;
        }
    }
    return nullptr;
}

} // namespace

std::string_view charactersOfKey(int keyCode) {
    switch (keyCode) {
    case key::kSpace:
        return " ";
    case key::kReturn:
        return "\r";
    case key::kKeypadEnter:
        return "\x03";
    case key::kTab:
        return "\t";
    case key::kEscape:
        return "\x1b";
    case key::kDelete:
        return "\x7f";
    case key::kHome:
        return "\uF729";
    case key::kEnd:
        return "\uF72B";
    case key::kPageUp:
        return "\uF72C";
    case key::kPageDown:
        return "\uF72D";
    case key::kLeft:
        return "\uF702";
    case key::kRight:
        return "\uF703";
    case key::kUp:
        return "\uF700";
    case key::kDown:
        return "\uF701";
    default:
        return {};
    }
}

std::optional<int> keyCodeForCharacter(char c) {
    if (c == ' ') {
        return key::kSpace;
    }
    if (const AnsiKey* key = ansiKey(c)) {
        return key->code;
    }
    return std::nullopt;
}

char shiftedCharacter(char c) {
    const AnsiKey* key = ansiKey(c);
    // An already shifted character finds its own row: '!' matches the row of '1' and gives '!'
    // again.
    return key ? key->shifted : c;
}

std::optional<std::string_view> punctuationFor(std::string_view ch) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMap{{
        {",", "，"},
        {".", "。"},
        {"?", "？"},
        {"!", "！"},
        {";", "；"},
        {":", "："},
        {"\\", "、"},
        {"(", "（"},
        {")", "）"},
        // Always the opening mark: the composition does not track quote pairs.
        {"\"", "“"},
        {"~", "～"},
    }};
    for (const auto& [typed, text] : kMap) {
        if (typed == ch) {
            return text;
        }
    }
    return std::nullopt;
}

} // namespace tavrin::ime
