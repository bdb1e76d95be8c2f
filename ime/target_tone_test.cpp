#include "ime/target_tone.h"

#include <gtest/gtest.h>

#include "ime/languages.h"
#include "ime/testing/in_memory_preferences.h"
#include "ime/testing/scoped_languages.h"

namespace tavrin::ime {
namespace {

using testing::InMemoryPreferences;
using testing::ScopedLanguages;

struct TargetCase {
    std::string name;
    std::vector<std::string> langs;
    std::map<std::string, std::string> stored;
    std::string appId;
    std::string want;
};

TEST(Target, ReadsTheClientsChoiceThenTheLastChoiceThenRussian) {
    const std::vector<std::string> kDefault = {"ru", "en", "zh"};
    const TargetCase kCases[] = {
        {"nothing stored", kDefault, {}, "org.app", "ru"},
        {"last choice anywhere", kDefault, {{"target", "en"}}, "org.app", "en"},
        {"own choice wins",
         kDefault,
         {{"target", "en"}, {"target.org.app", "ru"}},
         "org.app",
         "ru"},
        {"other client has none of its own",
         kDefault,
         {{"target", "en"}, {"target.org.app", "ru"}},
         "org.other",
         "en"},
        {"no client id reads only target", kDefault, {{"target.", "en"}}, "", "ru"},
        {"dropped language", {"zh", "en"}, {{"target", "ru"}}, "", "en"},
        {"only chinese listed", {"zh"}, {{"target", "en"}}, "", "ru"},
        {"zh is a listed code", kDefault, {{"target", "zh"}}, "", "zh"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedLanguages langs(c.langs);
        InMemoryPreferences prefs;
        for (const auto& [key, value] : c.stored) {
            prefs.setValue(key, value);
        }
        EXPECT_EQ(readTarget(prefs, c.appId), c.want);
    }
}

TEST(Target, NonStringValuesAreIgnored) {
    InMemoryPreferences prefs;
    prefs.setValue("target", "en");
    // A number counts as no choice, so the read moves on to the last choice, "en".
    prefs.setValue("target.org.app", 7);
    EXPECT_EQ(readTarget(prefs, "org.app"), "en");
}

TEST(Target, WritesTheLastChoiceAndTheClientsOwn) {
    InMemoryPreferences prefs;
    writeTarget(prefs, "org.app", "en");
    EXPECT_EQ(readString(prefs, "target"), "en");
    EXPECT_EQ(readString(prefs, "target.org.app"), "en");

    // An empty id changes only the last choice; the client's own "en" outlives it.
    writeTarget(prefs, "", "ru");
    EXPECT_EQ(readString(prefs, "target"), "ru");
    EXPECT_EQ(prefs.value("target."), std::nullopt);
    EXPECT_EQ(readTarget(prefs, "org.app"), "en");
}

TEST(Tone, StoredRegisterOrBusiness) {
    const std::pair<nlohmann::json, std::string> kCases[] = {
        {nullptr, "biz"}, {"formal", "formal"}, {"casual", "casual"},
        {"rude", "biz"},  {"", "biz"},          {3, "biz"},
    };
    for (const auto& [stored, want] : kCases) {
        SCOPED_TRACE(stored.dump());
        InMemoryPreferences prefs;
        if (!stored.is_null()) {
            prefs.setValue("tone", stored);
        }
        EXPECT_EQ(readTone(prefs), want);
    }
}

} // namespace
} // namespace tavrin::ime
