/*
 * Checks the number, hotkey and command line parsers against tables that pair an input with the
 * wanted result, nothing included. Rows sit on both sides of each limit, so that a bound moved by
 * one shows up. In the number and hotkey tests the input is put in the failure trace, which tells
 * the rows of a loop apart.
 */
#include "agent/command_line.h"

#include <gtest/gtest.h>

namespace tavrin::agent {
namespace {

TEST(ParseUnsigned, AcceptsOneSignAndDigitsWithinRange) {
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> want;
    };

    // The pairs 4294967295 and 4294967296, and 65535 and 70000, are decided by `max`.
    // 18446744073709551616 never gets that far: the digit reader already refuses its last digit.
    // "-000" passes because the sign is judged by the value, not by the number of digits.
    const Case kCases[] = {
        {"49", UINT32_MAX, 49},
        {"+49", UINT32_MAX, 49},
        {"-0", UINT32_MAX, 0},
        {"-000", UINT32_MAX, 0},
        {"-1", UINT32_MAX, std::nullopt},
        {"4294967295", UINT32_MAX, 4294967295u},
        {"4294967296", UINT32_MAX, std::nullopt},
        {"65535", UINT16_MAX, 65535},
        {"70000", UINT16_MAX, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"", UINT32_MAX, std::nullopt},
        {"+", UINT32_MAX, std::nullopt},
        {"++1", UINT32_MAX, std::nullopt},
        {" 49", UINT32_MAX, std::nullopt},
        {"49 ", UINT32_MAX, std::nullopt},
        {"0x100", UINT32_MAX, std::nullopt},
        {"1e2", UINT32_MAX, std::nullopt},
        {"\xd9\xa3", UINT32_MAX, std::nullopt}, // Arabic-Indic digit three
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseUnsigned(c.text, c.max), c.want);
    }
}

TEST(ParseSigned, CoversTheWholeRangeOfEachType) {
    struct Case {
        const char* text;
        std::int64_t min;
        std::int64_t max;
        std::optional<std::int64_t> want;
    };

    // -2147483649 reads well as 64 bits and fails only against the limit taken from `min`.
    // 9223372036854775808 also fits the unsigned magnitude, so the same digits are accepted after
    // "-" and refused without it.
    const Case kCases[] = {
        {"-5", INT64_MIN, INT64_MAX, -5},
        {"+5", INT64_MIN, INT64_MAX, 5},
        {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
        {"-2147483649", INT32_MIN, INT32_MAX, std::nullopt},
        {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX},
        {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
        {"-9223372036854775809", INT64_MIN, INT64_MAX, std::nullopt},
        {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX},
        {"9223372036854775808", INT64_MIN, INT64_MAX, std::nullopt},
        {"-", INT64_MIN, INT64_MAX, std::nullopt},
        {"1.0", INT64_MIN, INT64_MAX, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSigned(c.text, c.min, c.max), c.want);
    }
}

TEST(ParseDouble, TakesDecimalTextOnly) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };

    // The wanted values, such as 100.5 and -3.25, are exact in binary, so plain equality is
    // enough. "1e999" and "1e-400" both have a valid shape; the first is refused as not finite,
    // the second rounds to zero and is kept.
    const Case kCases[] = {
        {"100", 100.0},        {"100.5", 100.5},      {"1e2", 100.0},
        {"-3.25", -3.25},      {"+7", 7.0},           {".5", 0.5},
        {"a", std::nullopt},   {"", std::nullopt},    {" 1", std::nullopt},
        {"1 ", std::nullopt},  {"1x", std::nullopt},  {"\t1", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e999", std::nullopt},
        {"1.", 1.0},           {"1E+2", 100.0},       {"-.5e-0", -0.5},
        {"1e-400", 0.0}, // too small to tell from zero, still a number
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDouble(c.text), c.want);
    }
    // Sign, digits, fraction and exponent, nothing else: no hexadecimal, no half-written part.
    for (const char* text : {"0x10", "0x1p3", "-0X1A", "infinity", ".", "-.", "1e", "1e+", "e2",
                             "+-1", "1e2.5", "1..2"}) {
        SCOPED_TRACE(text);
        // These fail at different points: "-." has no mantissa digit, "1e+" no exponent digit, and
        // "0x10" and "1e2.5" leave "x10" and ".5" unread.
        EXPECT_EQ(parseDouble(text), std::nullopt);
    }
}

TEST(ParseHotkeySpec, SplitsAtColonsDroppingEmptyPieces) {
    struct Case {
        const char* arg;
        std::optional<HotkeySpec> want;
    };

    // What counts is the number of pieces left after the empty ones are dropped: "a::49:256"
    // leaves three, "a:49:256:1" four and "a:49:" two. "x: 49:0" has three, but the space stays in
    // the piece and the number parser refuses it.
    const Case kCases[] = {
        {"a:49:256", HotkeySpec{"a", 49, 256}},
        {"a::49:256", HotkeySpec{"a", 49, 256}},
        {":a:49:256", HotkeySpec{"a", 49, 256}},
        {"a:49:256:", HotkeySpec{"a", 49, 256}},
        {"x:+49:256", HotkeySpec{"x", 49, 256}},
        {"x:-0:0", HotkeySpec{"x", 0, 0}},
        {"ready:1:2", HotkeySpec{"ready", 1, 2}},
        {"a:49:256:1", std::nullopt},
        {"a:49:", std::nullopt},
        {"x:-1:0", std::nullopt},
        {"x:4294967296:0", std::nullopt},
        {"x: 49:0", std::nullopt},
        {"x:49:0x100", std::nullopt},
        {"--watch-select", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(parseHotkeySpec(c.arg), c.want);
    }
}

// Every output is one line, and a name is printed whole on its "registered:" line and on each
// press: a line break in it would split the line, or forge one of another kind.
TEST(ParseHotkeySpec, RefusesANameWithALineBreak) {
    // Apart from the break, each of these would be a valid spec. In "\n:49:256" the break alone is
    // a non-empty piece, so it counts as the name and is not dropped.
    for (const char* arg : {"a\nb:49:256", "x\nready:1:2", "a\r:49:256", "\n:49:256"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(parseHotkeySpec(arg), std::nullopt);
    }
    // Other control characters are allowed: a tab does not end the output line.
    EXPECT_EQ(parseHotkeySpec("a\tb:49:256"), (HotkeySpec{"a\tb", 49, 256}));
}

TEST(ParseCommandLine, KeepsAcceptedSpecsInOrderAndAnyWatchFlag) {
    struct Case {
        std::vector<std::string> args;
        CommandLine want;
    };

    // "b:3" is skipped without leaving a gap, so "a:4:5" comes second and gets id 2. The repeated
    // name "a" is kept twice. "--watch-selection" shows that the flag must match whole, not by its
    // beginning.
    const Case kCases[] = {
        {{}, {false, {}}},
        {{"--watch-select", "--watch-select"}, {true, {}}},
        {{"bad", "a:49:256"}, {false, {{"a", 49, 256}}}},
        {{"a:1:2", "b:3", "a:4:5", "--watch-select"}, {true, {{"a", 1, 2}, {"a", 4, 5}}}},
        {{"--watch-selection", "-w"}, {false, {}}},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(parseCommandLine(c.args), c.want);
    }
}

} // namespace
} // namespace tavrin::agent
