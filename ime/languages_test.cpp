/*
 * Checks the initial tables and how the lookups follow changes to them. The tables are globals
 * shared by all tests in the process, so a test that changes one has to put it back, or the check
 * of the initial values would depend on test order.
 */
#include "ime/languages.h"

#include <gtest/gtest.h>

#include "ime/testing/scoped_languages.h"

namespace tavrin::ime {
namespace {

TEST(Languages, StartWithTheInitialTables) {
    EXPECT_EQ(LANGS, (std::vector<std::string>{"ru", "en", "zh"}));
    EXPECT_EQ(LANG_TAG.at("ru"), "Ру");
    EXPECT_EQ(LANG_TAG.at("en"), "En");
    EXPECT_EQ(LANG_TAG.at("zh"), "中");
    EXPECT_EQ(LANG_NAME.at("ru"), "俄语");
    EXPECT_EQ(LANG_NAME.at("en"), "English");
    EXPECT_EQ(LANG_NAME.at("zh"), "中文");
    EXPECT_EQ(TONES, (std::vector<std::string>{"biz", "formal", "casual"}));
    EXPECT_EQ(TONE_NAME.at("biz"), "商务");
    EXPECT_EQ(TONE_NAME.at("formal"), "正式");
    EXPECT_EQ(TONE_NAME.at("casual"), "口语");
    EXPECT_EQ(FIRST_FOREIGN(), "ru");
}

TEST(Languages, FirstForeignFollowsAReplacedList) {
    const std::vector<std::string> saved = LANGS;

    // The last row shows that repeated "zh" entries are skipped and that list order decides: "de"
    // wins over "en".
    const struct {
        std::vector<std::string> langs;
        std::string want;
    } kCases[] = {
        {{"zh", "en"}, "en"},
        {{"zh"}, "ru"},
        {{}, "ru"},
        {{"zh", "zh", "de", "en"}, "de"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.langs));
        LANGS = c.langs;
        EXPECT_EQ(FIRST_FOREIGN(), c.want);
    }
    // Reached even after a mismatch, because EXPECT_EQ does not leave the test.
    LANGS = saved;
}

TEST(Languages, LangTagsFollowTheTables) {
    // The panel's own default row must be what the initial tables give.
    EXPECT_EQ(langTags(), panel::PanelModel{}.langs);

    // "zh" has an empty tag and "de" has none, which separates the two cases.
    const testing::ScopedLanguages langs({"zh", "de", "ru"}, {{"ru", "Ру"}, {"zh", ""}});
    EXPECT_EQ(langTags(), (std::vector<panel::LangTag>{{"zh", ""}, {"de", "de"}, {"ru", "Ру"}}));
    LANGS.clear();
    EXPECT_TRUE(langTags().empty());
}

TEST(Languages, LangNameFallsBackToTheCode) {
    EXPECT_EQ(langName("ru"), "俄语");
    LANG_NAME["de"] = "";
    EXPECT_EQ(langName("de"), "de");
    // Removes the row that operator[] inserted above.
    LANG_NAME.erase("de");
    EXPECT_EQ(langName("xx"), "xx");
}

} // namespace
} // namespace tavrin::ime
