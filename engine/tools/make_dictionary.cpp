// Builds pinyin.dict from a word list in the YAML-headed, TAB-separated layout that Debian's
// pinyin word lists use ("word<TAB>syllables<TAB>weight" after a "..." line).
//
// Usage: tavrin-make-dictionary WORD_LIST OUTPUT
//
// Entries the engine cannot express are left out (syllables that are not plain lower-case
// letters, a missing or non-numeric weight), and so are entries using the interjection syllables
// m, n, ng and hm: with a one-letter syllable such as "n" in the dictionary, a typed initial n
// becomes a whole syllable and abbreviations like "nh" stop reaching 你好. The rest is written
// sorted by descending weight, keeping the list's order among equal weights, so that predictions
// (which follow file order) come most frequent first.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tavrin-make-dictionary WORD_LIST OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "tavrin-make-dictionary: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<Word> words;
    long long inexpressible = 0, interjections = 0;
    bool body = false;
    std::string line;
    while (std::getline(in, line)) {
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
            ++inexpressible;
            continue;
        }
        const auto syllables = split(fields[1], ' ');
        if (!std::all_of(syllables.begin(), syllables.end(), plainSyllable)) {
            ++inexpressible;
            continue;
        }
        if (std::any_of(syllables.begin(), syllables.end(), interjection)) {
            ++interjections;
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
            ++inexpressible;
            continue;
        }
        words.push_back({fields[1], fields[0], weight});
    }
    if (!body) {
        std::cerr << "tavrin-make-dictionary: no word list body (\"...\" line) in " << argv[1]
                  << "\n";
        return 1;
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.weight > b.weight; });

    const std::string output = argv[2];
    const std::string partial = output + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (const Word& w : words)
            out << w.syllables << '\t' << w.text << '\t' << w.weight << '\n';
        if (!out.flush()) {
            std::cerr << "tavrin-make-dictionary: cannot write " << partial << "\n";
            return 1;
        }
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::cerr << "tavrin-make-dictionary: cannot rename to " << output << "\n";
        return 1;
    }
    std::cout << "pinyin.dict: kept " << words.size() << " entries, left out "
              << inexpressible + interjections << " (" << inexpressible << " inexpressible, "
              << interjections << " with m/n/ng/hm)\n";
    return 0;
}
