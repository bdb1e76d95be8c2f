/*
 * Looks up the stored target language and register and checks each code against its table on the
 * way out; a write stores the code unchecked.
 */
#include "ime/target_tone.h"

#include <algorithm>

#include "ime/languages.h"

namespace tavrin::ime {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

} // namespace

std::string readTarget(const Preferences& prefs, const std::string& appId) {
    std::optional<std::string> stored;
    if (!appId.empty()) {
        stored = readString(prefs, "target." + appId);
    }
    if (!stored) {
        stored = readString(prefs, "target");
    }
    // The check comes after the choice, so an unlisted code stored for the client gives
    // FIRST_FOREIGN() even when "target" holds a listed one. The "ru" default is checked too.
    const std::string code = stored.value_or("ru");
    return contains(LANGS, code) ? code : FIRST_FOREIGN();
}

void writeTarget(Preferences& prefs, const std::string& appId, const std::string& target) {
    prefs.setValue("target", target);
    if (!appId.empty()) {
        prefs.setValue("target." + appId, target);
    }
}

std::string readTone(const Preferences& prefs) {
    const auto stored = readString(prefs, "tone");
    return stored && contains(TONES, *stored) ? *stored : "biz";
}

} // namespace tavrin::ime
