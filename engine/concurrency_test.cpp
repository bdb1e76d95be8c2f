// The engine is loaded on one thread and extended with terms on another while the main thread
// keeps querying: run under ThreadSanitizer (the "tsan" preset) this proves the locking.

#include <atomic>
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
            if (engine.loaded() && i > 50)
                break;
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
        if (queries % 50 == 0)
            engine.setLearned({{"中国", static_cast<double>(queries)}});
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

} // namespace
} // namespace tavrin::engine
