#pragma once

#include <map>
#include <optional>
#include <string>

#include "ime/preferences.h"

namespace tavrin::ime::testing {

/// Preferences that live only as long as the object; counts the writes.
class InMemoryPreferences final : public Preferences {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        const auto it = values_.find(key);
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }

    void setValue(const std::string& key, nlohmann::json value) override {
        values_[key] = std::move(value);
        ++writes_;
    }

    void erase(const std::string& key) { values_.erase(key); }

    int writes() const { return writes_; }

private:
    std::map<std::string, nlohmann::json> values_;
    int writes_ = 0;
};

} // namespace tavrin::ime::testing
