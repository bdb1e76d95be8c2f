// nomet's line filter, which hands ICU only the runs of characters some rule reads, against ICU
// given each whole line: however the input is cut, every line comes back as ICU's "Hant-Hans"
// makes of it (its own bytes when it is not UTF-8), ended by LF, in order. The same bytes read
// from a file descriptor give the same answers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "fuzz/fuzz_check.h"
#include "scriptfilter/icu_converter.h"
#include "scriptfilter/line_filter.h"

namespace {

using tavrin::scriptfilter::LineFilter;

using tavrin::fuzz::check;

// Bytes from 0x80 up pick one of these, so that inputs are mostly made of what the rules read
// and of what sits next to it in real text; the remaining bytes stand for themselves.
const char* const kPieces[] = {"國",
                               "語",
                               "學",
                               "體",
                               "臺",
                               "後",
                               "發",
                               "髮",
                               "乾",
                               "著",
                               "裡",
                               "裏",
                               "麼",
                               "於",
                               "這",
                               "說",
                               "為",
                               "們",
                               "東",
                               "長",
                               "門",
                               "龍",
                               "龜",
                               "鬱",
                               "中",
                               "文",
                               "你",
                               "好",
                               "𨋢",
                               "𠮶",
                               "\xCC\x81",         // combining acute
                               "\xEF\xB8\x80",     // variation selector 1
                               "\xF3\xA0\x84\x80", // variation selector 17
                               "\xE2\x80\x8D",     // zero-width joiner
                               "👍🏽",
                               "Ё",
                               "é",
                               "\r",
                               "\r\n",
                               "\n",
                               "\xFF",
                               "\xC3",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "\xC0\xAF",
                               "\xE4\xB8",
                               "\xEF\xBF\xBF"};

std::string decode(const std::string& bytes) {
    std::string text;
    for (const unsigned char b : bytes) {
        const std::size_t piece = b - 0x80u;
        if (b >= 0x80 && piece < std::size(kPieces)) {
            text += kPieces[piece];
        } else {
            text += static_cast<char>(b);
        }
    }
    return text;
}

bool isUtf8(const std::string& line) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    // A measuring call with no buffer: valid text that is not empty reports an overflow because
    // nothing fits, and an empty line succeeds. Malformed bytes give another error, so overflow
    // has to count as valid here.
    u_strFromUTF8(nullptr, 0, &length, line.data(), static_cast<std::int32_t>(line.size()),
                  &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

std::string wholeLine(const std::string& line) {
    static const std::unique_ptr<icu::Transliterator> hantHans = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
        check(U_SUCCESS(status), "ICU has no Hant-Hans");
        return t;
    }();
    if (!isUtf8(line)) {
        return line;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    hantHans->transliterate(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string reference(const std::string& input) {
    std::string out;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t lf = input.find('\n', at);
        std::string line = input.substr(at, lf == std::string::npos ? lf : lf - at);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out += wholeLine(line) + "\n";
        if (lf == std::string::npos) {
            break;
        }
        at = lf + 1;
    }
    return out;
}

std::string throughDescriptors(const std::string& input,
                               tavrin::scriptfilter::ScriptConverter& converter) {
    // Files in memory leave nothing on disk and, unlike a pipe, hold the whole input and output,
    // so one thread can write, filter and read in turn.
    const int in = ::memfd_create("nomet-in", 0);
    const int out = ::memfd_create("nomet-out", 0);
    check(in >= 0 && out >= 0, "no memfd");
    check(::write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size()),
          "short write to memfd");
    ::lseek(in, 0, SEEK_SET);
    // Reading starts at the descriptor's offset, which the write above left at the end; without
    // the rewind to 0 the filter would see no input.
    tavrin::scriptfilter::filterLines(in, out, converter);
    // The output's offset after filtering is the number of bytes written, which sizes the buffer.
    // pread then reads from 0 without a seek back.
    std::string got(static_cast<std::size_t>(::lseek(out, 0, SEEK_CUR)), '\0');
    check(::pread(out, got.data(), got.size(), 0) == static_cast<ssize_t>(got.size()),
          "short read from memfd");
    ::close(in);
    ::close(out);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto converter = tavrin::scriptfilter::makeHantHansConverter();
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> cuts;
    for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 8); n > 0; --n) {
        cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 48));
    }
    const std::string input = decode(in.ConsumeRemainingBytesAsString());

    LineFilter filter(*converter);
    std::string got;
    for (std::size_t at = 0, i = 0; at < input.size(); ++i) {
        const std::size_t length = cuts.empty() ? input.size() : cuts[i % cuts.size()];
        filter.feed(std::string_view(input).substr(at, length), got);
        at += length;
    }
    filter.finish(got);
    const std::string want = reference(input);
    check(got == want, "the filter's lines differ from ICU given each whole line");
    check(throughDescriptors(input, *converter) == want,
          "reading from a descriptor answers differently");
    return 0;
}
