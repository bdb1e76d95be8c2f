#include "ocr/scripts.h"

#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavrin::ocr {
namespace {

template <typename Test>
bool anyScalar(std::string_view text, Test test) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && test(c)) {
            return true;
        }
    }
    return false;
}

bool inRange(UChar32 c, UChar32 first, UChar32 last) {
    return c >= first && c <= last;
}

bool hasKanaOrHan(std::string_view text) {
    return anyScalar(
        text, [](UChar32 c) { return inRange(c, 0x3040, 0x30FF) || inRange(c, 0x4E00, 0x9FFF); });
}

bool hasHangul(std::string_view text) {
    return anyScalar(text, [](UChar32 c) { return inRange(c, 0xAC00, 0xD7AF); });
}

bool hasArabic(std::string_view text) {
    return anyScalar(text, [](UChar32 c) { return inRange(c, 0x0600, 0x06FF); });
}

bool hasThai(std::string_view text) {
    return anyScalar(text, [](UChar32 c) { return inRange(c, 0x0E00, 0x0E7F); });
}

bool hasNonAsciiLetter(std::string_view text) {
    return anyScalar(text, [](UChar32 c) { return c >= 0x80 && u_isalpha(c); });
}

} // namespace

bool hasHan(std::string_view text) {
    return anyScalar(text, [](UChar32 c) { return inRange(c, 0x4E00, 0x9FFF); });
}

bool readsAsHan(std::string_view text) {
    std::size_t han = 0;
    std::size_t letters = 0;
    // The callback never returns true, so the scan covers the whole text and the result of
    // anyScalar carries no information.
    anyScalar(text, [&](UChar32 c) {
        han += inRange(c, 0x4E00, 0x9FFF) ? 1 : 0;
        letters += u_isalpha(c) ? 1 : 0;
        return false;
    });
    // Han characters are letters too, so both counts include them: "门pweeT" has 1 Han among 6
    // letters and fails, as 4 < 6, while 1 among 4 passes.
    return han > 0 && han * 4 >= letters;
}

bool hasCyr(std::string_view text) {
    return anyScalar(text, [](UChar32 c) { return inRange(c, 0x0400, 0x04FF); });
}

ScriptPredicate scriptOf(const LanguagePass& pass) {
    const std::string_view tag = pass.empty() ? std::string_view() : pass.front();
    if (tag.starts_with("zh") || tag == "yue") {
        return hasHan;
    }
    if (tag.starts_with("ja")) {
        return hasKanaOrHan;
    }
    if (tag.starts_with("ko")) {
        return hasHangul;
    }
    if (tag.starts_with("ru") || tag.starts_with("uk")) {
        return hasCyr;
    }
    if (tag.starts_with("ar")) {
        return hasArabic;
    }
    if (tag.starts_with("th")) {
        return hasThai;
    }
    return hasNonAsciiLetter;
}

} // namespace tavrin::ocr
