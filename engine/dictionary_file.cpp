#include "engine/dictionary_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/graphemes.h"

namespace tavrin::engine {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Power of ten of the leading significant digit of an unsigned decimal number that the grammar
// has already accepted, clamped to a range far beyond any double.
long decimalMagnitude(std::string_view number) {
    const auto e = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp = number.substr(e + 1);
        const bool negative = !exp.empty() && exp.front() == '-';
        if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) {
            exp.remove_prefix(1);
        }
        for (const char c : exp) {
            exponent = std::min(exponent * 10 + (c - '0'), 100000L);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    const auto dot = digits.find('.');
    const std::string_view whole = digits.substr(0, dot);
    const auto firstSignificant = whole.find_first_not_of('0');
    if (firstSignificant != std::string_view::npos) {
        return exponent + static_cast<long>(whole.size() - firstSignificant) - 1;
    }
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : digits.substr(dot + 1);
    const auto firstFraction = fraction.find_first_not_of('0');
    if (firstFraction == std::string_view::npos) {
        return -100000L; // zero
    }
    return exponent - static_cast<long>(firstFraction) - 1;
}

// Field 1 splits at spaces that stand alone as characters: a space followed by a combining mark
// is one character with it and no separator. Plain ASCII needs no segmentation.
void splitSyllables(std::string_view field, std::vector<std::string_view>& out) {
    out.clear();
    bool ascii = true;
    for (const char c : field) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        std::size_t i = 0;
        while (i < field.size()) {
            while (i < field.size() && field[i] == ' ') {
                ++i;
            }
            const std::size_t start = i;
            while (i < field.size() && field[i] != ' ') {
                ++i;
            }
            if (i > start) {
                out.push_back(field.substr(start, i - start));
            }
        }
        return;
    }
    const auto bounds = graphemeBounds(field);
    std::size_t start = 0;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (field.substr(bounds[k], bounds[k + 1] - bounds[k]) == " ") {
            if (bounds[k] > start) {
                out.push_back(field.substr(start, bounds[k] - start));
            }
            start = bounds[k + 1];
        }
    }
    if (field.size() > start) {
        out.push_back(field.substr(start));
    }
}

} // namespace

std::optional<double> parseFrequency(std::string_view field) {
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i++] == '-';
    }
    const std::size_t mantissa = i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < field.size() && isDigit(field[i])) {
        ++i, ++intDigits;
    }
    if (i < field.size() && field[i] == '.') {
        ++i;
        while (i < field.size() && isDigit(field[i])) {
            ++i, ++fracDigits;
        }
    }
    if (intDigits + fracDigits == 0) {
        return std::nullopt;
    }
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < field.size() && (field[j] == '+' || field[j] == '-')) {
            ++j;
        }
        const std::size_t expDigits = j;
        while (j < field.size() && isDigit(field[j])) {
            ++j;
        }
        if (j == expDigits) {
            return std::nullopt;
        }
        i = j;
    }
    if (i != field.size()) {
        return std::nullopt;
    }

    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(field.data() + mantissa, field.data() + field.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; the decimal magnitude tells which.
        value = decimalMagnitude(field.substr(mantissa)) > 0
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    } else if (ec != std::errc() || ptr != field.data() + field.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool parseDictionaryLine(std::string_view line, DictionaryLine& out) {
    const auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) {
        return false;
    }
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) {
        return false;
    }
    const auto freq = parseFrequency(line.substr(tab2 + 1));
    if (!freq) {
        return false;
    }
    splitSyllables(line.substr(0, tab1), out.syllables);
    if (out.syllables.empty()) {
        return false;
    }
    out.word = line.substr(tab1 + 1, tab2 - tab1 - 1);
    out.freq = *freq;
    return true;
}

} // namespace tavrin::engine
