#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::ime {

/// The user's persistent settings: a flat map from key to a JSON value ("learned" → an object of
/// counts, "tone" → a string, ...). Values are read at the moment of use. Called from the main
/// thread; a store that writes in the background guards itself.
class Preferences {
public:
    virtual ~Preferences() = default;

    /// The value stored under `key`; nullopt when there is none.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;

    /// Stores `value` under `key`, replacing what was there. Failures to persist are swallowed:
    /// the value still reads back for the rest of the process.
    virtual void setValue(const std::string& key, nlohmann::json value) = 0;

    /// Adds `delta` to the count of `word` in the word → count object under `key`, creating the
    /// object or the entry when missing (an entry is never created by a `delta` <= 0); an entry
    /// that a negative `delta` takes to 0 or below is removed. What could not be read is never
    /// replaced: when the value under `key` is not an object, or the entry is not a number,
    /// nothing changes. This default goes through value() and setValue(), copying the whole
    /// object; stores override it to touch the one entry.
    virtual void addCount(const std::string& key, const std::string& word, double delta);

    /// Returns once every change made so far is stored, or storing it has failed (it is tried
    /// again by the next change or flush). Stores that write at once have nothing to do. Hosts
    /// call it before they exit.
    virtual void flush() {}

    /// Starts storing every change made so far and returns without waiting for it (failures are
    /// tried again as flush() says). What hosts call when the input method is deactivated, where
    /// a wait would stall the switch to another window. This default waits, as flush() does.
    virtual void writeSoon() { flush(); }
};

/// The string stored under `key`; nullopt when there is none or it is not a string.
std::optional<std::string> readString(const Preferences& prefs, const std::string& key);

/// The numbers of the word → count object stored under `key`. Entries that are not numbers are
/// skipped; empty when there is nothing stored or it is not an object.
std::map<std::string, double> readCounts(const Preferences& prefs, const std::string& key);

/// Preferences::addCount's rule applied to `counts` in place, where null stands for a missing
/// object. False when it had to leave `counts` alone: not an object, or the entry not a number.
bool addToCount(nlohmann::json& counts, const std::string& word, double delta);

} // namespace tavrin::ime
