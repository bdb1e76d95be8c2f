#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::ime {

/// The user's persistent settings: a flat map from key to a JSON value ("learned" → an object of
/// counts, "tone" → a string, ...). Values are read at the moment of use. Main thread only.
class Preferences {
public:
    virtual ~Preferences() = default;

    /// The value stored under `key`; nullopt when there is none.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;

    /// Stores `value` under `key`, replacing what was there. Failures to persist are swallowed:
    /// the value still reads back for the rest of the process.
    virtual void setValue(const std::string& key, nlohmann::json value) = 0;
};

/// The string stored under `key`; nullopt when there is none or it is not a string.
std::optional<std::string> readString(const Preferences& prefs, const std::string& key);

/// The word → count map stored under `key`. Empty when there is none, when it is not an object,
/// or when any of its values is not a number: one bad entry rejects the whole map.
std::map<std::string, double> readCounts(const Preferences& prefs, const std::string& key);

} // namespace tavrin::ime
