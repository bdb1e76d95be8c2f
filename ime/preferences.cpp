#include "ime/preferences.h"

namespace tavrin::ime {

std::optional<std::string> readString(const Preferences& prefs, const std::string& key) {
    const auto v = prefs.value(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

std::map<std::string, double> readCounts(const Preferences& prefs, const std::string& key) {
    const auto v = prefs.value(key);
    if (!v || !v->is_object())
        return {};
    std::map<std::string, double> counts;
    for (const auto& [word, count] : v->items()) {
        // Booleans are not counts, although JSON libraries are happy to convert them.
        if (!count.is_number())
            return {};
        counts.emplace(word, count.get<double>());
    }
    return counts;
}

} // namespace tavrin::ime
