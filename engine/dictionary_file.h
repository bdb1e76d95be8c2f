#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tavrin::engine {

/// One usable line of a dictionary file (see dictionary-format.md).
struct DictionaryLine {
    std::vector<std::string_view> syllables; // never empty
    std::string_view word;
    double freq = 0;
};

/// The frequency field: optional sign, digits, optional fraction, optional exponent, and nothing
/// else. Values too large for a double become ±infinity, too small ones ±0.
std::optional<double> parseFrequency(std::string_view field);

/// Splits one line (without its LF) into a DictionaryLine; false when the line must be skipped.
/// `out.syllables` is reused.
bool parseDictionaryLine(std::string_view line, DictionaryLine& out);

/// Calls `onLine(std::string_view)` for every non-empty line of `text`. Lines end at LF, except
/// an LF right after a CR: CR LF is one character and no separator, so a CR LF file runs on.
template <typename F>
void forEachLine(std::string_view text, F&& onLine) {
    std::size_t begin = 0;
    std::size_t at = 0;
    while ((at = text.find('\n', at)) != std::string_view::npos) {
        if (at > 0 && text[at - 1] == '\r') {
            ++at;
            continue;
        }
        if (at > begin) {
            onLine(text.substr(begin, at - begin));
        }
        begin = ++at;
    }
    if (begin < text.size()) {
        onLine(text.substr(begin));
    }
}

} // namespace tavrin::engine
