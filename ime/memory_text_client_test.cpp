#include "ime/memory_text_client.h"

#include <gtest/gtest.h>

namespace tavrin::ime {
namespace {

TEST(MemoryTextClient, MarkedTextIsReplacedByTheCommit) {
    MemoryTextClient client("org.app", "ab");
    client.setMarkedText("ni", {2, 0}, {kNotFound, 0});
    EXPECT_EQ(client.text(), "abni");
    EXPECT_EQ(client.markedRange(), (TextRange{2, 2}));
    // The caret passed in counts from the start of the marked text: 2 + 2 = 4 in the whole text.
    EXPECT_EQ(client.selectedRange(), (TextRange{4, 0}));

    client.setMarkedText("nih", {3, 0}, {kNotFound, 0});
    EXPECT_EQ(client.markedText(), "nih");

    client.insertText("你好", {kNotFound, 0});
    EXPECT_EQ(client.text(), "ab你好");
    EXPECT_EQ(client.markedText(), std::nullopt);
    EXPECT_EQ(client.markedRange().location, kNotFound);
    // The commit replaces all three marked units at 2 with two, so the caret lands at 2 + 2 = 4.
    EXPECT_EQ(client.selectedRange(), (TextRange{4, 0}));
}

TEST(MemoryTextClient, EmptyMarkedTextRemovesIt) {
    MemoryTextClient client("", "x");
    client.setMarkedText("hao", {3, 0}, {kNotFound, 0});
    client.setMarkedText("", {0, 0}, {kNotFound, 0});
    EXPECT_EQ(client.text(), "x");
    EXPECT_EQ(client.markedText(), std::nullopt);
    EXPECT_EQ(client.selectedRange(), (TextRange{1, 0}));
}

TEST(MemoryTextClient, ExplicitRangesCountUtf16Units) {
    // The emoji takes two units: "Привет" starts at 3.
    MemoryTextClient client("", "😀 Привет!");
    EXPECT_EQ(client.substring({3, 6}), "Привет");
    client.insertText("Hello", {3, 6});
    EXPECT_EQ(client.text(), "😀 Hello!");
    // Five units inserted at 3 leave the caret at 8.
    EXPECT_EQ(client.selectedRange(), (TextRange{8, 0}));
    EXPECT_EQ(client.substring({0, 100}), "😀 Hello!");
    EXPECT_EQ(client.substring({50, 2}), "");
}

TEST(MemoryTextClient, SelectionIsReplacedAndReadingBackCanBeRefused) {
    MemoryTextClient client("", "hello world");
    client.setSelection({6, 5});
    client.insertText("there", {kNotFound, 0});
    EXPECT_EQ(client.text(), "hello there");
    client.setReadable(false);
    EXPECT_EQ(client.substring({0, 5}), std::nullopt);
    // Refusing to read back does not hide the record of insertions.
    EXPECT_EQ(client.inserted(), std::vector<std::string>{"there"});
}

TEST(MemoryTextClient, ALongSessionKeepsABoundedHistoryOfInsertions) {
    MemoryTextClient client("", "");
    for (int i = 0; i < 10000; ++i) {
        client.insertText(std::to_string(i), {kNotFound, 0});
    }
    EXPECT_LE(client.inserted().size(), 2 * MemoryTextClient::kInsertedKept);
    EXPECT_GE(client.inserted().size(), MemoryTextClient::kInsertedKept);
    EXPECT_EQ(client.inserted().back(), "9999");
}

} // namespace
} // namespace tavrin::ime
