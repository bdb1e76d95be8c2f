/*
 * Turns kovit's output lines into KovitEvent values and builds and classifies the command lines
 * sent to it. Reading goes by shape: a line is split at its colons, the number of fields picks a
 * reader, and that reader checks the first word and then decodes numbers and Base64. A bad field
 * yields nothing rather than a half-filled event. For commands, kovitReplyKind runs the agent's
 * own parser and maps the parsed type to the kind of reply, and kovitOcr uses it to check what it
 * built. There is no shared state.
 */
#include "companion/kovit_lines.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <variant>

#include "agent/command_line.h"
#include "agent/command_loop.h"

namespace tavrin::companion {

namespace {

using Kind = KovitEvent::Kind;

// The value of one Base64 letter, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    return c == '/' ? 63 : -1;
}

// Only the canonical form kovit writes: whole groups of four, "=" padding at the very end and
// zero bits under it. Anything else is a damaged line, and a lenient reading would turn it into
// text nobody selected.
std::optional<std::string> fromBase64(std::string_view in) {
    if (in.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Counts at most two, so a third "=" stays among the letters and sextet refuses it: "Y==="
    // fails this way. The size test keeps empty input, which decodes to empty text, from being
    // indexed.
    while (padding < 2 && padding < in.size() && in[in.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(in.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < in.size() - padding; ++i) {
        const int v = sextet(in[i]);
        if (v < 0) {
            return std::nullopt;
        }
        // Keeps the last four letters, 24 bits, so nothing has to be cleared between groups.
        bits = (bits << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        if (++count == 4) {
            out += static_cast<char>(bits >> 16 & 0xFF);
            out += static_cast<char>(bits >> 8 & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            count = 0;
        }
    }
    // Two letters are left over, 12 bits for one byte. "YQ==" gives 24 and 16, so 24 * 64 + 16 =
    // 1552: the low four bits are zero and 1552 >> 4 is 97, "a". "YR==" gives 1553 and is refused.
    // The letters of an earlier group may still sit above these, hence the 0xFF.
    if (padding == 2) {
        if ((bits & 0xF) != 0) {
            return std::nullopt;
        }
        out += static_cast<char>(bits >> 4 & 0xFF);
    } else if (padding == 1) {
        // Three letters are left over, 18 bits for two bytes, so two bits must be zero.
        if ((bits & 0x3) != 0) {
            return std::nullopt;
        }
        out += static_cast<char>(bits >> 10 & 0xFF);
        out += static_cast<char>(bits >> 2 & 0xFF);
    }
    return out;
}

// Empty fields are kept, also at the end: "front:0:" gives three and an empty line gives one. The
// views point into the caller's line and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto colon = line.find(':');
        out.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) {
            return out;
        }
        line.remove_prefix(colon + 1);
    }
}

std::optional<std::int64_t> number(std::string_view text) {
    // kovit writes plain decimals; a sign of "+" would mean the line was not its own.
    if (text.starts_with('+')) {
        return std::nullopt;
    }
    // Takes the whole 64-bit range; a caller with a narrower field checks that itself, as
    // threeFields does for the pid.
    return agent::parseSigned(text, INT64_MIN, INT64_MAX);
}

std::optional<KovitEvent> withName(Kind kind, std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    KovitEvent e;
    e.kind = kind;
    e.name = std::string(name);
    return e;
}

// The fixed words are tested before the hotkey names, and that order decides when a hotkey shares
// one of them.
std::optional<KovitEvent> bareWord(std::string_view line,
                                   const std::vector<std::string>& hotkeyNames) {
    KovitEvent e;
    if (line == "ready") {
        e.kind = Kind::Ready;
    } else if (line == "pressed") {
        e.kind = Kind::Pressed;
    } else if (line == "mousedown") {
        e.kind = Kind::MouseDown;
    } else if (!line.empty() &&
               std::find(hotkeyNames.begin(), hotkeyNames.end(), line) != hotkeyNames.end()) {
        e.kind = Kind::Hotkey;
        e.name = std::string(line);
    } else {
        return std::nullopt;
    }
    return e;
}

std::optional<KovitEvent> twoFields(std::string_view head, std::string_view value) {
    KovitEvent e;
    if (head == "registered") {
        return withName(Kind::Registered, value);
    }
    if (head == "trusted" && (value == "true" || value == "false")) {
        e.kind = Kind::Trusted;
        e.trusted = value == "true";
        return e;
    }
    if (head == "mods") {
        const auto ms = number(value);
        if (!ms) {
            return std::nullopt;
        }
        e.kind = Kind::Mods;
        e.milliseconds = *ms;
        return e;
    }
    if (head == "ocr") {
        auto text = fromBase64(value);
        if (!text) {
            return std::nullopt;
        }
        e.kind = Kind::Ocr;
        e.text = std::move(*text);
        return e;
    }
    return std::nullopt;
}

// Indexes f unchecked, so it relies on parseKovitLine passing exactly three fields.
std::optional<KovitEvent> threeFields(const std::vector<std::string_view>& f) {
    KovitEvent e;
    if (f[0] == "failed") {
        const auto status = number(f[2]);
        if (!status) {
            return std::nullopt;
        }
        auto named = withName(Kind::Failed, f[1]);
        if (named) {
            named->status = *status;
        }
        return named;
    }
    if (f[0] == "front") {
        const auto pid = number(f[1]);
        auto text = fromBase64(f[2]);
        // The range is checked before the cast: 99999999999 fits in 64 bits but would become
        // another pid as an int.
        if (!pid || *pid < INT_MIN || *pid > INT_MAX || !text) {
            return std::nullopt;
        }
        e.kind = Kind::Front;
        e.pid = static_cast<int>(*pid);
        e.text = std::move(*text);
        return e;
    }
    if (f[0] == "selected") {
        auto text = fromBase64(f[1]);
        auto app = fromBase64(f[2]);
        if (!text || !app) {
            return std::nullopt;
        }
        e.kind = Kind::Selected;
        e.text = std::move(*text);
        e.appName = std::move(*app);
        return e;
    }
    return std::nullopt;
}

std::optional<KovitEvent> selection(const std::vector<std::string_view>& f) {
    const auto x = number(f[1]);
    const auto y = number(f[2]);
    auto text = fromBase64(f[3]);
    if (f[0] != "selection" || !x || !y || !text) {
        return std::nullopt;
    }
    KovitEvent e;
    e.kind = Kind::Selection;
    e.x = *x;
    e.y = *y;
    e.text = std::move(*text);
    return e;
}

} // namespace

std::optional<KovitEvent> parseKovitLine(std::string_view line,
                                         const std::vector<std::string>& hotkeyNames) {
    const auto f = fields(line);
    // Decoded text may hold colons without upsetting the count, since the Base64 alphabet has
    // none.
    switch (f.size()) {
    case 1:
        return bareWord(line, hotkeyNames);
    case 2:
        return twoFields(f[0], f[1]);
    case 3:
        return threeFields(f);
    case 4:
        return selection(f);
    default:
        return std::nullopt;
    }
}

std::optional<KovitEvent::Kind> kovitReplyKind(std::string_view command) {
    // kovit reads up to "\n" and drops one "\r" before it: either inside a command would make
    // kovit read something other than what was checked here.
    if (command.find_first_of("\r\n") != std::string_view::npos ||
        command.size() > agent::kMaxCommandLine) {
        return std::nullopt;
    }
    const auto parsed = agent::parseCommand(command);
    if (!parsed) {
        return std::nullopt;
    }
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, agent::Front> || std::is_same_v<C, agent::Activate>) {
                return Kind::Front;
            } else if constexpr (std::is_same_v<C, agent::Selected>) {
                return Kind::Selected;
            } else if constexpr (std::is_same_v<C, agent::Waitmods>) {
                return Kind::Mods;
            } else if constexpr (std::is_same_v<C, agent::Ocr>) {
                return Kind::Ocr;
            } else {
                // Catches every remaining command type, so a new command with a reply of its own
                // needs a branch above, or it will be expected to answer "pressed".
                return Kind::Pressed;
            }
        },
        *parsed);
}

// Only formats, like the next two functions; whether the command is well formed is for
// kovitReplyKind to tell.
std::string kovitPress(std::uint16_t keyCode, std::uint64_t flags) {
    return "press " + std::to_string(keyCode) + " " + std::to_string(flags);
}

std::string kovitActivate(int pid) {
    return "activate " + std::to_string(pid);
}

std::string kovitWaitMods(int ms) {
    return "waitmods " + std::to_string(ms);
}

std::optional<std::string> kovitOcr(std::string_view path) {
    std::string command = "ocr ";
    command += path;
    // An empty optional differs from Kind::Ocr, so this one comparison also refuses a path with a
    // line break or one that makes the command too long. Spaces in the path go through unquoted.
    if (path.empty() || kovitReplyKind(command) != Kind::Ocr) {
        return std::nullopt;
    }
    return command;
}

} // namespace tavrin::companion
