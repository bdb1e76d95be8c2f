/*
 * Compares the encoder with known pairs, then has four threads write through one LineWriter and
 * checks that the collected bytes split into whole lines.
 */
#include "agent/event_line.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::agent {
namespace {

TEST(B64, EncodesUtf8BytesWithPadding) {
    // The last text needs its explicit length, or it would end before the NUL byte.
    const std::pair<std::string, std::string> kCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"0", "MA=="},
        {"40", "NDA="},
        {"你好", "5L2g5aW9"},
        {"Привет", "0J/RgNC40LLQtdGC"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [text, want] : kCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(b64(text), want);
    }
    // No line breaks however long the text.
    EXPECT_EQ(b64(std::string(1000, 'x')).find('\n'), std::string::npos);
}

TEST(LineWriter, WritesWholeLinesFromManyThreads) {
    std::string written;
    std::vector<std::size_t> pieceSizes;
    // Neither container has a lock of its own; they rely on say() holding the writer's lock during
    // this call.
    LineWriter out([&](std::string_view line) {
        written.append(line);
        pieceSizes.push_back(line.size());
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&out, t] {
            for (int i = 0; i < 200; ++i) {
                out.say(std::string(10, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    ASSERT_EQ(pieceSizes.size(), 800u);
    // Ten letters and a newline make 11 bytes, so line i starts at i * 11.
    for (std::size_t i = 0; i < 800; ++i) {
        const std::string_view line(written.data() + i * 11, 11);
        ASSERT_EQ(line.back(), '\n');
        // Each thread repeats one letter, so the first differing character must be the newline at
        // index 10; mixed threads would give a smaller index.
        ASSERT_EQ(line.find_first_not_of(line.front()), 10u) << line;
    }
}

} // namespace
} // namespace tavrin::agent
