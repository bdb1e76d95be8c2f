#include "ime/utf16.h"

#include <cstdint>

#include "common/utf8.h"

namespace tavrin::ime {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it; a malformed sequence (overlong, surrogate,
// beyond U+10FFFF, truncated) yields U+FFFD and consumes one byte.
char32_t decode(std::string_view s, std::size_t& i) {
    // Reads without a check, so callers make sure that `i` is inside the string.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below 0x80, and
    // is refused as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The last byte needed is at `i + extra`: for a lone E4 BD that is index 2 of a 2-byte string.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E4 BD A0 goes 0x4, 0x13D, 0x4F60.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

} // namespace

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, as no character takes more units than bytes.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = decode(utf8, i);
        if (cp >= 0x10000) {
            // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D, its lower ten
            // bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Joins both halves of a pair; the extra `++i` keeps the low half from being read
            // again as a lone surrogate.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        n += decode(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

TextOffset offsetOfUnits(std::string_view utf8, std::size_t units) {
    TextOffset at;
    for (std::size_t seen = 0; seen < units && at.bytes < utf8.size(); ++at.codePoints) {
        seen += decode(utf8, at.bytes) >= 0x10000 ? 2 : 1;
    }
    return at;
}

std::size_t unitsOfCodePoints(std::string_view utf8, std::size_t codePoints) {
    std::size_t units = 0;
    for (std::size_t i = 0, n = 0; n < codePoints && i < utf8.size(); ++n) {
        units += decode(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

} // namespace tavrin::ime
