/*
 * Checks that ids follow insertion order, survive growth and tell known words from absent ones.
 */
#include "engine/word_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::engine {
namespace {

TEST(WordTable, GivesDenseIdsAndFindsEveryWordAcrossGrowth) {
    std::vector<std::string> storage;
    // All strings exist before the first intern: the table keeps views, and a later push_back
    // could move the text they point to.
    for (int i = 0; i < 5000; ++i) {
        storage.push_back("词" + std::to_string(i));
    }
    WordTable table; // no reserve: grows many times
    bool added = false;
    for (std::size_t i = 0; i < storage.size(); ++i) {
        EXPECT_EQ(table.intern(storage[i], added), i);
        EXPECT_TRUE(added);
    }
    for (std::size_t i = 0; i < storage.size(); ++i) {
        EXPECT_EQ(table.find(storage[i]), i);
        EXPECT_EQ(table.intern(storage[i], added), i);
        EXPECT_FALSE(added);
        EXPECT_EQ(table.word(static_cast<std::uint32_t>(i)), storage[i]);
    }
    EXPECT_EQ(table.find("词5000"), WordTable::kMissing);
    EXPECT_EQ(table.find(""), WordTable::kMissing);
    EXPECT_EQ(WordTable{}.find("x"), WordTable::kMissing);
    // The words above took ids 0 to 4999 and the failed lookups added nothing, so 5000 is next.
    EXPECT_EQ(table.intern("", added), 5000u); // the empty word is a word too
}

} // namespace
} // namespace tavrin::engine
