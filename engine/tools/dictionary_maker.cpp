// Entries the engine cannot express are left out (syllables that are not plain lower-case
// letters, a missing or non-numeric weight), and so are entries using the interjection syllables
// m, n, ng and hm: with a one-letter syllable such as "n" in the dictionary, a typed initial n
// becomes a whole syllable and abbreviations like "nh" stop reaching 你好. The rest is written
// sorted by descending weight, keeping the list's order among equal weights, so that predictions
// (which follow file order) come most frequent first.

#include "engine/tools/dictionary_maker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "common/utf8.h"

namespace tavrin::engine {
namespace {

struct Word {
    std::string syllables;
    std::string text;
    long long weight;
};

bool plainSyllable(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool interjection(const std::string& s) {
    return s == "m" || s == "n" || s == "ng" || s == "hm";
}

// The list writes lüe and nüe as lue and nue (and every other ü as v, or as u where j, q, x
// and y make it unambiguous). The engine spells them lve and nve, as its readings of user terms
// do, and takes lue and nue as second spellings when typed.
std::string spelledWithV(const std::vector<std::string>& syllables) {
    std::string out;
    for (const std::string& s : syllables) {
        if (!out.empty()) {
            out += ' ';
        }
        out += s == "lue" ? "lve" : s == "nue" ? "nve" : s;
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(s);
    while (std::getline(in, piece, by)) {
        out.push_back(piece);
    }
    if (!s.empty() && s.back() == by) {
        out.emplace_back();
    }
    return out;
}

} // namespace

std::optional<WordListCounts> makeDictionary(std::istream& wordList, std::ostream& dictionary,
                                             std::ostream& err) {
    std::vector<Word> words;
    WordListCounts counts;
    bool body = false;
    std::string line;
    std::size_t lineNumber = 0, firstNotUtf8 = 0;
    while (std::getline(wordList, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!body) {
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The engine refuses a whole file for one such line.
        if (!isValidUtf8(line)) {
            if (counts.notUtf8++ == 0) {
                firstNotUtf8 = lineNumber;
            }
            continue;
        }
        const auto fields = split(line, '\t');
        if (fields.size() != 3 || fields[1].empty()) {
            ++counts.inexpressible;
            continue;
        }
        const auto syllables = split(fields[1], ' ');
        if (!std::all_of(syllables.begin(), syllables.end(), plainSyllable)) {
            ++counts.inexpressible;
            continue;
        }
        if (std::any_of(syllables.begin(), syllables.end(), interjection)) {
            ++counts.interjections;
            continue;
        }
        std::size_t used = 0;
        long long weight = 0;
        try {
            weight = std::stoll(fields[2], &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != fields[2].size() || weight < 0 || fields[0].empty()) {
            ++counts.inexpressible;
            continue;
        }
        words.push_back({spelledWithV(syllables), fields[0], weight});
    }
    // A read error ends getline like the end of the file; only the bad bit tells them apart.
    if (wordList.bad()) {
        err << "tavrin-make-dictionary: cannot read the word list to its end\n";
        return std::nullopt;
    }
    if (!body) {
        err << "tavrin-make-dictionary: no word list body (\"...\" line)\n";
        return std::nullopt;
    }
    if (counts.notUtf8 > 0) {
        err << "tavrin-make-dictionary: skipped " << counts.notUtf8
            << (counts.notUtf8 == 1 ? " line that is" : " lines that are")
            << " not UTF-8, the first at line " << firstNotUtf8 << "\n";
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.weight > b.weight; });
    for (const Word& w : words) {
        if (!(dictionary << w.syllables << '\t' << w.text << '\t' << w.weight << '\n')) {
            break;
        }
    }
    if (!dictionary.flush()) {
        err << "tavrin-make-dictionary: cannot write the dictionary\n";
        return std::nullopt;
    }
    counts.kept = words.size();
    return counts;
}

namespace {

// Where to write: a regular file (or a new one) through a temporary file beside it, renamed over
// it once complete, so that a failed run leaves the old dictionary; anything else, a device or a
// pipe, in place, since renaming over it would replace it.
bool writesInPlace(const std::string& output) {
    std::error_code ec;
    const auto status = std::filesystem::status(output, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

} // namespace

int runMakeDictionary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) {
        err << "usage: tavrin-make-dictionary WORD_LIST OUTPUT\n";
        return 2;
    }
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        err << "tavrin-make-dictionary: cannot read " << args[0] << "\n";
        return 1;
    }
    const std::string& output = args[1];
    const bool inPlace = writesInPlace(output);
    const std::string target = inPlace ? output : output + ".partial";
    std::ofstream dictionary(target, std::ios::binary | std::ios::trunc);
    if (!dictionary) {
        err << "tavrin-make-dictionary: cannot write " << target << "\n";
        return 1;
    }
    const std::optional<WordListCounts> counts = makeDictionary(in, dictionary, err);
    // Closing can be where a full disk or a lost file server first shows.
    dictionary.close();
    if (!counts || dictionary.fail()) {
        if (counts) {
            err << "tavrin-make-dictionary: cannot write " << target << "\n";
        }
        if (!inPlace) {
            std::remove(target.c_str());
        }
        return 1;
    }
    if (!inPlace && std::rename(target.c_str(), output.c_str()) != 0) {
        err << "tavrin-make-dictionary: cannot rename " << target << " to " << output << "\n";
        std::remove(target.c_str());
        return 1;
    }
    out << "pinyin.dict: kept " << counts->kept << " entries, left out "
        << counts->inexpressible + counts->interjections + counts->notUtf8 << " ("
        << counts->inexpressible << " inexpressible, " << counts->interjections
        << " with m/n/ng/hm, " << counts->notUtf8 << " not UTF-8)\n";
    return out.flush() ? 0 : 1;
}

} // namespace tavrin::engine
