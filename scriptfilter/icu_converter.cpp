#include "scriptfilter/icu_converter.h"

#include <bitset>
#include <cstdint>
#include <limits>

#include <unicode/translit.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tavrin::scriptfilter {
namespace {

// ICU's UTF-8 macro narrows ints inside its own expansion, which -Wconversion reports here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"

UChar32 nextCodePoint(const char* s, std::int32_t& i, std::int32_t length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    return c; // negative for a malformed sequence
}

#pragma GCC diagnostic pop

// Nearly all time goes into ICU's rule matching, which tries a dozen rules at every character
// it is given. Most of a line (Latin, Cyrillic, emoji, the many Han characters both scripts
// share) is read by no rule, so only the runs of characters some rule reads go through ICU and
// the rest is copied as it stands. This gives ICU's own answer because every "Hant-Hans" rule is
// a plain `key > replacement` without context: no match can reach into or across a character
// outside the source set, so transliterating the runs one by one matches transliterating the
// whole line. icu_converter_test.cpp checks that premise against the installed ICU.
class HantHansConverter final : public ScriptConverter {
public:
    HantHansConverter() {
        UErrorCode status = U_ZERO_ERROR;
        transliterator_.reset(
            icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            transliterator_.reset();
            return;
        }
        transliterator_->getSourceSet(read_);
        // The set has thousands of ranges: a bit test is much cheaper than searching them.
        for (std::int32_t r = 0; r < read_.getRangeCount(); ++r) {
            for (UChar32 c = read_.getRangeStart(r); c <= read_.getRangeEnd(r) && c < 0x10000;
                 ++c) {
                readBmp_.set(static_cast<std::size_t>(c));
            }
        }
    }

    bool convert(std::string_view text, std::string& out) override {
        if (!transliterator_ || text.size() > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        const std::size_t start = out.size();
        const char* s = text.data();
        const auto length = static_cast<std::int32_t>(text.size());
        std::int32_t copied = 0; // the text before this is in `out`
        std::int32_t i = 0;
        while (i < length) {
            const std::int32_t runStart = i;
            if (!isRead(nextCodePoint(s, i, length))) {
                continue;
            }
            std::int32_t runEnd = i;
            while (i < length) {
                if (!isRead(nextCodePoint(s, i, length))) {
                    break;
                }
                runEnd = i;
            }
            out.append(s + copied, static_cast<std::size_t>(runStart - copied));
            if (!transliterate(icu::StringPiece(s + runStart, runEnd - runStart), out)) {
                out.resize(start);
                return false;
            }
            copied = runEnd;
        }
        out.append(s + copied, static_cast<std::size_t>(length - copied));
        return true;
    }

private:
    bool isRead(UChar32 c) const {
        return c >= 0 &&
               (c < 0x10000 ? readBmp_.test(static_cast<std::size_t>(c)) : read_.contains(c));
    }

    bool transliterate(icu::StringPiece run, std::string& out) const {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(run);
        transliterator_->transliterate(text);
        if (text.isBogus()) {
            return false;
        }
        text.toUTF8String(out);
        return true;
    }

    std::unique_ptr<icu::Transliterator> transliterator_;
    icu::UnicodeSet read_;         // every character some rule reads
    std::bitset<0x10000> readBmp_; // the same, below U+10000
};

} // namespace

std::unique_ptr<ScriptConverter> makeHantHansConverter() {
    return std::make_unique<HantHansConverter>();
}

} // namespace tavrin::scriptfilter
