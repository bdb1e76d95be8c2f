#include "ocr/line_repair.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ocr/scripts.h"

namespace tavrin::ocr {
namespace {

constexpr UChar32 kOpenQuote = 0x201C;
constexpr UChar32 kCloseQuote = 0x201D;
constexpr UChar32 kAngleOpen = 0x3008;
constexpr UChar32 kAngleClose = 0x3009;
constexpr UChar32 kFullOpenParen = 0xFF08;
constexpr UChar32 kFullCloseParen = 0xFF09;

// One code point, or one byte that is not UTF-8 (code < 0), with the bytes it is written as.
struct Unit {
    UChar32 code = -1;
    std::string bytes;
};

std::vector<Unit> unitsOf(std::string_view text) {
    std::vector<Unit> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back({c, std::string(text.substr(static_cast<std::size_t>(start),
                                                  static_cast<std::size_t>(i - start)))});
    }
    return out;
}

void setCode(Unit& unit, UChar32 code) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, code);
    unit = {code, std::string(buffer, static_cast<std::size_t>(length))};
}

bool isBlank(UChar32 c) {
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

bool isHanCode(UChar32 c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

bool isAsciiDigit(UChar32 c) {
    return c >= '0' && c <= '9';
}

bool isDoubleQuote(UChar32 c) {
    return c == '"' || c == kOpenQuote || c == kCloseQuote;
}

// The marks of Chinese text that have no use in Latin text; quotes, dashes and the ellipsis are
// shared with it and so tell nothing.
bool isFullWidthMark(UChar32 c) {
    switch (c) {
    case 0xFF0C: // ，
    case 0x3002: // 。
    case 0xFF1F: // ？
    case 0xFF01: // ！
    case 0xFF1A: // ：
    case 0xFF1B: // ；
    case kFullOpenParen:
    case kFullCloseParen:
    case 0x3001: // 、
        return true;
    default:
        return (c >= kAngleOpen && c <= 0x3011) || c == 0x3014 ||
               c == 0x3015; // 〈〉《》「」『』【】〔〕
    }
}

std::optional<UChar32> fullWidthOf(UChar32 c) {
    switch (c) {
    case ',':
        return 0xFF0C;
    case '.':
        return 0x3002;
    case '?':
        return 0xFF1F;
    case '!':
        return 0xFF01;
    case ':':
        return 0xFF1A;
    case ';':
        return 0xFF1B;
    case '(':
        return kFullOpenParen;
    case ')':
        return kFullCloseParen;
    default:
        return std::nullopt;
    }
}

// The code of the nearest unit before (step -1) or after (step 1) `i` that is not blank (negative
// for a byte that is not UTF-8); nothing when there is none.
std::optional<UChar32> nearest(const std::vector<Unit>& units, std::size_t i, int step) {
    for (auto j = static_cast<std::ptrdiff_t>(i) + step;
         j >= 0 && j < static_cast<std::ptrdiff_t>(units.size()); j += step) {
        const UChar32 c = units[static_cast<std::size_t>(j)].code;
        if (!isBlank(c)) {
            return c;
        }
    }
    return std::nullopt;
}

bool isChineseSide(std::optional<UChar32> c) {
    return c && (isHanCode(*c) || isFullWidthMark(*c));
}

UChar32 codeAt(const std::vector<Unit>& units, std::ptrdiff_t i) {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(units.size())
               ? units[static_cast<std::size_t>(i)].code
               : -1;
}

void mendAngleBrackets(std::vector<Unit>& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].code != kAngleOpen) {
            continue;
        }
        const auto next = std::find_if(
            units.begin() + static_cast<std::ptrdiff_t>(i) + 1, units.end(), [](const Unit& u) {
                return u.code == '(' || u.code == ')' || u.code == kFullOpenParen ||
                       u.code == kFullCloseParen || u.code == kAngleOpen || u.code == kAngleClose;
            });
        if (next != units.end() && (next->code == ')' || next->code == kFullCloseParen)) {
            setCode(units[i], kFullOpenParen);
        }
    }
}

bool staysHalfWidth(const std::vector<Unit>& units, std::size_t i) {
    const UChar32 c = units[i].code;
    const auto at = static_cast<std::ptrdiff_t>(i);
    const UChar32 before = codeAt(units, at - 1);
    const UChar32 after = codeAt(units, at + 1);
    if ((c == ',' || c == '.' || c == ':') && isAsciiDigit(before) && isAsciiDigit(after)) {
        return true;
    }
    if (c == '.') {
        return !isChineseSide(nearest(units, i, -1)) || before == '.' || after == '.' ||
               (after >= 0 && u_isalnum(after));
    }
    return !isChineseSide(nearest(units, i, -1)) && !isChineseSide(nearest(units, i, 1));
}

void widenMarks(std::vector<Unit>& units) {
    // A widened mark makes its neighbours' sides Chinese ("吗? !" → "吗？！", "x: ? 好" →
    // "x：？好"), so rounds go on until one widens nothing.
    for (bool widened = true; widened;) {
        widened = false;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const auto wide = fullWidthOf(units[i].code);
            if (wide && !staysHalfWidth(units, i)) {
                setCode(units[i], *wide);
                widened = true;
            }
        }
    }
}

void setQuotes(std::vector<Unit>& units) {
    // An odd number of straight quotes has one that pairs with nothing, and no telling which.
    const auto straight =
        std::count_if(units.begin(), units.end(), [](const Unit& u) { return u.code == '"'; });
    const bool pairStraight = straight % 2 == 0;
    bool open = false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UChar32 c = units[i].code;
        if (!isDoubleQuote(c) || (c == '"' && !pairStraight)) {
            continue;
        }
        const bool textBefore = nearest(units, i, -1).has_value();
        const bool textAfter = nearest(units, i, 1).has_value();
        // Chinese typesetting never ends a line with an opening mark nor starts one with a
        // closing mark.
        if (textBefore && !textAfter) {
            setCode(units[i], kCloseQuote);
        } else if (!textBefore && textAfter) {
            setCode(units[i], kOpenQuote);
        } else if (c == '"') {
            setCode(units[i], open ? kCloseQuote : kOpenQuote);
        }
        open = units[i].code == kOpenQuote;
    }
}

bool dropsBlanksBetween(UChar32 left, UChar32 right) {
    return isFullWidthMark(left) || isFullWidthMark(right) ||
           (isHanCode(left) && isDoubleQuote(right)) || (isDoubleQuote(left) && isHanCode(right));
}

std::string joinedWithoutStrayBlanks(const std::vector<Unit>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size();) {
        if (!isBlank(units[i].code)) {
            out += units[i].bytes;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < units.size() && isBlank(units[end].code)) {
            ++end;
        }
        const bool between = i > 0 && end < units.size();
        if (!between || !dropsBlanksBetween(units[i - 1].code, units[end].code)) {
            for (std::size_t k = i; k < end; ++k) {
                out += units[k].bytes;
            }
        }
        i = end;
    }
    return out;
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigitByte(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// How many bytes from `i` (just after a currency prefix) Tesseract made of the dollar sign: the
// sign itself, or one of its misreadings; 0 when there is none.
std::size_t signLength(std::string_view text, std::size_t i) {
    if (i < text.size() && text[i] == '$') {
        return 1;
    }
    if (i + 1 < text.size() && (text[i] == 'S' || text[i] == '5' || text[i] == '9') &&
        text[i + 1] == '$') {
        return 2;
    }
    if (i < text.size() && text[i] == 'S' &&
        (isDigitByte(text, i + 1) ||
         (i + 1 < text.size() && text[i + 1] == ' ' && isDigitByte(text, i + 2)))) {
        return 1;
    }
    return 0;
}

struct CurrencyPrefix {
    std::string_view seen;
    std::string_view meant;
};

// The Russian model reads the N of NT$ as №; the look-alike repair has already made its Т a T.
constexpr CurrencyPrefix kCurrencyPrefixes[] = {
    {"NT", "NT"}, {"US", "US"}, {"HK", "HK"}, {"\u2116T", "NT"}};

} // namespace

std::string fixChinesePunctuation(std::string_view line) {
    if (!hasHan(line)) {
        return std::string(line);
    }
    std::vector<Unit> units = unitsOf(line);
    mendAngleBrackets(units);
    widenMarks(units);
    setQuotes(units);
    return joinedWithoutStrayBlanks(units);
}

std::string fixCurrencySigns(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::string_view rest = line.substr(i);
        const auto prefix =
            i > 0 && isAsciiAlnum(line[i - 1])
                ? std::end(kCurrencyPrefixes)
                : std::find_if(std::begin(kCurrencyPrefixes), std::end(kCurrencyPrefixes),
                               [&](const CurrencyPrefix& p) { return rest.starts_with(p.seen); });
        const std::size_t sign =
            prefix == std::end(kCurrencyPrefixes) ? 0 : signLength(line, i + prefix->seen.size());
        if (sign == 0) {
            out += line[i++];
            continue;
        }
        out += prefix->meant;
        out += '$';
        i += prefix->seen.size() + sign;
    }
    return out;
}

} // namespace tavrin::ocr
