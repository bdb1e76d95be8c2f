#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ime/languages.h"

namespace tavrin::ime::testing {

/// Replaces LANGS (and, when given, LANG_TAG) for one test and puts the old tables back.
class ScopedLanguages {
public:
    explicit ScopedLanguages(std::vector<std::string> langs) : langs_(LANGS), tags_(LANG_TAG) {
        LANGS = std::move(langs);
    }

    ScopedLanguages(std::vector<std::string> langs, std::map<std::string, std::string> tags)
        : ScopedLanguages(std::move(langs)) {
        LANG_TAG = std::move(tags);
    }

    ~ScopedLanguages() {
        LANGS = std::move(langs_);
        LANG_TAG = std::move(tags_);
    }

    ScopedLanguages(const ScopedLanguages&) = delete;
    ScopedLanguages& operator=(const ScopedLanguages&) = delete;

private:
    std::vector<std::string> langs_;
    std::map<std::string, std::string> tags_;
};

} // namespace tavrin::ime::testing
