#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ocr/recognizer.h"

namespace tavrin::ocr::testing {

/// Answers each pass with the lines given for its first tag ("" for an empty pass) and records
/// the passes it was asked for.
class FakeRecognizer final : public Recognizer {
public:
    using Lines = std::vector<RecognizedLine>;

    explicit FakeRecognizer(std::map<std::string, std::vector<RecognizedLine>> byFirstTag)
        : byFirstTag_(std::move(byFirstTag)) {}

    std::vector<RecognizedLine> recognize(const Bitmap&, const LanguagePass& languages) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(languages);
        const auto it = byFirstTag_.find(languages.empty() ? "" : languages.front());
        return it == byFirstTag_.end() ? std::vector<RecognizedLine>{} : it->second;
    }

    std::vector<LanguagePass> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    const std::map<std::string, std::vector<RecognizedLine>> byFirstTag_;
    mutable std::mutex mutex_;
    std::vector<LanguagePass> calls_;
};

} // namespace tavrin::ocr::testing
