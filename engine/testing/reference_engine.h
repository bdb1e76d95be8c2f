#pragma once

// A deliberately plain transcription of the engine's rules — string maps, linear walks, a stable
// sort — with none of the production engine's indexes or shortcuts. Differential tests run both
// on random dictionaries and inputs: any difference is a bug in an optimisation.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pinyin_engine.h"

namespace tavrin::engine::testing {

class ReferenceEngine {
public:
    /// Loads dictionary text that is valid UTF-8 (the caller checks).
    explicit ReferenceEngine(std::string_view text);

    std::vector<PyToken> tokenize(std::string_view s) const;
    std::vector<Cand> candidates(const std::vector<PyToken>& tokens, int limit = 90) const;
    std::string sentence(const std::vector<PyToken>& tokens) const;
    std::vector<std::string> predict(std::string_view after, int limit = 9) const;

    void setLearned(LearnedWeights learned) { learned_ = std::move(learned); }

    void addTerms(const std::vector<std::string>& terms);

private:
    struct Entry {
        std::vector<std::int32_t> syl;
        std::string word;
        double freq;
    };

    struct Scan {
        std::map<int, Entry> best;
        std::vector<Entry> all;
    };

    Scan scan(const std::vector<PyToken>& t, std::size_t from, bool collect) const;
    // Id of a syllable text or of its second spelling.
    std::optional<std::int32_t> idOf(const std::string& text) const;
    // Some spelling of syllable `id` starts with `prefix`.
    bool spelledWith(std::int32_t id, const std::string& prefix) const;
    double factor(const std::string& word) const;

    double eff(const Entry& e) const { return e.freq * factor(e.word); }

    std::map<std::string, std::int32_t> sylIndex_;
    std::map<std::string, std::int32_t> aliases_; // lue for lve, nue for nve, or the other way
    std::vector<std::string> sylNames_;
    std::map<std::int32_t, std::vector<Entry>> byFirst_;
    std::map<std::string, std::vector<std::int32_t>> prefixToSyl_;
    std::set<std::string> syllables_;
    std::set<std::string> prefixes_;
    std::map<std::string, std::vector<std::string>> charReadings_;
    std::map<std::string, std::vector<std::pair<std::string, double>>> byFirstChar_;
    double logTotal_ = 0;
    LearnedWeights learned_;
};

} // namespace tavrin::engine::testing
