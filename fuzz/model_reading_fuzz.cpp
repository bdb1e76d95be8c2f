// What a chat model answers about the text being typed: its reading of the pinyin and its next
// words. Whatever the answer, a reading that goes out begins with the confirmed words and holds
// only Chinese, of about the pinyin's length; next words are few, short, Chinese and distinct.
#include <algorithm>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/utf8.h"
#include "companion/intended_chinese.h"
#include "companion/source_language.h"
#include "fuzz/fuzz_check.h"

using tavrin::fuzz::check;

namespace {

std::size_t hanCount(const std::string& text) {
    const std::u32string points = tavrin::codePointsOf(text);
    return static_cast<std::size_t>(
        std::count_if(points.begin(), points.end(), tavrin::companion::isHan));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string confirmed = input.ConsumeRandomLengthString(32);
    const std::string pinyin = input.ConsumeRandomLengthString(64);
    const std::string answer = input.ConsumeRemainingBytesAsString();

    if (const auto reading = tavrin::companion::plausibleReading(confirmed, pinyin, answer)) {
        check(tavrin::isValidUtf8(*reading), "a reading that is not UTF-8");
        check(reading->rfind(confirmed, 0) == 0, "a reading with another beginning");
        const std::string tail = reading->substr(confirmed.size());
        check(std::none_of(tail.begin(), tail.end(), [](unsigned char c) { return c < 0x80; }),
              "ASCII in a reading's tail");
        const std::size_t syllables = tavrin::companion::syllablesOf(pinyin);
        const std::size_t han = hanCount(tail);
        check(syllables > 0 && han > 0, "a reading of no pinyin");
        const std::size_t tolerance = tavrin::companion::readingTolerance(syllables);
        check(han + tolerance >= syllables && han <= syllables + tolerance,
              "a reading of another length");
    }

    const std::vector<std::string> words = tavrin::companion::nextWordsOf(answer);
    check(words.size() <= tavrin::companion::kMaxNextWords, "too many next words");
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::size_t han = hanCount(words[i]);
        check(tavrin::isValidUtf8(words[i]) && han >= 1 && han <= 4 &&
                  tavrin::codePointsOf(words[i]).size() == han,
              "a next word that is not one to four Han characters");
        check(std::find(words.begin(), words.begin() + static_cast<long>(i), words[i]) ==
                  words.begin() + static_cast<long>(i),
              "a next word twice");
    }
    return 0;
}
