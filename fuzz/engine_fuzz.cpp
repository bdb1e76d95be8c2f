// The pinyin engine on a dictionary the fuzzer writes, against the plain transcription of its
// rules the engine's tests keep (engine/testing/reference_engine.h): whatever is typed, weighted
// or added, both give the same tokens, candidates, sentence and predictions. A dictionary that is
// not UTF-8 leaves the engine unloaded, and an unloaded engine answers with nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/graphemes.h"
#include "common/utf8.h"
#include "engine/pinyin_engine.h"
#include "engine/testing/reference_engine.h"
#include "fuzz/fuzz_check.h"

namespace {

using tavrin::engine::LearnedWeights;
using tavrin::engine::PinyinEngine;
using tavrin::engine::PyToken;
using tavrin::engine::testing::ReferenceEngine;

using tavrin::fuzz::check;

const std::string& dictionaryPath() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("tavrin_engine_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "fuzz.dict").string();
    }();
    return path;
}

// Field 1 of every line with its spaces dropped: what a user types for the line's word, so the
// typing reaches the dictionary's own syllables and not only what the fuzzer guesses.
std::vector<std::string> readingsOf(std::string_view text) {
    std::vector<std::string> readings;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        std::string reading;
        for (const char c : line.substr(0, line.find('\t'))) {
            if (c != ' ') {
                reading += c;
            }
        }
        if (!reading.empty()) {
            readings.push_back(std::move(reading));
        }
        at = end + 1;
    }
    return readings;
}

// Every typed byte but the apostrophes lands in exactly one token, in order. The tokenizer reads
// user-perceived characters, so only an apostrophe that is a character of its own separates; one
// carrying a combining mark is an ordinary character and belongs to a token.
void checkTokensCover(const std::vector<PyToken>& tokens, const std::string& typed) {
    std::string covered, letters;
    for (const PyToken& t : tokens) {
        covered += t.text;
    }
    const std::vector<std::size_t> bounds = tavrin::graphemeBounds(typed);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::string_view character =
            std::string_view(typed).substr(bounds[k], bounds[k + 1] - bounds[k]);
        if (character != "'") {
            letters += character;
        }
    }
    check(covered == letters, "the tokens lose, repeat or reorder typed bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(2048);
    std::ofstream(dictionaryPath(), std::ios::binary | std::ios::trunc) << text;

    PinyinEngine engine;
    engine.load(dictionaryPath());
    check(engine.loaded() == tavrin::isValidUtf8(text),
          "the engine loaded text that is not UTF-8, or refused UTF-8");

    if (!engine.loaded()) {
        const std::string typed = in.ConsumeRandomLengthString(32);
        const auto tokens = engine.tokenize(typed);
        check(engine.candidates(tokens).empty(), "an unloaded engine has candidates");
        check(engine.predict(typed).empty(), "an unloaded engine predicts");
        return 0;
    }

    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        body.remove_prefix(3);
    }
    ReferenceEngine reference(body);
    const std::vector<std::string> readings = readingsOf(body);
    LearnedWeights learned;

    for (int step = 0; step < 12 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {
            learned.clear();
            for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
                learned[in.ConsumeRandomLengthString(16)] = in.ConsumeIntegralInRange(-2, 5) * 0.5;
            }
            engine.setLearned(learned);
            reference.setLearned(learned);
            break;
        }
        case 1: {
            const std::string word = in.ConsumeRandomLengthString(16);
            const double weight = in.ConsumeIntegralInRange(-2, 5) * 0.5;
            engine.setLearnedWeight(word, weight);
            if (weight > 0) {
                learned[word] = weight;
            } else {
                learned.erase(word);
            }
            reference.setLearned(learned);
            break;
        }
        case 2: {
            std::vector<std::string> terms;
            for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
                terms.push_back(in.ConsumeRandomLengthString(24));
            }
            engine.addTerms(terms);
            reference.addTerms(terms);
            break;
        }
        default: {
            std::string typed;
            if (!readings.empty() && in.ConsumeBool()) {
                typed = readings[in.ConsumeIntegralInRange<std::size_t>(0, readings.size() - 1)];
                typed.resize(
                    typed.size() -
                    std::min<std::size_t>(typed.size(), in.ConsumeIntegral<std::uint8_t>() % 3));
            }
            typed += in.ConsumeRandomLengthString(24);
            const auto tokens = engine.tokenize(typed);
            check(tokens == reference.tokenize(typed), "tokens differ from the reference");
            checkTokensCover(tokens, typed);
            const int limit = in.ConsumeIntegralInRange(-1, 12);
            if (!tokens.empty()) {
                check(engine.candidates(tokens, limit) == reference.candidates(tokens, limit),
                      "candidates differ from the reference");
            }
            check(engine.sentence(tokens) == reference.sentence(tokens),
                  "the sentence differs from the reference");
            const std::string after = in.ConsumeRandomLengthString(16);
            check(engine.predict(after, limit) == reference.predict(after, limit),
                  "predictions differ from the reference");
            break;
        }
        }
    }
    return 0;
}
