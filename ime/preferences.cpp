/*
 * Reads strings and counts out of a Preferences store and changes single counts. The rule for a
 * change sits in addToCount, which works on a JSON value in memory; addCount wraps it in one
 * value() and at most one setValue().
 */
#include "ime/preferences.h"

namespace tavrin::ime {

void Preferences::addCount(const std::string& key, const std::string& word, double delta) {
    nlohmann::json counts = value(key).value_or(nullptr);
    // A delta of 0 or less on a missing key returns true with `counts` still null; storing that
    // would create a key holding null.
    if (addToCount(counts, word, delta) && !counts.is_null()) {
        setValue(key, std::move(counts));
    }
}

std::optional<std::string> readString(const Preferences& prefs, const std::string& key) {
    const auto v = prefs.value(key);
    if (!v || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::map<std::string, double> readCounts(const Preferences& prefs, const std::string& key) {
    const auto v = prefs.value(key);
    if (!v || !v->is_object()) {
        return {};
    }
    std::map<std::string, double> counts;
    for (const auto& [word, count] : v->items()) {
        // Booleans are not counts, although JSON libraries are happy to convert them. One bad
        // entry (a hand edit, another program) must not cost the user every other count.
        if (count.is_number()) {
            counts.emplace(word, count.get<double>());
        }
    }
    return counts;
}

bool addToCount(nlohmann::json& counts, const std::string& word, double delta) {
    if (counts.is_null()) {
        if (delta <= 0) {
            return true;
        }
        counts = nlohmann::json::object();
    }
    if (!counts.is_object()) {
        return false;
    }
    const auto it = counts.find(word);
    if (it == counts.end()) {
        if (delta > 0) {
            counts.emplace(word, delta);
        }
        return true;
    }
    if (!it->is_number()) {
        return false;
    }
    // The sum is stored as a double. With a delta of -1, 3 becomes 2.0 and 1 is erased; a delta of
    // 1 turns -5 into -4.0, which stays.
    const double sum = it->get<double>() + delta;
    if (delta < 0 && sum <= 0) {
        counts.erase(it);
    } else {
        *it = sum;
    }
    return true;
}

} // namespace tavrin::ime
