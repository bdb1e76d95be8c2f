// The generated pinyin.dict: what a user gets out of the box.

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/dictionary_file.h"
#include "engine/pinyin_engine.h"

namespace tavrin::engine {
namespace {

// The macro holds a directory without its trailing slash. Making it a std::string first lets +
// append the file name.
const std::string kPath = std::string(TAVRIN_BUILD_DATA_DIR) + "/pinyin.dict";

TEST(ShippedDictionary, IsSortedAndFreeOfInterjectionSyllables) {
    std::ifstream in(kPath);
    ASSERT_TRUE(in) << kPath;
    std::string line;
    DictionaryLine parsed;
    // Infinity lets the first line pass whatever its frequency. After that only a rise fails: 50,
    // 50, 40 is in order, 40, 50 is not.
    double previous = INFINITY;
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(parseDictionaryLine(line, parsed)) << line;
        EXPECT_LE(parsed.freq, previous) << line;
        previous = parsed.freq;
        for (const auto s : parsed.syllables) {
            ASSERT_TRUE(s != "m" && s != "n" && s != "ng" && s != "hm") << line;
            ASSERT_TRUE(s != "lue" && s != "nue") << line; // ü is spelled v
        }
        ++lines;
    }
    // The loop checks nothing when the file has no lines, so this count is what makes an empty or
    // cut-off dictionary fail.
    EXPECT_GT(lines, 60000u);
}

TEST(ShippedDictionary, ConvertsCommonInput) {
    PinyinEngine engine;
    engine.load(kPath);
    ASSERT_TRUE(engine.loaded());

    const struct {
        std::string typed;
        std::string sentence;
    } kCases[] = {
        {"nihao", "你好"},
        {"nh", "你好"},
        {"zhongguo", "中国"},
        {"women", "我们"},
        {"xi'an", "西安"},
        {"beijing", "北京"},
        // lüe and nüe, typed with v or u.
        {"zhanlve", "战略"},
        {"zhanlue", "战略"},
        {"nve", "虐"},
        {"nue", "虐"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        const auto toks = engine.tokenize(c.typed);
        EXPECT_EQ(engine.sentence(toks), c.sentence);
        const auto cands = engine.candidates(toks);
        // front() on an empty vector is undefined, so the case has to stop here instead of going
        // on.
        ASSERT_FALSE(cands.empty());
        // Input of several tokens gets the assembled sentence in front unless the best entry
        // already equals it. For a single token such as nve, candidates() assembles nothing, so
        // the top-ranked entry itself has to be the word.
        EXPECT_EQ(cands.front().word, c.sentence);
    }
    const auto next = engine.predict("中国");
    EXPECT_EQ(next.size(), 9u);
}

} // namespace
} // namespace tavrin::engine
