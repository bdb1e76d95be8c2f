/*
 * Tests the swap at three levels: choosing the next language, replacing text in an in-memory
 * document, and the Tab handling that keeps or forgets the last commit. Time is passed in as a
 * value, so no test has to wait. The expected languages depend on the order of zh, ru and en in
 * LANGS.
 */
#include "ime/commit_swap.h"

#include <gtest/gtest.h>

#include "ime/memory_text_client.h"

namespace tavrin::ime {
namespace {

TEST(NextLang, CyclesThroughTheLanguagesThatHaveAText) {
    const std::map<std::string, std::string> kAll = {
        {"zh", "你好"}, {"ru", "Привет"}, {"en", "Hi"}};
    EXPECT_EQ(nextLang("zh", kAll, false), "ru");
    EXPECT_EQ(nextLang("ru", kAll, false), "en");
    // Going back from zh wraps around to the far end of the list.
    EXPECT_EQ(nextLang("zh", kAll, true), "en");
    EXPECT_EQ(nextLang("en", kAll, true), "ru");
    // There is no entry for ru, so the search steps over it.
    EXPECT_EQ(nextLang("zh", {{"zh", "你好"}, {"en", "Hi"}}, false), "en");
    // An empty text counts as no version, and the search stops before it comes back to zh itself.
    EXPECT_EQ(nextLang("zh", {{"zh", "你好"}, {"ru", ""}}, false), std::nullopt);
    EXPECT_EQ(nextLang("xx", kAll, false), std::nullopt);
}

TEST(SwapCommit, ReplacesTheCommitWhereItIsOrRefuses) {
    // The commit begins at 2, right after "ab" in the first document.
    const LastCommit last{{{"zh", "你好"}, {"ru", "Привет"}}, "zh", {}, 2};

    struct Case {
        const char* name;
        std::string doc;
        bool replaceable;
        std::optional<std::string> want; ///< the document after; nullopt: refused
    };

    // In the moved row, position 2 now reads "ab", so swapCommit tries the caret at 6 and finds
    // the text at 6 - 2 = 4. In the row where it is gone, both places hold other text, "cd" and
    // "ef".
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
        // A refusal must leave the document exactly as it was.
        EXPECT_EQ(client.text(), c.want.value_or(c.doc));
        if (swapped) {
            EXPECT_EQ(swapped->lang, "ru");
        }
    }
}

// Tab with nothing composed, as the controller hands it over, one second after the commit.
TEST(CommitSwap, TabSwapsRefusesOrPasses) {
    using namespace std::chrono_literals;
    using Tab = CommitSwap::Tab;
    const MainLoop::TimePoint t0{};
    const std::map<std::string, std::string> kThree = {
        {"zh", "你好"}, {"ru", "Привет"}, {"en", "Hello"}};
    // The zh text is one character but two UTF-16 units, so a length counted in characters would
    // replace half of it.
    const std::map<std::string, std::string> kTwo = {{"zh", "𠀀"}, {"en", "X"}};
    const auto commit = [&](const std::map<std::string, std::string>& texts, std::size_t start) {
        return LastCommit{texts, "zh", t0, start};
    };
    // A swap stamps the new commit with the time of the Tab, which restarts the window for the
    // next one.
    const auto swapped = [&](const std::map<std::string, std::string>& texts, const char* lang,
                             std::size_t start) {
        return LastCommit{texts, lang, t0 + 1s, start};
    };

    // The defaulted fields come last, so a row spells them out only when it departs from a forward
    // Tab after one second in a readable, replaceable client.
    struct Case {
        const char* name;
        std::string doc;
        LastCommit last;
        Tab want;
        std::string docAfter;
        std::optional<LastCommit> lastAfter;
        bool back = false;
        MainLoop::Duration after = 1s;
        bool readable = true;
        bool replaceable = true;
    };

    // Positions are UTF-16 units: the emoji takes two, so that commit starts at 2. In the moved
    // row the caret is at 14, so the new start is 14 - 2 = 12. The 15s row sits exactly on the
    // limit, which no longer counts as inside the window.
    const Case kCases[] = {
        {"forward", "0123456789你好", commit(kThree, 10), Tab::Swapped, "0123456789Привет",
         swapped(kThree, "ru", 10)},
        {"back", "0123456789你好", commit(kThree, 10), Tab::Swapped, "0123456789Hello",
         swapped(kThree, "en", 10), true},
        {"moved: found before the caret", "xx0123456789你好", commit(kThree, 10), Tab::Swapped,
         "xx0123456789Привет", swapped(kThree, "ru", 12)},
        {"unreadable client: replaced unchecked", "😀你好", commit(kThree, 2), Tab::Swapped,
         "😀Привет", swapped(kThree, "ru", 2), false, 1s, false},
        {"a surrogate pair is replaced whole", "a𠀀b", commit(kTwo, 1), Tab::Swapped, "aXb",
         swapped(kTwo, "en", 1)},
        {"the text is gone: refused and forgotten", "something else", commit(kThree, 3),
         Tab::Refused, "something else", std::nullopt},
        {"no other version: the application's Tab", "你好", commit({{"zh", "你好"}}, 0),
         Tab::Passed, "你好", std::nullopt},
        {"after the window: the application's Tab", "你好", commit(kThree, 0), Tab::Passed, "你好",
         std::nullopt, false, 15s},
        {"a client that cannot replace keeps its Tab", "你好", commit(kThree, 0), Tab::Passed,
         "你好", std::nullopt, false, 1s, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryTextClient client("app", c.doc);
        client.setReadable(c.readable);
        CommitSwap swap;
        // A null client skips the check in remember, so in the last row it is tab itself that has
        // to turn the client down.
        swap.remember(c.last, nullptr);
        client.setReplaceable(c.replaceable);
        EXPECT_EQ(swap.tab(&client, c.back, t0 + c.after), c.want);
        EXPECT_EQ(client.text(), c.docAfter);
        // This compares the whole record, so a wrong start or time fails even when the document is
        // right.
        EXPECT_EQ(swap.last(), c.lastAfter);
    }
}

TEST(CommitSwap, RemembersWhatCanBeSwappedAndHintsAtTheNextVersion) {
    CommitSwap swap;
    EXPECT_EQ(swap.hint(), "");
    MemoryTextClient client("app", "");
    swap.remember({{{"zh", "你好"}, {"en", "Hello"}}, "zh", {}, 0}, &client);
    EXPECT_EQ(swap.hint(), "⇥ 换成English");
    // Without a client the key passes through, and the commit is forgotten as well.
    EXPECT_EQ(swap.tab(nullptr, false, {}), CommitSwap::Tab::Passed);
    EXPECT_FALSE(swap.last());

    // A commit with a single version is still remembered; it just gives no hint.
    swap.remember({{{"zh", "你好"}}, "zh", {}, 0}, &client);
    EXPECT_TRUE(swap.last());
    EXPECT_EQ(swap.hint(), "");

    client.setReplaceable(false);
    // The previous commit is still held here, so this also shows that remember clears it.
    swap.remember({{{"zh", "你好"}, {"en", "Hello"}}, "zh", {}, 0}, &client);
    EXPECT_FALSE(swap.last());
}

} // namespace
} // namespace tavrin::ime
