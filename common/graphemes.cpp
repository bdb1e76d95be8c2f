#include "common/graphemes.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace tavrin {
namespace {

// Code points that never join a neighbour into one cluster: no Extend, ZWJ, SpacingMark,
// Prepend, Hangul jamo, regional indicator or pictographic code point, and no CR. Text made only
// of these (plain pinyin, Chinese, Cyrillic) is segmented one code point per character without
// asking ICU, which costs a break-iterator pass per call.
bool standsAlone(char32_t c) {
    if (c < 0x80) {
        return c != '\r';
    }
    return (c >= 0xA0 && c <= 0xFF && c != 0xAD) || (c >= 0x100 && c <= 0x24F) ||
           (c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x52F) ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x3000 && c <= 0x3029) ||
           (c >= 0x3030 && c <= 0x303F) || (c >= 0x3041 && c <= 0x3096) ||
           (c >= 0x309B && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF01 && c <= 0xFF9D) || (c >= 0x20000 && c <= 0x3134F);
}

// Decodes one well-formed code point at `i`; returns its length, or 0 when the bytes there are
// not well-formed UTF-8 (the caller then hands the text to ICU).
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t len;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return len;
}

bool fastBounds(std::string_view text, std::vector<std::size_t>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t len = decode(text, i, c);
        if (len == 0 || !standsAlone(c)) {
            return false;
        }
        out.push_back(i);
        i += len;
    }
    out.push_back(text.size());
    return true;
}

// Break iterators are costly to build and not safe to share; each thread clones its own.
icu::BreakIterator* threadBreakIterator() {
    static std::once_flag once;
    static std::unique_ptr<icu::BreakIterator> prototype;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            prototype.reset();
        }
    });
    if (!prototype) {
        return nullptr;
    }
    thread_local std::unique_ptr<icu::BreakIterator> mine(prototype->clone());
    return mine.get();
}

void icuBounds(std::string_view text, std::vector<std::size_t>& out) {
    out.clear();
    icu::BreakIterator* it = threadBreakIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut =
        it ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status)
           : nullptr;
    if (ut == nullptr || U_FAILURE(status)) {
        // Without ICU data every byte counts as a character; never lose text.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            out.push_back(i);
        }
        if (ut) {
            utext_close(ut);
        }
        return;
    }
    it->setText(ut, status);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        out.push_back(static_cast<std::size_t>(b));
    }
    utext_close(ut);
    if (out.empty() || out.front() != 0) {
        out.insert(out.begin(), 0);
    }
    if (out.back() != text.size()) {
        out.push_back(text.size());
    }
}

} // namespace

void graphemeBounds(std::string_view text, std::vector<std::size_t>& out) {
    out.clear();
    if (!fastBounds(text, out)) {
        icuBounds(text, out);
    }
}

std::vector<std::size_t> graphemeBounds(std::string_view text) {
    std::vector<std::size_t> out;
    graphemeBounds(text, out);
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    thread_local std::vector<std::size_t> bounds;
    graphemeBounds(text, bounds);
    return bounds.size() - 1;
}

std::string_view graphemePrefix(std::string_view text, std::size_t n) {
    thread_local std::vector<std::size_t> bounds;
    graphemeBounds(text, bounds);
    return text.substr(0, bounds[std::min(n, bounds.size() - 1)]);
}

} // namespace tavrin
