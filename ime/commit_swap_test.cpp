/*
 * Tests the choice of the next language on plain maps, and the replacement itself on an in-memory
 * client whose document can be compared afterwards. Both rely on the table order ru, en, zh.
 */
#include "ime/commit_swap.h"

#include <gtest/gtest.h>

#include "ime/memory_text_client.h"

namespace tavrin::ime {
namespace {

TEST(NextLang, CyclesThroughTheLanguagesThatHaveAText) {
    const std::map<std::string, std::string> kAll = {
        {"zh", "你好"}, {"ru", "Привет"}, {"en", "Hi"}};
    // "zh" is last in the table, so going forward wraps round to "ru".
    EXPECT_EQ(nextLang("zh", kAll, false), "ru");
    EXPECT_EQ(nextLang("ru", kAll, false), "en");
    EXPECT_EQ(nextLang("zh", kAll, true), "en");
    EXPECT_EQ(nextLang("en", kAll, true), "ru");
    EXPECT_EQ(nextLang("zh", {{"zh", "你好"}, {"en", "Hi"}}, false), "en");
    // An empty text counts as no version, which leaves nothing to swap to.
    EXPECT_EQ(nextLang("zh", {{"zh", "你好"}, {"ru", ""}}, false), std::nullopt);
    EXPECT_EQ(nextLang("xx", kAll, false), std::nullopt);
}

TEST(SwapCommit, ReplacesTheCommitWhereItIsOrRefuses) {
    // The commit starts at unit 2 and is 2 units long. In "xxab你好" that range holds "ab", so the
    // search falls back to the caret: 6 - 2 = 4.
    const LastCommit last{{{"zh", "你好"}, {"ru", "Привет"}}, "zh", {}, 2};

    struct Case {
        const char* name;
        std::string doc;
        bool replaceable;
        std::optional<std::string> want; ///< the document after; nullopt: refused
    };

    const Case kCases[] = {
        {"in place", "ab你好", true, "abПривет"},
        {"moved: found before the caret", "xxab你好", true, "xxabПривет"},
        {"gone", "abcdef", true, std::nullopt},
        {"client cannot replace", "ab你好", false, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryTextClient client("app", c.doc);
        client.setReplaceable(c.replaceable);
        const auto swapped = swapCommit(last, client, false, {});
        EXPECT_EQ(swapped.has_value(), c.want.has_value());
        // A refused swap must leave the document as it was.
        EXPECT_EQ(client.text(), c.want.value_or(c.doc));
        if (swapped) {
            EXPECT_EQ(swapped->lang, "ru");
        }
    }
}

} // namespace
} // namespace tavrin::ime
