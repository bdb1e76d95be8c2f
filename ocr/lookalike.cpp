#include "ocr/lookalike.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "common/graphemes.h"

namespace tavrin::ocr {
namespace {

// One user-perceived character: its bytes and its first code point, which carries the
// letter and number properties.
struct Character {
    std::string_view bytes;
    UChar32 first = -1;
    bool single = false; // exactly one code point

    bool isLetter() const { return first >= 0 && u_isalpha(first); }

    bool isNumber() const {
        return first >= 0 && u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    }

    bool isAscii() const { return single && first >= 0 && first < 0x80; }

    bool isBlank() const {
        return single && (first == '\t' || (first >= 0 && u_charType(first) == U_SPACE_SEPARATOR));
    }

    bool isCyrillicLetter() const { return isLetter() && first >= 0x0400 && first <= 0x04FF; }

    bool isLatinLetter() const {
        UErrorCode error = U_ZERO_ERROR;
        return isLetter() && uscript_getScript(first, &error) == USCRIPT_LATIN;
    }

    const char32_t* latinTwin() const {
        if (!single || first < 0) {
            return nullptr;
        }
        const auto& table = lookAlike();
        const auto it = table.find(static_cast<char32_t>(first));
        return it == table.end() ? nullptr : &it->second;
    }
};

std::vector<Character> characters(std::string_view text) {
    const std::vector<std::size_t> bounds = graphemeBounds(text);
    std::vector<Character> out;
    out.reserve(bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        Character c;
        c.bytes = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        const auto length = static_cast<std::int32_t>(c.bytes.size());
        std::int32_t next = 0;
        U8_NEXT(bytes, next, length, c.first);
        c.single = next == length;
        out.push_back(c);
    }
    return out;
}

bool isRepairable(const Character* begin, const Character* end) {
    bool hasNumber = false;
    bool hasLetter = false;
    for (const Character* c = begin; c != end; ++c) {
        hasNumber = hasNumber || c->isNumber();
        if (c->isLetter()) {
            hasLetter = true;
            if (!c->isAscii() && !c->latinTwin()) {
                return false;
            }
        }
    }
    return hasNumber && hasLetter;
}

// What the Russian model put for Latin glyphs in rendered English lines, besides the exact
// look-alikes: г for r, з for s, и for i, к for k, м and т for m, п for n, у for y, ц for u, Г
// for I. Letters with no Latin shape (д, л, я, ы...) mark a word as Russian.
bool isLatinShaped(const Character& c) {
    static const std::unordered_set<UChar32> extra = {0x0433, 0x0437, 0x0438, 0x043A, 0x043C,
                                                      0x043F, 0x0442, 0x0443, 0x0446, 0x0413};
    return c.single && (c.latinTwin() || extra.contains(c.first));
}

// At most this many letters in a Cyrillic word of a Latin line: "Туре" was the longest seen.
constexpr int kMaxStrayLetters = 4;

void appendUtf8(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
    out.append(buffer, static_cast<std::size_t>(length));
}

} // namespace

const std::unordered_map<char32_t, char32_t>& lookAlike() {
    // Cyrillic code points on the left: in the source they would look exactly like the Latin.
    static const std::unordered_map<char32_t, char32_t> table = {
        {0x0410, U'A'}, {0x0412, U'B'}, {0x0415, U'E'}, {0x041A, U'K'}, {0x041C, U'M'},
        {0x041D, U'H'}, {0x041E, U'O'}, {0x0420, U'P'}, {0x0421, U'C'}, {0x0422, U'T'},
        {0x0425, U'X'}, {0x0430, U'a'}, {0x0435, U'e'}, {0x043E, U'o'}, {0x0440, U'p'},
        {0x0441, U'c'}, {0x0445, U'x'},
    };
    return table;
}

std::string fixModelNumbers(std::string_view text) {
    const std::vector<Character> chars = characters(text);
    std::string out;
    out.reserve(text.size());
    const Character* const end = chars.data() + chars.size();
    for (const Character* piece = chars.data(); piece <= end;) {
        const Character* pieceEnd = piece;
        while (pieceEnd != end && pieceEnd->bytes != " ") {
            ++pieceEnd;
        }
        const bool repair = isRepairable(piece, pieceEnd);
        for (const Character* c = piece; c != pieceEnd; ++c) {
            const char32_t* twin = repair ? c->latinTwin() : nullptr;
            if (twin) {
                appendUtf8(out, *twin);
            } else {
                out += c->bytes;
            }
        }
        if (pieceEnd == end) {
            break;
        }
        out += ' ';
        piece = pieceEnd + 1;
    }
    return out;
}

bool isLatinWithStrayCyrillic(std::string_view reading) {
    const std::vector<Character> chars = characters(reading);
    int cyrillicWords = 0;
    int latinWords = 0;
    for (auto word = chars.begin(); word != chars.end();) {
        const auto wordEnd =
            std::find_if(word, chars.end(), [](const Character& c) { return c.isBlank(); });
        int letters = 0;
        bool cyrillic = false;
        bool latin = false;
        bool shaped = true;
        for (auto c = word; c != wordEnd; ++c) {
            letters += c->isLetter();
            cyrillic = cyrillic || c->isCyrillicLetter();
            latin = latin || c->isLatinLetter();
            shaped = shaped && (!c->isCyrillicLetter() || isLatinShaped(*c));
        }
        if (cyrillic && (letters > kMaxStrayLetters || !shaped)) {
            return false;
        }
        cyrillicWords += cyrillic;
        latinWords += latin && !cyrillic;
        word = wordEnd == chars.end() ? wordEnd : wordEnd + 1;
    }
    return cyrillicWords > 0 && cyrillicWords <= latinWords;
}

} // namespace tavrin::ocr
