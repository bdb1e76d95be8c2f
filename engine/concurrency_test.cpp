// The engine is loaded on one thread and extended with terms on another while the main thread
// keeps querying: run under ThreadSanitizer (the "tsan" preset) this proves the locking.

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

std::string syntheticDictionary() {
    const char* syllables[] = {"ni",  "hao", "zhong", "guo", "ren",
                               "min", "wo",  "men",   "shi", "jie"};
    const char* characters[] = {"你", "好", "中", "国", "人", "民", "我", "们", "是", "界"};
    std::string text;
    for (int round = 0; round < 200; ++round) {
        for (int a = 0; a < 10; ++a) {
            text += std::string(syllables[a]) + "\t" + characters[a] + "\t" +
                    std::to_string(round + 1) + "\n";
            for (int b = 0; b < 10; ++b) {
                text += std::string(syllables[a]) + " " + syllables[b] + "\t" + characters[a] +
                        characters[b] + "\t" + std::to_string(round * 3 + 5) + "\n";
            }
        }
    }
    return text;
}

TEST(Concurrency, QueriesWhileLoadingAndAddingTerms) {
    const std::string path = testing::writeTempFile("big.dict", syntheticDictionary());
    PinyinEngine engine;
    std::atomic<bool> stop{false};

    std::thread loader([&] {
        engine.load(path);
        engine.setLearned({{"你好", 3}});
    });
    std::thread terms([&] {
        for (int i = 0; !stop.load(); ++i) {
            engine.addTerms({"你们", "中国人民", "世界" + std::to_string(i % 7)});
            if (engine.loaded() && i > 50) {
                break;
            }
        }
    });

    int queries = 0;
    bool sawLoaded = false;
    while (!sawLoaded || queries < 200) {
        sawLoaded = engine.loaded();
        const auto toks = engine.tokenize("nihaozhongguoren");
        const auto cands = engine.candidates(toks);
        const auto text = engine.sentence(toks);
        const auto next = engine.predict(text.empty() ? "中国" : text);
        if (sawLoaded) {
            ASSERT_FALSE(cands.empty());
            ASSERT_EQ(toks.size(), 5u);
        }
        if (queries % 50 == 0) {
            engine.setLearned({{"中国", static_cast<double>(queries)}});
        }
        ++queries;
    }
    stop = true;
    loader.join();
    terms.join();

    EXPECT_EQ(engine.sentence(engine.tokenize("nihaozhongguoren")), "你好中国人");
    const auto cands = engine.candidates(engine.tokenize("nimen"));
    ASSERT_FALSE(cands.empty());
    EXPECT_EQ(cands.front().word, "你们");
}

// Words that carry the user-term frequency, over every first syllable.
std::set<std::string> userTerms(const PinyinEngine& engine) {
    std::set<std::string> words;
    const auto names = engine.syllableNames();
    for (std::size_t id = 0; id < names.size(); ++id) {
        for (const auto& e : engine.entriesStartingWith(static_cast<std::int32_t>(id))) {
            if (e.freq == 2e6) {
                words.insert(e.word);
            }
        }
    }
    return words;
}

TEST(Concurrency, TermsAddedWhileTheDictionaryLoadsAreAllKept) {
    const std::string path = testing::writeTempFile("big.dict", syntheticDictionary());
    const std::string characters[] = {"你", "好", "中", "国", "人", "民", "我", "们", "是", "界"};
    PinyinEngine::pinyin("你"); // builds the transliterator, which takes longer than a load
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        PinyinEngine engine;
        std::latch start(2);
        std::thread loader([&] {
            start.arrive_and_wait();
            engine.load(path);
        });
        // One new term per call, from before the load until a while after it.
        std::set<std::string> given;
        start.arrive_and_wait();
        for (int i = 0, afterLoad = 0; i < 10000 && afterLoad < 20; ++i) {
            afterLoad += engine.loaded() ? 1 : 0;
            const std::string term = characters[i % 10] + characters[i / 10 % 10] +
                                     characters[i / 100 % 10] + characters[i / 1000 % 10] +
                                     characters[round];
            engine.addTerms({term});
            given.insert(term);
        }
        loader.join();
        ASSERT_TRUE(engine.loaded());
        EXPECT_EQ(userTerms(engine), given);
    }
}

TEST(Concurrency, ALoadAlongsideAnotherChangesNothingOnceLoaded) {
    // The larger file takes longer to parse, so the smaller one is normally published first
    // and seen here before the larger one could replace it. 甲 reads a in both files, but a is
    // syllable 0 in one and 1 in the other: indexes mixed from two loads give it a second
    // reading (or keep keys into freed text).
    const std::string filler = syntheticDictionary();
    const std::string small = testing::writeTempFile("small.dict", "a\t甲\t1\n" + filler);
    const std::string large = testing::writeTempFile("large.dict", "b\t乙\t1\na\t甲\t1\n" + filler +
                                                                       filler + filler + filler);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        PinyinEngine engine;
        std::latch start(3);
        const auto loadAtOnce = [&](const std::string& path) {
            return std::thread([&engine, &start, path] {
                start.arrive_and_wait();
                engine.load(path);
            });
        };
        std::thread one = loadAtOnce(small), two = loadAtOnce(large);
        start.arrive_and_wait();
        while (!engine.loaded()) {
            std::this_thread::yield();
        }
        const std::vector<std::string> seen = engine.syllableNames();
        one.join();
        two.join();

        EXPECT_EQ(engine.syllableNames(), seen);
        EXPECT_EQ(engine.readings("甲"), std::vector<std::string>{"a"});
        EXPECT_EQ(engine.sentence(engine.tokenize("anihao")), "甲你好");
    }
}

} // namespace
} // namespace tavrin::engine
