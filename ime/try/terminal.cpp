#include "ime/try/terminal.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ime/utf16.h"

namespace tavrin::ime::tryout {

namespace {

using Kind = ScriptEvent::Kind;

// Several byte sequences may name one key, as four do for Home. An empty spec marks a sequence
// that is known but makes no event. The array size is written out, so a new row needs a larger
// number.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kSequences{{
    {"\x1b[A", "up"},        {"\x1b[B", "down"},    {"\x1b[C", "right"},
    {"\x1b[D", "left"},      {"\x1bOA", "up"},      {"\x1bOB", "down"},
    {"\x1bOC", "right"},     {"\x1bOD", "left"},    {"\x1b[H", "home"},
    {"\x1bOH", "home"},      {"\x1b[1~", "home"},   {"\x1b[7~", "home"},
    {"\x1b[F", "end"},       {"\x1bOF", "end"},     {"\x1b[4~", "end"},
    {"\x1b[8~", "end"},      {"\x1b[5~", "pageup"}, {"\x1b[6~", "pagedown"},
    {"\x1b[Z", "shift+tab"}, {"\x1b[3~", ""}, // forward delete: nothing to do
}};

// Kept apart from `kSequences` because F2 becomes a shift tap, which is an event kind of its own
// and not a key spec.
constexpr std::array<std::string_view, 2> kF2{"\x1bOQ", "\x1b[12~"};

// The key spec of one plain byte below 0x80.
std::string specOf(char c) {
    switch (c) {
    case '\r':
    case '\n':
        return "return";
    case '\t':
        return "tab";
    case 0x7f:
    case 0x08:
        return "delete";
    case ' ':
        return "space";
    default:
        if (c >= 1 && c <= 26) {
            return std::string("ctrl+") + static_cast<char>('a' + c - 1);
        }
        return std::string(1, c);
    }
}

void addKey(TerminalInput& input, const std::string& spec) {
    if (const auto event = keyEventFor(spec)) {
        input.events.push_back(ScriptEvent{Kind::Key, *event, {}, {}});
    }
}

std::size_t sequenceLength(std::string_view bytes) {
    // ESC [ parameters… final byte (0x40–0x7E); ESC O final.
    if (bytes.size() >= 3 && bytes[1] == 'O') {
        return 3;
    }
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        if (bytes[i] >= 0x40 && bytes[i] <= 0x7e) {
            return i + 1;
        }
    }
    return bytes.size();
}

// `rest` is the beginning of a multi-byte UTF-8 character and nothing else: a read that ended
// inside the character.
bool isCutCharacter(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    const std::size_t length = (lead >> 5) == 0x6    ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || rest.size() >= length) {
        return false;
    }
    return std::all_of(rest.begin() + 1, rest.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

std::string visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "⏎";
        } else if (c == '\t') {
            out += "⇥";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "·";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

TerminalInput decodeTerminalInput(std::string_view bytes) {
    TerminalInput input;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::string_view rest = bytes.substr(at);
        const char c = rest[0];
        if (c == 0x03 || c == 0x04) {
            input.quit = true;
            return input;
        }
        if (c == 0x1b) {
            if (rest.size() == 1) {
                addKey(input, "escape");
                break;
            }
            if (rest[1] == '[' || rest[1] == 'O') {
                const std::size_t length = sequenceLength(rest);
                const std::string_view sequence = rest.substr(0, length);
                if (std::find(kF2.begin(), kF2.end(), sequence) != kF2.end()) {
                    input.events.push_back(ScriptEvent{Kind::ShiftTap, {}, {}, {}});
                }
                for (const auto& [known, spec] : kSequences) {
                    if (known == sequence && !spec.empty()) {
                        addKey(input, std::string(spec));
                    }
                }
                at += length;
                continue;
            }
            if (static_cast<unsigned char>(rest[1]) < 0x80) {
                addKey(input, "alt+" + specOf(rest[1]));
                at += 2;
                continue;
            }
            addKey(input, "escape");
            at += 1;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            addKey(input, specOf(c));
            at += 1;
            continue;
        }
        if (isCutCharacter(rest)) {
            input.unfinished = std::string(rest);
            break;
        }
        const std::string ch = *KeyEvent{kKeyDown, 0, 0, std::string(rest)}.ch();
        input.events.push_back(ScriptEvent{Kind::Key, keyEventForCharacter(ch), {}, {}});
        at += ch.size();
    }
    return input;
}

std::string panelText(const panel::PanelModel& model, bool colour) {
    const auto styled = [colour](std::string_view code, const std::string& text) {
        return colour ? "\x1b[" + std::string(code) + "m" + text + "\x1b[0m" : text;
    };
    std::string out;
    const auto numbered = [&](std::size_t i) {
        return std::to_string(i + 1) + (model.vertical ? ". " : " ") + model.cands[i];
    };
    if (model.vertical) {
        if (!model.header.empty()) {
            out += styled("1", model.header) + "\n";
        }
        // The highlighted reply is the one Return and Space pick.
        for (std::size_t i = 0; i < model.cands.size(); ++i) {
            const bool highlighted = static_cast<int>(i) == model.highlight;
            std::string line = numbered(i);
            if (highlighted) {
                line = colour ? styled("7", line) : "[" + line + "]";
            }
            out += line + "\n";
        }
    } else {
        std::string row;
        for (std::size_t i = 0; i < model.cands.size(); ++i) {
            const bool highlighted = !model.predict && static_cast<int>(i) == model.highlight;
            std::string cell = numbered(i);
            if (highlighted) {
                cell = colour ? styled("7", cell) : "[" + cell + "]";
            } else if (model.predict) {
                cell = styled("2", cell);
            }
            row += (row.empty() ? "" : "  ") + cell;
        }
        if (!model.page.empty()) {
            row += (row.empty() ? "" : "  ") + ("‹" + model.page + "›");
        }
        if (!row.empty()) {
            out += row + "\n";
        }
        std::string tags;
        // The companion's languages when it sent them, as the panel draws them.
        for (const panel::LangTag& lang : panel::shownLangTags(model)) {
            const std::string& name = lang.tag;
            const std::string shown = lang.code != model.target ? name
                                      : colour                  ? styled("7", " " + name + " ")
                                                                : "[" + name + "]";
            tags += (tags.empty() ? "" : "  ") + shown;
        }
        if (!model.tone.empty()) {
            tags += " · " + model.tone;
        }
        out += tags + "\n";
    }
    if (!model.text.empty()) {
        if (model.isError) {
            out += colour ? styled("31", model.text) : "✗ " + model.text;
        } else if (model.pending) {
            out += colour ? styled("2", model.text) : model.text + " …";
        } else {
            out += model.text;
        }
        out += "\n";
    }
    return out;
}

std::string documentLine(const MemoryTextClient& document, bool colour) {
    const std::u16string units = toUtf16(document.text());
    const TextRange marked = document.markedRange();
    const std::size_t caret = std::min(document.selectedRange().location, units.size());
    std::string out;
    const auto piece = [&](std::size_t from, std::size_t to) {
        return visible(toUtf8(std::u16string_view(units).substr(from, to - from)));
    };
    if (marked.location == kNotFound) {
        return piece(0, caret) + "▏" + piece(caret, units.size());
    }
    const std::size_t markEnd = std::min(marked.location + marked.length, units.size());
    const std::string open = colour ? "\x1b[4m" : "⟦";
    const std::string close = colour ? "\x1b[24m" : "⟧";
    out = piece(0, marked.location) + open;
    if (caret >= marked.location && caret <= markEnd) {
        out += piece(marked.location, caret) + "▏" + piece(caret, markEnd) + close;
    } else {
        out += piece(marked.location, markEnd) + close;
    }
    out += piece(markEnd, units.size());
    return out;
}

std::string screenText(const TrySession& session, bool colour) {
    std::string out = colour ? "\x1b[1mtavrin-try\x1b[0m" : "tavrin-try";
    out += "  F2 Shift tap (中/英) · Alt = Option (Alt+R replies, Alt+Return Chinese) · "
           "Tab language · ` tone · Ctrl+C quit\n\n";
    out += documentLine(session.document(), colour) + "\n\n";
    if (const auto& panel = session.panels().panel()) {
        out += panelText(*panel, colour);
    }
    if (const auto& chip = session.panels().chip()) {
        out += "\n" + (colour ? "\x1b[7m " + *chip + " \x1b[0m" : "(" + *chip + ")") + "\n";
    }
    return out;
}

} // namespace tavrin::ime::tryout
