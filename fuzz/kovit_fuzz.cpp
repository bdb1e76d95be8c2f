// kovit's arguments and command lines against the fake desktop: every output is one line of the
// documented vocabulary with proper Base64; no command waits longer than its own kind allows or
// leaves a key or mouse button down; the number parsers agree with plain ones; and the command
// loop, which ends every wait at the end of input, answers every command it can parse.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "agent/command_line.h"
#include "agent/command_loop.h"
#include "agent/event_line.h"
#include "agent/start_up.h"
#include "agent/testing/fake_x11.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace tavrin::agent;
using tavrin::agent::testing::FakeSleeper;
using tavrin::agent::testing::FakeX11;

using tavrin::fuzz::check;

bool isBase64(std::string_view s) {
    if (s.size() % 4 != 0) {
        return false;
    }
    const std::size_t pad = s.find('=');
    if (pad != std::string_view::npos &&
        (s.size() - pad > 2 || s.find_first_not_of('=', pad) != std::string_view::npos)) {
        return false;
    }
    for (const char c : s.substr(0, pad)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') {
            return false;
        }
    }
    return true;
}

bool isDecimal(std::string_view s, bool sign) {
    if (sign && !s.empty() && s[0] == '-') {
        s.remove_prefix(1);
    }
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The reply a command of this kind may give.
bool wellFormedReply(const Command& command, const std::string& reply) {
    const std::string_view r = reply;
    if (r.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    if (std::holds_alternative<Front>(command) || std::holds_alternative<Activate>(command)) {
        const std::size_t colon = r.find(':', 6);
        return r.substr(0, 6) == "front:" && colon != std::string_view::npos &&
               isDecimal(r.substr(6, colon - 6), true) && isBase64(r.substr(colon + 1));
    }
    if (std::holds_alternative<Selected>(command)) {
        const std::size_t colon = r.find(':', 9);
        return r.substr(0, 9) == "selected:" && colon != std::string_view::npos &&
               isBase64(r.substr(9, colon - 9)) && isBase64(r.substr(colon + 1));
    }
    if (std::holds_alternative<Waitmods>(command)) {
        return r.substr(0, 5) == "mods:" && isDecimal(r.substr(5), false);
    }
    if (std::holds_alternative<Ocr>(command)) {
        return r.substr(0, 4) == "ocr:" && isBase64(r.substr(4));
    }
    return r == "pressed";
}

// The longest a command of this kind may wait in all, in milliseconds.
std::uint64_t waitBound(const Command& command) {
    if (const auto* h = std::get_if<Hold>(&command)) {
        return h->ms;
    }
    if (const auto* c = std::get_if<Click>(&command)) {
        return 50 + 60 * static_cast<std::uint64_t>(std::max<std::int64_t>(c->count, 1));
    }
    if (const auto* w = std::get_if<Waitmods>(&command)) {
        return w->limit <= 0 ? 0 : static_cast<std::uint64_t>(w->limit) + 10;
    }
    if (std::holds_alternative<Drag>(command)) {
        return 80 + 80 + 20 * 20;
    }
    if (std::holds_alternative<Activate>(command)) {
        return 800;
    }
    if (std::holds_alternative<Selected>(command)) {
        return 5 * 120;
    }
    if (std::holds_alternative<Press>(command)) {
        return 16;
    }
    if (std::holds_alternative<Tapmod>(command)) {
        return 60;
    }
    if (std::holds_alternative<Nudge>(command)) {
        return 20;
    }
    return 0;
}

// Waits logged from `from` on, and whether every key and button pressed there was released.
struct Effect {
    std::uint64_t waited = 0;
    bool released = true;
};

Effect effectOf(const std::vector<std::string>& calls, std::size_t from) {
    Effect e;
    std::vector<std::string> held;
    for (std::size_t i = from; i < calls.size(); ++i) {
        const std::string& c = calls[i];
        if (c.rfind("wait ", 0) == 0) {
            e.waited += std::stoull(c.substr(5));
        } else if (c.rfind("key down ", 0) == 0 || c.rfind("mod down ", 0) == 0) {
            held.push_back(c.substr(9, c.find(' ', 9) - 9));
        } else if (c.rfind("key up ", 0) == 0 || c.rfind("mod up ", 0) == 0) {
            const std::string code = c.substr(7, c.find(' ', 7) - 7);
            const auto it = std::find(held.begin(), held.end(), code);
            if (it == held.end()) {
                e.released = false; // released what was never pressed
            } else {
                held.erase(it);
            }
        } else if (c.rfind("down ", 0) == 0) {
            held.push_back("button");
        } else if (c.rfind("up ", 0) == 0) {
            const auto it = std::find(held.begin(), held.end(), "button");
            if (it != held.end()) {
                held.erase(it);
            }
        }
    }
    e.released = e.released && held.empty();
    return e;
}

// The grammar of the number parsers, spelled out: an optional sign, digits, and a value within
// bounds; after "-" only zero.
void checkNumbers(const std::string& w) {
    const bool minus = !w.empty() && w[0] == '-';
    // Only one sign is taken off: "+5" leaves "5", while "--5" leaves "-5" and fails the digits
    // test.
    const std::string digits = w.substr(!w.empty() && (w[0] == '+' || w[0] == '-') ? 1 : 0);
    const bool grammar =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    // strtoull reports overflow through errno and does not reset it on success, so an ERANGE from
    // an earlier word would otherwise make this one look too large.
    errno = 0;
    const unsigned long long u = grammar ? std::strtoull(digits.c_str(), nullptr, 10) : 0;
    const bool fits = grammar && errno != ERANGE;
    for (const std::uint64_t max : {std::uint64_t{100}, std::uint64_t{UINT32_MAX}, UINT64_MAX}) {
        const auto got = parseUnsigned(w, max);
        // "-0" is accepted as 0 and "-1" is refused; 101 fails the bound of 100 but passes the two
        // larger ones.
        const bool want = fits && u <= max && (!minus || u == 0);
        check(got.has_value() == want && (!want || *got == u),
              "parseUnsigned disagrees with the digits grammar");
    }
    const auto s = parseSigned(w, INT32_MIN, INT32_MAX);
    // The negative side reaches one further, as INT32_MIN is -2147483648. The magnitude is negated
    // as a 64-bit value below, where that number still fits.
    const bool signedFits = fits && (minus ? u <= 2147483648ull : u <= 2147483647ull);
    check(s.has_value() == signedFits &&
              (!signedFits ||
               *s == (minus ? -static_cast<std::int64_t>(u) : static_cast<std::int64_t>(u))),
          "parseSigned disagrees with the digits grammar");
    // This holds in one direction only: a refused word is not questioned, but an accepted one must
    // be finite and decimal, which rules out "inf", "nan" and hexadecimal "0x1p3".
    if (const auto d = parseDouble(w)) {
        check(std::isfinite(*d), "parseDouble gave an infinity or NaN");
        check(w.find_first_not_of("+-.0123456789eE") == std::string::npos,
              "parseDouble took something other than decimal text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FakeX11 x11;
    x11.trusted = in.ConsumeBool();
    x11.activatable = in.ConsumeBool();
    if (in.ConsumeBool()) {
        x11.pointerAt = Point{in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>()};
    }
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        x11.modifierStates.push_back(in.ConsumeBool() ? kShiftFlag | kCommandFlag
                                                      : in.ConsumeIntegral<std::uint64_t>());
    }
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        x11.frontApps.push_back(
            FrontApp{in.ConsumeIntegral<std::int32_t>(), in.ConsumeRandomLengthString(12), "cls"});
    }
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        x11.selections.push_back(in.ConsumeRandomLengthString(16));
    }
    std::vector<std::string> args;
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        args.push_back(in.ConsumeRandomLengthString(24));
        x11.statusById[static_cast<std::uint32_t>(args.size())] = in.ConsumeIntegral<std::int8_t>();
    }
    const std::string lines = in.ConsumeRemainingBytesAsString();

    std::vector<std::string> said;
    LineWriter out([&said](std::string_view line) { said.emplace_back(line); });
    const CommandLine commandLine = parseCommandLine(args);
    registerHotkeys(commandLine, x11, out);
    check(said.size() == commandLine.hotkeys.size() + 1, "not one line per hotkey and trusted:");
    for (std::size_t i = 0; i < said.size(); ++i) {
        const std::string& line = said[i];
        check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1 &&
                  line.find('\r') == std::string::npos,
              "a start-up output is not exactly one line");
        if (i < commandLine.hotkeys.size()) {
            check(line.rfind("registered:", 0) == 0 || line.rfind("failed:", 0) == 0,
                  "a hotkey line is neither registered: nor failed:");
        }
    }

    // Each line alone. Its waits run to their end, unless there are so many that only an end of
    // input would stop them in the program: the fake ends them after kEndOfInput.
    constexpr int kEndOfInput = 5000;
    const auto modifierStates = x11.modifierStates;
    std::size_t parsed = 0;
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t lf = std::min(lines.find('\n', at), lines.size());
        std::string line = lines.substr(at, lf - at);
        at = lf + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const std::string_view w : words(line)) {
            checkNumbers(std::string(w));
        }
        const auto command = parseCommand(line);
        if (!command) {
            continue;
        }
        ++parsed;
        FakeSleeper sleeper(x11);
        sleeper.endAfterWaits = kEndOfInput;
        CommandRunner runner(x11, sleeper, [](const std::string& path) { return path; });
        const std::size_t before = x11.calls().size();
        const std::string reply = runner.run(*command);
        check(wellFormedReply(*command, reply), "a reply is not of its command's form");
        const Effect e = effectOf(x11.calls(), before);
        check(e.waited <= waitBound(*command), "a command waited longer than its kind allows");
        check(e.released, "a command left a key or button down");
    }

    // The same lines through the loop, which calls the waits off at the end of input.
    std::FILE* file = fmemopen(const_cast<char*>(lines.data()), lines.size(), "r");
    if (file == nullptr) {
        return 0; // fmemopen refuses an empty buffer
    }
    FakeX11 looped;
    looped.modifierStates = modifierStates;
    FakeSleeper loopSleeper(looped);
    CommandRunner loopRunner(looped, loopSleeper, [](const std::string&) { return "文"; });
    std::vector<std::string> replies;
    LineWriter loopOut([&replies](std::string_view line) { replies.emplace_back(line); });
    runCommandLoop(file, loopRunner, loopOut);
    std::fclose(file);
    check(replies.size() == parsed, "the loop did not answer every command it can parse");
    check(effectOf(looped.calls(), 0).released, "the loop left a key or button down");
    return 0;
}
