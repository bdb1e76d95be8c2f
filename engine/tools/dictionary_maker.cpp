// Entries the engine cannot express are left out (syllables that are not plain lower-case
// letters, a missing or non-numeric weight), and so are entries using the interjection syllables
// m, n, ng and hm: with a one-letter syllable such as "n" in the dictionary, a typed initial n
// becomes a whole syllable and abbreviations like "nh" stop reaching 你好. The rest is written
// sorted by descending weight, keeping the list's order among equal weights, so that predictions
// (which follow file order) come most frequent first.

#include "engine/tools/dictionary_maker.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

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

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(s);
    while (std::getline(in, piece, by))
        out.push_back(piece);
    if (!s.empty() && s.back() == by)
        out.emplace_back();
    return out;
}

} // namespace

std::optional<WordListCounts> makeDictionary(std::istream& wordList, std::ostream& dictionary,
                                             std::ostream& err) {
    std::vector<Word> words;
    WordListCounts counts;
    bool body = false;
    std::string line;
    while (std::getline(wordList, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!body) {
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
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
        words.push_back({fields[1], fields[0], weight});
    }
    if (!body) {
        err << "tavrin-make-dictionary: no word list body (\"...\" line)\n";
        return std::nullopt;
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.weight > b.weight; });
    for (const Word& w : words)
        dictionary << w.syllables << '\t' << w.text << '\t' << w.weight << '\n';
    if (!dictionary.flush()) {
        err << "tavrin-make-dictionary: cannot write the dictionary\n";
        return std::nullopt;
    }
    counts.kept = words.size();
    return counts;
}

int runMakeDictionary(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) {
        err << "usage: tavrin-make-dictionary WORD_LIST OUTPUT\n";
        return 2;
    }
    std::ifstream in(args[0]);
    if (!in) {
        err << "tavrin-make-dictionary: cannot read " << args[0] << "\n";
        return 1;
    }
    const std::string& output = args[1];
    const std::string partial = output + ".partial";
    std::optional<WordListCounts> counts;
    {
        std::ofstream dictionary(partial, std::ios::binary | std::ios::trunc);
        counts = makeDictionary(in, dictionary, err);
        if (!counts)
            return 1;
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        err << "tavrin-make-dictionary: cannot rename to " << output << "\n";
        return 1;
    }
    out << "pinyin.dict: kept " << counts->kept << " entries, left out "
        << counts->inexpressible + counts->interjections << " (" << counts->inexpressible
        << " inexpressible, " << counts->interjections << " with m/n/ng/hm)\n";
    return 0;
}

} // namespace tavrin::engine
