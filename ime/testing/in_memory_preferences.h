/*
 * Keeps preference values in a map and tallies calls in counters that can be read back; flush and
 * writeSoon only count, since a value is in place as soon as it is set.
 */
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ime/preferences.h"

namespace tavrin::ime::testing {

/// Preferences that live only as long as the object; counts the writes, the flushes and the writes
/// handed off.
class InMemoryPreferences final : public Preferences {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        const auto it = values_.find(key);
        if (it == values_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    void setValue(const std::string& key, nlohmann::json value) override {
        values_[key] = std::move(value);
        ++writes_;
    }

    void addCount(const std::string& key, const std::string& word, double delta) override {
        const auto it = values_.find(key);
        // Moving the value out leaves a null in the map until the counts are put back below. A key
        // that was absent gets no entry if the counts are still null.
        nlohmann::json counts = it == values_.end() ? nlohmann::json() : std::move(it->second);
        const bool changed = addToCount(counts, word, delta);
        if (!counts.is_null()) {
            values_[key] = std::move(counts);
        }
        // Counted only when addToCount reports a change, whereas setValue counts each call, even
        // one that stores an equal value.
        if (changed) {
            ++writes_;
        }
    }

    void flush() override { ++flushes_; }

    void writeSoon() override { ++writesSoon_; }

    void erase(const std::string& key) { values_.erase(key); }

    int writes() const { return writes_; }

    int flushes() const { return flushes_; }

    int writesSoon() const { return writesSoon_; }

private:
    std::map<std::string, nlohmann::json> values_;
    int writes_ = 0;
    int flushes_ = 0;
    int writesSoon_ = 0;
};

} // namespace tavrin::ime::testing
