// The production engine against a plain transcription of its rules (testing/reference_engine),
// on random dictionaries, inputs, weights and terms. Syllables are chosen to overlap as prefixes
// and to trip the lookahead; frequencies tie, go negative and overflow.

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "common/graphemes.h"
#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"
#include "engine/testing/reference_engine.h"

namespace tavrin::engine {
namespace {

// Many entries begin or end like others ("xi", "xian", "xiang"), so one typed string can be cut in
// several ways. The accented e is two code points but one character.
const std::vector<std::string> kSyllables = {
    "a",   "an",    "ang", "ai", "ni", "nian", "niang", "xi", "xian",      "xiang",
    "zh",  "zhong", "zhu", "u",  "iu", "hao",  "h",     "he", "e\xCC\x81", "lve",
    "guo", "ren",   "min", "de", "v",  "ia",   "lue",   "lu", "nve",       "nu"};
const std::vector<std::string> kCharacters = {"中", "国", "人", "民", "的", "好", "你",
                                              "略", "我", "们", "长", "先", "想", "x"};
// 3 and 10 are listed twice to make ties likelier, and 2.99 lies just under the 3.0 a word needs
// to be kept for prediction.
const std::vector<double> kFrequencies = {0,  1,  2.99, 3,   3,  5,    10,
                                          10, 50, 100,  1e6, -1, -0.5, 1e300};

struct Random {
    std::mt19937 gen;

    // Uniform over 0 to n - 1. n must not be 0, since n - 1 would wrap around; callers with a
    // possibly empty list have to check first.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
    }

    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

    std::string word(std::size_t maxLength) {
        std::string w;
        const std::size_t length = 1 + below(maxLength);
        for (std::size_t i = 0; i < length; ++i) {
            w += pick(kCharacters);
        }
        return w;
    }
};

std::string randomDictionary(Random& r) {
    std::string text;
    const std::size_t lines = 5 + r.below(80);

    struct Line {
        std::vector<std::string> syllables;
        std::string word;
    };

    std::vector<Line> made;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t count = r.below(10) == 0 ? 9 + r.below(2) : 1 + r.below(4);
        Line line;
        // A word comes back under a reading that starts like an earlier one and has another
        // length, as words with several readings and lengths do.
        const Line* earlier = !made.empty() && r.below(2) == 0 ? &r.pick(made) : nullptr;
        if (earlier) {
            line.syllables.assign(earlier->syllables.begin(),
                                  earlier->syllables.begin() +
                                      static_cast<long>(1 + r.below(earlier->syllables.size())));
            line.word = earlier->word;
        } else {
            line.word = r.word(count + 3);
        }
        while (line.syllables.size() < count) {
            line.syllables.push_back(r.pick(kSyllables));
        }
        const std::size_t shape = r.below(20);
        const std::string freq = shape == 0 ? "x" : std::to_string(r.pick(kFrequencies));
        std::string syllables;
        for (const auto& syllable : line.syllables) {
            syllables += (syllables.empty() ? "" : " ") + syllable;
        }
        text += syllables + "\t" + (shape == 1 ? "" : line.word) + "\t" + freq + "\n";
        made.push_back(std::move(line));
    }
    return text;
}

// Field 1 of every line, as typed: syllables without the spaces.
std::vector<std::string> readingsOf(const std::string& dictionary) {
    std::vector<std::string> readings;
    std::size_t at = 0;
    while (at < dictionary.size()) {
        const std::size_t tab = dictionary.find('\t', at);
        std::string reading = dictionary.substr(at, tab - at);
        reading.erase(std::remove(reading.begin(), reading.end(), ' '), reading.end());
        readings.push_back(std::move(reading));
        // Needs the LF at the end of every line: without one, npos + 1 would wrap to 0 and the
        // loop would start over.
        at = dictionary.find('\n', tab) + 1;
    }
    return readings;
}

std::string randomTyping(Random& r, const std::vector<std::string>& readings) {
    static const std::string letters = "anixghzouvle'd";
    std::string s;
    const std::size_t shape = r.below(3);
    if (shape == 0) {
        const std::size_t n = r.below(12);
        for (std::size_t i = 0; i < n; ++i) {
            s += letters[r.below(letters.size())];
        }
    } else if (shape == 1) {
        const std::size_t n = 1 + r.below(6);
        for (std::size_t i = 0; i < n; ++i) {
            s += r.pick(kSyllables) + (r.below(6) == 0 ? "'" : "");
        }
        if (r.below(3) == 0) {
            s.pop_back(); // end inside a syllable
        }
    } else {
        // A word's reading, often with its end not typed yet, and lüe or nüe often spelled the
        // other way.
        s = r.pick(readings);
        if (r.below(2)) {
            for (std::size_t at = 0; (at = s.find_first_of("uv", at)) != std::string::npos; ++at) {
                if (at > 0 && (s[at - 1] == 'l' || s[at - 1] == 'n') &&
                    s.compare(at + 1, 1, "e") == 0) {
                    s[at] = s[at] == 'u' ? 'v' : 'u';
                }
            }
        }
        s.resize(s.size() - std::min(s.size(), r.below(3)));
    }
    return s;
}

// Collects the second field of every line, including empty words, repeated words and those of
// lines with an unusable frequency.
std::vector<std::string> wordsOf(const std::string& dictionary) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = dictionary.find('\t', at)) != std::string::npos) {
        const std::size_t end = dictionary.find('\t', at + 1);
        words.push_back(dictionary.substr(at + 1, end - at - 1));
        at = dictionary.find('\n', end);
    }
    return words;
}

// Converted text whose end often is the start of a dictionary word, so every tail length finds
// something.
std::string contextFor(Random& r, const std::vector<std::string>& words) {
    std::string after = r.below(2) ? r.word(2) : "";
    if (!words.empty() && r.below(4)) {
        const std::string& w = r.pick(words);
        const auto bounds = graphemeBounds(w);
        // Takes the first one to four characters, or the entire word if it is shorter: three
        // characters and a draw of 4 give min(3, 4) = 3. An empty word has only the bound 0 and
        // adds nothing.
        after += w.substr(0, bounds[std::min(bounds.size() - 1, 1 + r.below(4))]);
    }
    return after;
}

TEST(Differential, EngineMatchesThePlainRulesOnRandomDictionaries) {
    Random r{std::mt19937(20261216)};
    const int kLimits[] = {90, 9, 5, 2, 1, 0, -1};
    for (int round = 0; round < 150; ++round) {
        const std::string text = randomDictionary(r);
        SCOPED_TRACE(text);
        auto engine = testing::engineFrom(text);
        const std::vector<std::string> words = wordsOf(text);
        const std::vector<std::string> readings = readingsOf(text);
        testing::ReferenceEngine reference(text);
        LearnedWeights learned;
        for (int step = 0; step < 40; ++step) {
            if (step % 10 == 5) {
                learned.clear();
                for (std::size_t k = r.below(4); k > 0; --k) {
                    learned[r.word(3)] = static_cast<double>(r.below(4)) - 0.5;
                }
                engine->setLearned(learned);
                reference.setLearned(learned);
            }
            if (step % 10 == 2 || step % 10 == 9) {
                // One word at a time against the whole map.
                const std::string word = r.below(2) ? r.pick(words) : r.word(3);
                const double weight = static_cast<double>(r.below(4)) - 0.5;
                engine->setLearnedWeight(word, weight);
                if (weight > 0) {
                    learned[word] = weight;
                } else {
                    learned.erase(word);
                }
                reference.setLearned(learned);
            }
            if (step % 10 == 8) {
                std::vector<std::string> terms;
                for (std::size_t k = r.below(3); k > 0; --k) {
                    terms.push_back(r.below(8) ? r.word(4) : "");
                }
                engine->addTerms(terms);
                reference.addTerms(terms);
            }
            const std::string typed = randomTyping(r, readings);
            SCOPED_TRACE(typed);
            const auto tokens = engine->tokenize(typed);
            ASSERT_EQ(tokens, reference.tokenize(typed));
            const int limit = kLimits[r.below(std::size(kLimits))];
            if (!tokens.empty()) {
                ASSERT_EQ(engine->candidates(tokens, limit), reference.candidates(tokens, limit));
            }
            ASSERT_EQ(engine->sentence(tokens), reference.sentence(tokens));

            // Hand-made tokens reach the branches typing cannot (whole tokens that are no
            // syllable, partial tokens that are).
            std::vector<PyToken> odd = tokens;
            for (auto& t : odd) {
                t.full = r.below(2) == 0;
            }
            if (!odd.empty()) {
                ASSERT_EQ(engine->candidates(odd, limit), reference.candidates(odd, limit));
            }
            ASSERT_EQ(engine->sentence(odd), reference.sentence(odd));

            const std::string after = contextFor(r, words);
            ASSERT_EQ(engine->predict(after, limit + 2), reference.predict(after, limit + 2))
                << after;
        }
    }
}

} // namespace
} // namespace tavrin::engine
