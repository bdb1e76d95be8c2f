// The repairs of a recognised line on any text: the punctuation mend touches nothing but marks and
// blanks, and only in lines with Han; both mends give the same line when run again; a reading
// taken for a Latin line with stray Cyrillic has Cyrillic in it.
#include <cstdint>
#include <iterator>
#include <string>

#include <unicode/uchar.h>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "ocr/line_repair.h"
#include "ocr/lookalike.h"
#include "ocr/scripts.h"

namespace {

using tavrin::fuzz::check;

// Bytes from 0x80 up pick one of these, so that inputs are mostly made of what the repairs read;
// the remaining bytes stand for themselves.
const char* const kPieces[] = {
    "好", "吗",           "三", "，", "。", "？", "！",       "：",     "；",   "（",       "）",
    "〈", "〉",           "《", "》", "“",  "”",  "、",       "\u3000", "оп",   "Т",        "№",
    "Д",  "Здравствуйте", "NT", "US", "HK", "S$", "\xCC\x81", "\xFF",   "\xC3", "\xE4\xB8",
};

std::string decode(const std::uint8_t* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t piece = data[i] - 0x80u;
        if (data[i] >= 0x80 && piece < std::size(kPieces)) {
            text += kPieces[piece];
        } else {
            text += static_cast<char>(data[i]);
        }
    }
    return text;
}

// The code points of `text` that are neither blanks nor marks the punctuation mend may set, in
// order; bytes that are not UTF-8 read as U+FFFD, which the mend keeps as they are.
std::u32string withoutMarks(const std::string& text) {
    static const std::u32string kMarks = U",.?!:;()\"，。？！：；（）“”〈";
    std::u32string out;
    for (const char32_t c : tavrin::codePointsOf(text)) {
        const auto code = static_cast<UChar32>(c);
        if (code != '\t' && u_charType(code) != U_SPACE_SEPARATOR &&
            kMarks.find(c) == std::u32string::npos) {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line = decode(data, size);

    const std::string punctuated = tavrin::ocr::fixChinesePunctuation(line);
    if (!tavrin::ocr::hasHan(line)) {
        check(punctuated == line, "a line without Han had its punctuation changed");
    }
    check(withoutMarks(punctuated) == withoutMarks(line),
          "the punctuation mend changed more than marks and blanks");
    check(tavrin::ocr::fixChinesePunctuation(punctuated) == punctuated,
          "the punctuation mend changes its own output");

    const std::string priced = tavrin::ocr::fixCurrencySigns(line);
    check(priced.size() <= line.size(), "the currency mend made the line longer");
    check(tavrin::ocr::fixCurrencySigns(priced) == priced,
          "the currency mend changes its own output");

    if (tavrin::ocr::isLatinWithStrayCyrillic(line)) {
        check(tavrin::ocr::hasCyr(line), "a reading without Cyrillic taken for stray Cyrillic");
    }
    return 0;
}
