// Accuracy of the sentence on the evaluation corpus (corpus.tsv: phrase, tab, its syllables),
// for the engine as it ships, the engine with libime's language model, and libime's own
// decoder, each given the phrase's pinyin typed without separators. Optionally also the cost of
// one keystroke: every prefix of every phrase, as a typist's input grows.
//
// Usage: tavrin-sentence-eval CORPUS PINYIN_DICT [--keystrokes] [--misses N]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libime/core/languagemodel.h>
#include <libime/core/userlanguagemodel.h>
#include <libime/pinyin/pinyincontext.h>
#include <libime/pinyin/pinyindictionary.h>
#include <libime/pinyin/pinyinime.h>

#include "common/utf8.h"
#include "engine/lm/libime_sentence_model.h"
#include "engine/pinyin_engine.h"

namespace {

// The libime decoder reads this dictionary, not the PINYIN_DICT argument, so its row in the table
// differs from the engine's in word list as well as in method.
constexpr const char* kLibimeDictionary = "/usr/share/libime/sc.dict";

// `text` is the phrase a decoder should produce, `typed` its syllables run together as the decoder
// is given them.
struct Phrase {
    std::string text;
    std::string typed;
};

// One row of the table: a way to turn typed letters into text, and its running totals. The
// keystroke timing picks its branch by `name`, so a renamed decoder needs that loop changed too.
struct Decoder {
    Decoder(std::string n, std::function<std::string(const std::string&)> c)
        : name(std::move(n)), convert(std::move(c)) {}

    std::string name;
    std::function<std::string(const std::string&)> convert;
    std::size_t reference = 0;
    // Edit distance in characters, counted per phrase up to the phrase's length, so the sum never
    // exceeds `reference`.
    std::size_t errors = 0;
    std::size_t right = 0;
    double keystrokeSeconds = 0;
    std::size_t keystrokes = 0;
    // Indices into the corpus; the text a decoder gave is not kept.
    std::vector<std::size_t> misses;
};

// With no candidate the letters come back as typed, which then count as errors. The first
// candidate's word stands only when its `k` equals the number of tokens; otherwise the engine is
// asked for a sentence over all of them.
std::string engineSentence(tavrin::engine::PinyinEngine& engine, const std::string& typed) {
    const auto tokens = engine.tokenize(typed);
    const auto first = engine.candidates(tokens, 1);
    if (first.empty()) {
        return typed;
    }
    return first.front().k == static_cast<int>(tokens.size()) ? first.front().word
                                                              : engine.sentence(tokens);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS PINYIN_DICT [--keystrokes] [--misses N]\n", argv[0]);
        return 2;
    }
    bool keystrokes = false;
    std::size_t showMisses = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keystrokes") == 0) {
            keystrokes = true;
        } else if (std::strcmp(argv[i], "--misses") == 0 && i + 1 < argc) {
            // Takes the number along with the option. A last argument `--misses` has none and is
            // passed over, which leaves 0 and lists nothing.
            showMisses = std::stoul(argv[++i]);
        }
    }

    std::vector<Phrase> corpus;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) {
            continue;
        }
        // A line of 布袋, tab, "bu dai" becomes the text 布袋 and the typed letters "budai": without
        // the spaces the decoder has to find the syllable boundaries itself.
        Phrase p{line.substr(0, tab), {}};
        for (const char c : line.substr(tab + 1)) {
            if (c != ' ') {
                p.typed += c;
            }
        }
        corpus.push_back(std::move(p));
    }
    // A corpus that cannot be opened yields no lines and ends here too. Past this point the
    // division by the corpus size is sound.
    if (corpus.empty()) {
        std::fprintf(stderr, "no phrases in %s\n", argv[1]);
        return 1;
    }

    // Both engines load the same dictionary, so what separates their rows is the sentence model
    // alone.
    tavrin::engine::PinyinEngine plain;
    plain.load(argv[2]);
    tavrin::engine::PinyinEngine withModel;
    withModel.load(argv[2]);
    std::string error;
    auto model = tavrin::engine::openLibimeModel(tavrin::engine::kLibimeModelPath, &error);
    if (!plain.loaded() || !model) {
        std::fprintf(stderr, "cannot load: %s\n", plain.loaded() ? error.c_str() : argv[2]);
        return 1;
    }
    withModel.setSentenceModel(model);

    auto dictionary = std::make_unique<libime::PinyinDictionary>();
    dictionary->load(libime::PinyinDictionary::SystemDict, kLibimeDictionary,
                     libime::PinyinDictFormat::Binary);
    auto languageModel = std::make_unique<libime::UserLanguageModel>(
        libime::DefaultLanguageModelResolver::instance().languageModelFileForLanguage("zh_CN"));
    // The context holds a pointer to `ime`, so `ime` is declared first and destroyed after it.
    libime::PinyinIME ime(std::move(dictionary), std::move(languageModel));
    libime::PinyinContext context(&ime);

    // The order matters: the list of misses at the end takes index 1 as the engine with the model
    // and index 2 as libime.
    std::vector<Decoder> decoders;
    decoders.push_back({"engine", [&](const std::string& t) { return engineSentence(plain, t); }});
    decoders.push_back(
        {"engine + model", [&](const std::string& t) { return engineSentence(withModel, t); }});
    decoders.push_back({"libime", [&](const std::string& t) {
                            // One context serves all phrases; without clearing, the letters would
                            // be added to those of the phrase before.
                            context.clear();
                            context.type(t);
                            return context.sentence();
                        }});

    for (std::size_t p = 0; p < corpus.size(); ++p) {
        // Code points, so that 布袋 counts as 2 characters and not as its 6 bytes of UTF-8.
        const auto reference = tavrin::codePointsOf(corpus[p].text);
        for (auto& d : decoders) {
            const std::string out = d.convert(corpus[p].typed);
            d.reference += reference.size();
            // Letters returned for 布袋 as "budai" are 5 edits away but count as 2, so one long
            // wrong answer cannot outweigh its phrase or push the accuracy below 0.
            d.errors += std::min(reference.size(),
                                 tavrin::editDistance(reference, tavrin::codePointsOf(out)));
            if (out == corpus[p].text) {
                ++d.right;
            } else {
                d.misses.push_back(p);
            }
        }
    }
    if (keystrokes) {
        using Clock = std::chrono::steady_clock;
        // Letter by letter, as typed: the engine asks for candidates (the sentence first) on
        // each; libime's context takes one more letter.
        for (auto& d : decoders) {
            const auto start = Clock::now();
            for (const auto& phrase : corpus) {
                if (d.name == "libime") {
                    context.clear();
                }
                // "budai" makes five keystrokes: b, bu, bud, buda, budai. The engine tokenizes the
                // whole prefix anew each time.
                for (std::size_t len = 1; len <= phrase.typed.size(); ++len) {
                    if (d.name == "libime") {
                        context.type(phrase.typed.substr(len - 1, 1));
                        // Asking for the sentence after each letter puts its cost inside the timed
                        // span.
                        if (context.sentence().empty()) {
                            std::fputs("", stderr);
                        }
                    } else {
                        auto& engine = d.name == "engine" ? plain : withModel;
                        const auto tokens = engine.tokenize(phrase.typed.substr(0, len));
                        if (engine.candidates(tokens).empty()) {
                            std::fputs("", stderr);
                        }
                    }
                    ++d.keystrokes;
                }
            }
            d.keystrokeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }

    std::printf("%zu phrases, %zu characters\n\n", corpus.size(), decoders[0].reference);
    std::printf("| decoder | character accuracy | whole phrases right |%s\n",
                keystrokes ? " µs per keystroke |" : "");
    std::printf("|---|---|---|%s\n", keystrokes ? "---|" : "");
    for (const auto& d : decoders) {
        // 3 errors in 200 characters print as 0.9850.
        std::printf("| %s | %.4f | %.1f %% |", d.name.c_str(),
                    1.0 - static_cast<double>(d.errors) / static_cast<double>(d.reference),
                    100.0 * static_cast<double>(d.right) / static_cast<double>(corpus.size()));
        if (keystrokes) {
            // Total seconds to microseconds per prefix: 0.5 s over 10000 keystrokes prints 50.0.
            std::printf(" %.1f |", 1e6 * d.keystrokeSeconds / static_cast<double>(d.keystrokes));
        }
        std::printf("\n");
    }
    // The phrases the model gets wrong and libime's decoder right: where to look next.
    std::size_t shown = 0;
    for (const std::size_t miss : decoders[1].misses) {
        const Phrase& p = corpus[miss];
        const std::string libime = decoders[2].convert(p.typed);
        // Once enough are shown the remaining misses are passed over; phrases libime also gets
        // wrong do not use up the limit.
        if (shown == showMisses || libime != p.text) {
            continue;
        }
        ++shown;
        std::printf("miss: %s %s model=%s\n", p.text.c_str(), p.typed.c_str(),
                    decoders[1].convert(p.typed).c_str());
    }
    return 0;
}
