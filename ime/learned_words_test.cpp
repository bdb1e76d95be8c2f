#include "ime/learned_words.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/testing/engine_fixture.h"
#include "ime/file_preferences.h"
#include "ime/testing/in_memory_preferences.h"

namespace tavrin::ime {
namespace {

using Json = nlohmann::json;
using engine::testing::engineFrom;

// 你 leads 拟 under "ni" until 拟 has been picked: 90 × 31 beats 100.
constexpr const char* kDictionary = "ni\t你\t100\nni\t拟\t90\n";

std::string firstCandidate(engine::PinyinEngine& engine) {
    const auto cands = engine.candidates(engine.tokenize("ni"));
    return cands.empty() ? std::string() : cands.front().word;
}

// `fillers` words counted 2 each, which no prune drops.
Json countsOfTwo(std::size_t fillers) {
    Json counts = Json::object();
    for (std::size_t i = 0; i < fillers; ++i) {
        counts["w" + std::to_string(i)] = 2;
    }
    return counts;
}

TEST(LearnedWords, APickCountsInMemoryInTheStoreAndInTheEngine) {
    const auto engine = engineFrom(kDictionary);
    testing::InMemoryPreferences prefs;
    LearnedWords learned(prefs, *engine);
    ASSERT_EQ(firstCandidate(*engine), "你");

    learned.record("拟");
    EXPECT_EQ(firstCandidate(*engine), "拟");
    learned.record("拟");
    learned.record("你");
    EXPECT_EQ(learned.counts(), (engine::LearnedWeights{{"拟", 2}, {"你", 1}}));
    EXPECT_EQ(*prefs.value("learned"), (Json{{"拟", 2.0}, {"你", 1.0}}));
    EXPECT_EQ(firstCandidate(*engine), "拟"); // 90 × 61 against 100 × 31
}

TEST(LearnedWords, WhatCannotBeReadIsSkippedAndNeverOverwritten) {
    const auto engine = engineFrom(kDictionary);

    const struct {
        std::string name;
        Json stored;
        engine::LearnedWeights wantCounts;
        Json wantStored;
    } kCases[] = {
        {"one entry not a number",
         Json::parse(R"({"你": 40, "拟": 12, "oops": "3"})"),
         {{"你", 41}, {"拟", 12}, {"oops", 1}},
         Json::parse(R"({"你": 41.0, "拟": 12, "oops": "3"})")},
        {"not an object", "oops", {{"你", 1}, {"oops", 1}}, "oops"},
        {"an array", Json::array({1, 2}), {{"你", 1}, {"oops", 1}}, Json::array({1, 2})},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::InMemoryPreferences prefs;
        prefs.setValue("learned", c.stored);
        LearnedWords learned(prefs, *engine);
        learned.record("你");
        learned.record("oops");
        EXPECT_EQ(learned.counts(), c.wantCounts);
        EXPECT_EQ(*prefs.value("learned"), c.wantStored);
    }
}

TEST(LearnedWords, PastTheLimitThePruneDropsTheWeakestWordsAndLeavesRoom) {
    constexpr std::size_t kRoom = LearnedWords::kPruneTo;

    const struct {
        std::string name;
        std::size_t fillers; // words counted 2
        Json others;         // more stored counts
        std::string picked;
        std::size_t wantSize;
        bool wantOthersKept;
    } kCases[] = {
        // The new word takes the map past the limit and goes with every other single pick, and
        // with the fillers that leave room below the limit.
        {"new word at the limit", 19998, {{"拟", 1}, {"半", 0.5}}, "新", kRoom, false},
        {"new word just under it", 19998, {{"拟", 1}}, "新", 20000, true},
        // A second pick of a word already counted keeps the size: nothing is dropped.
        {"known word at the limit", 19999, {{"拟", 1}}, "拟", 20000, true},
        {"only single picks go when they leave room", 16999, Json(), "新", 16999, false},
    };

    const auto engine = engineFrom(kDictionary);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Json stored = countsOfTwo(c.fillers);
        if (c.others.is_null()) {
            for (int i = 0; i < 3000; ++i) {
                stored["once" + std::to_string(i)] = 1;
            }
            stored["拟"] = 1;
        } else {
            stored.update(c.others);
        }
        testing::InMemoryPreferences prefs;
        prefs.setValue("learned", stored);
        LearnedWords learned(prefs, *engine);
        engine->setLearned(learned.counts());

        learned.record(c.picked);
        EXPECT_EQ(learned.counts().size(), c.wantSize);
        EXPECT_EQ(prefs.value("learned")->size(), c.wantSize);
        EXPECT_EQ(learned.counts().contains("拟"), c.wantOthersKept);
        EXPECT_EQ(prefs.value("learned")->contains("拟"), c.wantOthersKept);
        // The engine forgets a dropped word as well.
        EXPECT_EQ(firstCandidate(*engine), c.wantOthersKept ? "拟" : "你");
    }
}

// At the limit with every word picked twice, a new word used to be dropped at once, at every
// pick, by a scan of the whole map: nothing new could be learned.
TEST(LearnedWords, APruneLeavesRoomForTheNextNewWords) {
    const auto engine = engineFrom(kDictionary);
    testing::InMemoryPreferences prefs;
    Json stored = countsOfTwo(LearnedWords::kLimit);
    stored["w0"] = 9; // the most picked word stays whatever its name
    prefs.setValue("learned", stored);
    LearnedWords learned(prefs, *engine);

    learned.record("新0");
    EXPECT_EQ(learned.counts().size(), LearnedWords::kPruneTo);
    EXPECT_TRUE(learned.counts().contains("w0"));
    const std::size_t room = LearnedWords::kLimit - LearnedWords::kPruneTo;
    for (std::size_t i = 1; i <= room; ++i) {
        learned.record("新" + std::to_string(i));
    }
    EXPECT_EQ(learned.counts().size(), LearnedWords::kLimit);
    EXPECT_TRUE(learned.counts().contains("新" + std::to_string(room)));
    EXPECT_EQ(prefs.value("learned")->size(), LearnedWords::kLimit);
}

// Too many stored already (a hand edit, an import): the prune happens when they are read, not
// at the first pick.
TEST(LearnedWords, StoredCountsOverTheLimitArePrunedWhenRead) {
    const auto engine = engineFrom(kDictionary);
    testing::InMemoryPreferences prefs;
    Json stored = countsOfTwo(30000);
    stored["拟"] = 5;
    prefs.setValue("learned", stored);
    const LearnedWords learned(prefs, *engine);
    EXPECT_EQ(learned.counts().size(), LearnedWords::kPruneTo);
    EXPECT_EQ(prefs.value("learned")->size(), LearnedWords::kPruneTo);
    EXPECT_EQ(learned.counts().at("拟"), 5);
}

TEST(LearnedWords, AWordPickedAgainAfterAPruneIsWeakNoLonger) {
    const auto engine = engineFrom(kDictionary);
    testing::InMemoryPreferences prefs;
    prefs.setValue("learned", countsOfTwo(20000));
    LearnedWords learned(prefs, *engine);
    learned.record("新"); // 20001 words: dropped at once
    EXPECT_FALSE(learned.counts().contains("新"));
    EXPECT_FALSE(prefs.value("learned")->contains("新"));

    learned.record("新"); // room now: kept, from 1
    learned.record("w0");
    EXPECT_EQ(learned.counts().at("新"), 1);
    EXPECT_EQ(learned.counts().at("w0"), 3);
    EXPECT_EQ(prefs.value("learned")->at("w0"), 3);
    EXPECT_EQ(learned.counts().size(), LearnedWords::kPruneTo + 1);
}

TEST(LearnedWords, TwoProcessesPicksAddUpInTheFile) {
    const std::string path = ::testing::TempDir() + "/learned_two/defaults.json";
    std::filesystem::remove_all(::testing::TempDir() + "/learned_two");
    {
        FilePreferences seed(path);
        seed.setValue("learned", Json::parse(R"({"你": 40, "拟": 12, "oops": "3"})"));
    }
    const auto engineA = engineFrom(kDictionary);
    const auto engineB = engineFrom(kDictionary);
    FilePreferences prefsA(path, std::chrono::hours(1));
    FilePreferences prefsB(path, std::chrono::hours(1));
    LearnedWords a(prefsA, *engineA);
    LearnedWords b(prefsB, *engineB);
    a.record("你");
    a.record("好");
    b.record("你");
    b.record("拟");
    prefsA.flush();
    prefsB.flush();

    EXPECT_EQ(*FilePreferences(path).value("learned"),
              Json::parse(R"({"你": 42, "拟": 13, "好": 1, "oops": "3"})"));
}

} // namespace
} // namespace tavrin::ime
