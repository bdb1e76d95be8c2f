/*
 * Turns text into numbers, hotkey specs and start-up options, giving nothing for text that does
 * not fit the grammar from end to end. Both integer parsers share one digit reader that keeps sign
 * and magnitude apart, and each then applies its own range. A hotkey spec is cut at colons and its
 * last two pieces go through the unsigned parser. The functions keep no state between calls.
 */
#include "agent/command_line.h"

#include <cmath>
#include <cstdlib>

namespace tavrin::agent {

namespace {

// The sign stays beside the magnitude, so that "-0" can be told from "-1" and the magnitude of
// INT64_MIN, one more than INT64_MAX, still fits.
struct Digits {
    bool negative = false;
    std::uint64_t value = 0;
};

// Values beyond 64 bits give nothing, which every caller treats as out of range.
std::optional<Digits> readDigits(std::string_view text) {
    Digits d;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        d.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic wraps silently. After
        // 1844674407370955161 a digit 5 passes, since (UINT64_MAX - 5) / 10 is that same number; a
        // digit 6 gives one less and is refused.
        if (d.value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        d.value = d.value * 10 + digit;
    }
    return d;
}

} // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max) {
    const auto d = readDigits(text);
    if (!d || d->value > max || (d->negative && d->value != 0)) {
        return std::nullopt;
    }
    return d->value;
}

std::optional<std::int64_t> parseSigned(std::string_view text, std::int64_t min, std::int64_t max) {
    const auto d = readDigits(text);
    if (!d) {
        return std::nullopt;
    }
    if (d->negative) {
        // Expects a `min` of zero or below. For INT32_MIN this is 2147483647 + 1 = 2147483648; for
        // 0 the sum wraps round to 0.
        const auto limit = static_cast<std::uint64_t>(-(min + 1)) + 1; // |min| without overflow
        if (d->value > limit) {
            return std::nullopt;
        }
        // Casting one less keeps the number within int64: 9223372036854775808 becomes
        // 9223372036854775807, then its negative less one, INT64_MIN. Zero goes separately because
        // `value - 1` would wrap.
        return d->value == 0 ? 0 : -static_cast<std::int64_t>(d->value - 1) - 1;
    }
    if (d->value > static_cast<std::uint64_t>(max)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(d->value);
}

std::optional<double> parseDouble(std::string_view text) {
    // strtod alone would also take hexadecimal ("0x1p3"), infinities and NaN, so the decimal
    // shape is checked first and strtod only converts it.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Digits on both sides of the point count together, so "1." and ".5" pass while "." does not.
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    const std::string copy(text); // strtod needs a terminated string
    const double value = std::strtod(copy.c_str(), nullptr);
    // An exponent too large, as in "1e999", has a valid shape but converts to infinity.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<HotkeySpec> parseHotkeySpec(std::string_view arg) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // `start` equals the size after a trailing colon; that last round finds an empty piece and
    // stops.
    while (start <= arg.size()) {
        const auto colon = arg.find(':', start);
        const auto end = colon == std::string_view::npos ? arg.size() : colon;
        if (end > start) {
            pieces.push_back(arg.substr(start, end - start));
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    // The name is printed whole as a line of output; a line break would split it into two.
    if (pieces.size() != 3 || pieces[0].find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto keyCode = parseUnsigned(pieces[1], UINT32_MAX);
    const auto modifiers = parseUnsigned(pieces[2], UINT32_MAX);
    if (!keyCode || !modifiers) {
        return std::nullopt;
    }
    return HotkeySpec{std::string(pieces[0]), static_cast<std::uint32_t>(*keyCode),
                      static_cast<std::uint32_t>(*modifiers)};
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (const auto& arg : args) {
        if (arg == "--watch-select") {
            line.watchSelect = true;
        } else if (auto spec = parseHotkeySpec(arg)) {
            line.hotkeys.push_back(std::move(*spec));
        }
    }
    return line;
}

} // namespace tavrin::agent
