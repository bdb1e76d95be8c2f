#include "ime/preferences.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"
#include "ime/file_preferences.h"
#include "ime/testing/file_text.h"
#include "ime/testing/in_memory_preferences.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestHome;
using Json = nlohmann::json;
using testing::folderEntries;
using testing::readFile;
using testing::writeFile;

// `n` words counted 1 each.
Json countsOf(int n) {
    Json counts = Json::object();
    for (int i = 0; i < n; ++i) {
        counts["w" + std::to_string(i)] = 1;
    }
    return counts;
}

// Only true JSON numbers count: "3" and true are skipped without dropping the good entries beside
// them, and a value that is not an object gives an empty map instead of an error.
TEST(ReadCounts, KeepsTheNumbersOfAnObjectAndSkipsTheRest) {
    using Counts = std::map<std::string, double>;
    // Json::array() is spelled out because a braced list can also become an object: when each
    // element is a pair starting with a string, nlohmann::json builds an object from it.
    const std::pair<Json, Counts> kCases[] = {
        {Json::object({{"你好", 3}, {"中国", 1.5}}), {{"你好", 3}, {"中国", 1.5}}},
        {Json::object(), {}},
        {Json::object({{"你好", 3}, {"坏", "3"}}), {{"你好", 3}}},
        {Json::object({{"你好", 3}, {"坏", true}}), {{"你好", 3}}},
        {Json::object({{"你好", nullptr}, {"拟", Json::array({1})}}), {}},
        {Json::array({1, 2}), {}},
        {"你好", {}},
    };
    for (const auto& [stored, want] : kCases) {
        SCOPED_TRACE(stored.dump());
        testing::InMemoryPreferences prefs;
        prefs.setValue("learned", stored);
        EXPECT_EQ(readCounts(prefs, "learned"), want);
    }
    // A key that was never stored reads like an empty object, so callers need no check of their
    // own before the first count.
    EXPECT_TRUE(readCounts(testing::InMemoryPreferences(), "learned").empty());
}

TEST(FilePreferences, DefaultPathFollowsXdgConfigHome) {
    TestHome home;
    home.setEnv("XDG_CONFIG_HOME", home.root() + "/cfg");
    EXPECT_EQ(FilePreferences::defaultPath(), home.root() + "/cfg/TavrinIME/defaults.json");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
    // Following it would make the file's place depend on the process's working directory.
    home.setEnv("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(FilePreferences::defaultPath(),
              home.root() + "/home/.config/TavrinIME/defaults.json");
    home.setEnv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(FilePreferences::defaultPath(),
              home.root() + "/home/.config/TavrinIME/defaults.json");
}

// The inner scope ends without a flush(), so the values reach the second instance through the
// destructor. "tone" is set twice, and the later value must be the one on disk.
TEST(FilePreferences, ValuesSurviveANewInstanceAndNoTemporaryIsLeft) {
    TestHome home;
    const std::string path = home.root() + "/cfg/TavrinIME/defaults.json";
    {
        FilePreferences prefs(path);
        EXPECT_EQ(prefs.value("tone"), std::nullopt);
        prefs.setValue("tone", "formal");
        prefs.setValue("learned", Json::object({{"你好", 2}}));
        prefs.setValue("tone", "casual");
    }
    FilePreferences again(path);
    EXPECT_EQ(readString(again, "tone"), "casual");
    EXPECT_EQ(readCounts(again, "learned"), (std::map<std::string, double>{{"你好", 2}}));
    // The lock file is expected to stay beside the preferences after the writer is gone; a
    // leftover temporary would show up as a third entry.
    EXPECT_EQ(folderEntries(home.root() + "/cfg/TavrinIME"),
              (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

TEST(FilePreferences, UnparsableFileIsKeptAsideAndReadsEmpty) {
    // The samples cover two kinds of bad file: text that does not parse, such as the unclosed
    // object, and valid JSON whose top level is an array or a string. Both must be treated alike,
    // since keys can only live in an object.
    const std::string kBad[] = {"{\"tone\": \"formal\"", "[\"tone\"]", "\"formal\"", "", "\xFF{}"};
    for (const auto& text : kBad) {
        SCOPED_TRACE(text);
        TestHome home;
        const std::string path = home.root() + "/TavrinIME/defaults.json";
        writeFile(path, text);

        FilePreferences prefs(path);
        EXPECT_EQ(prefs.value("tone"), std::nullopt);
        // Reading moves the file away instead of copying it, so the path is free for a fresh file
        // and the user's bytes exist once, under the .corrupt name.
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(readFile(path + ".corrupt"), text);

        // The next write starts a fresh file and leaves the user's old one alone.
        prefs.setValue("tone", "casual");
        prefs.flush();
        EXPECT_EQ(readString(FilePreferences(path), "tone"), "casual");
        EXPECT_EQ(readFile(path + ".corrupt"), text);
    }
}

TEST(FilePreferences, UnwritableFolderKeepsValuesForTheProcess) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes through any permission";
    }
    TestHome home;
    const std::string dir = home.root() + "/locked";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0500);
    FilePreferences prefs(dir + "/TavrinIME/defaults.json");
    prefs.setValue("tone", "formal");
    prefs.flush();
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    ::chmod(dir.c_str(), 0700);
    prefs.flush();
    EXPECT_EQ(readString(FilePreferences(dir + "/TavrinIME/defaults.json"), "tone"), "formal");
}

TEST(FilePreferences, AFailedWriteKeepsTheValuesAndTheNextFlushTriesAgain) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    // A regular file stands where the preferences folder has to be, so the folder cannot be made.
    // Unlike a permission, this also stops root.
    writeFile(home.root() + "/TavrinIME", "not a folder");
    FilePreferences prefs(path);
    prefs.setValue("tone", "formal");
    prefs.addCount("learned", "你", 1);
    prefs.flush();
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    // The obstacle belongs to the user, so a failed write must neither remove nor replace it.
    EXPECT_EQ(readFile(home.root() + "/TavrinIME"), "not a folder");
    EXPECT_EQ(prefs.writes(), 0);

    fs::remove(home.root() + "/TavrinIME");
    // This second pick joins the one whose write failed: 1 kept from before plus 1 now is the 2
    // expected on disk, and "tone" goes out in the same single write.
    prefs.addCount("learned", "你", 1);
    prefs.flush();
    EXPECT_EQ(prefs.writes(), 1);
    const FilePreferences again(path);
    EXPECT_EQ(readString(again, "tone"), "formal");
    EXPECT_EQ(readCounts(again, "learned"), (std::map<std::string, double>{{"你", 2}}));
}

TEST(FilePreferences, InvalidUtf8InAValueDoesNotLoseTheFile) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    {
        FilePreferences prefs(path);
        prefs.setValue("tone", "formal");
        // By default nlohmann::json's dump() throws on invalid UTF-8, so one bad key could keep
        // the whole document from being written. Here the bad byte becomes U+FFFD and "tone" is
        // saved as well.
        prefs.setValue("target.bad\xFF", "en");
    }
    FilePreferences again(path);
    EXPECT_EQ(readString(again, "tone"), "formal");
    EXPECT_EQ(readString(again, "target.bad\uFFFD"), "en");
}

// The file holds U+FFFD where a word had invalid UTF-8. Memory must hold the same word, or a count
// made after a write lands beside the file's entry and one of the two is lost.
TEST(FilePreferences, AWordWithInvalidUtf8KeepsOneCountAcrossWrites) {
    struct Case {
        const char* name;
        Json first;       // set as "learned" before the first write, unless null
        std::string word; // then counted once before each of two writes
        double want;      // under "坏\uFFFD"
    };

    const Case kCases[] = {
        {"counted twice", nullptr, "坏\xFF", 2},
        {"set, then counted", Json{{"坏\xFF", 1}}, "坏\xFF", 3},
        {"set, then counted as written", Json{{"坏\xFF", 1}}, "坏\uFFFD", 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const std::string path = home.root() + "/TavrinIME/defaults.json";
        FilePreferences prefs(path, std::chrono::hours(1));
        if (!c.first.is_null()) {
            prefs.setValue("learned", c.first);
        }
        for (int write = 0; write < 2; ++write) {
            prefs.addCount("learned", c.word, 1);
            prefs.flush();
        }
        const Json want = {{"坏\uFFFD", c.want}};
        EXPECT_EQ(FilePreferences(path).value("learned"), want);
        EXPECT_EQ(prefs.value("learned"), want);
    }
}

TEST(FilePreferences, EmptyPathKeepsValuesInMemoryOnly) {
    FilePreferences prefs("");
    prefs.setValue("tone", "formal");
    prefs.addCount("learned", "你", 1);
    prefs.flush();
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    EXPECT_EQ(readCounts(prefs, "learned"), (std::map<std::string, double>{{"你", 1}}));
    EXPECT_EQ(prefs.writes(), 0);
}

// A store that has only value() and setValue(): what the default addCount() works with.
class ValueOnlyPreferences final : public Preferences {
public:
    // Returns a copy, so a change made to it reaches the store only through setValue(). A missing
    // key gives nullopt, while a stored null would come back as an optional that holds null.
    std::optional<Json> value(const std::string& key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional<Json>(it->second);
    }

    void setValue(const std::string& key, Json value) override { values_[key] = std::move(value); }

private:
    std::map<std::string, Json> values_;
};

TEST(Preferences, AddCountTouchesOneEntryAndNeverWhatItCannotRead) {
    const Json kMissing; // null: nothing stored

    const struct {
        std::string name;
        Json stored;
        std::string word;
        double delta;
        Json want;
    } kCases[] = {
        {"first count", kMissing, "你", 1, {{"你", 1}}},
        {"a drop of nothing stores nothing", kMissing, "你", -1, kMissing},
        {"adds to a count", {{"你", 40}, {"拟", 12}}, "你", 1, {{"你", 41}, {"拟", 12}}},
        {"new word", {{"你", 40}}, "拟", 1, {{"你", 40}, {"拟", 1}}},
        {"down to 0 removes", {{"你", 2}, {"拟", 12}}, "你", -2, {{"拟", 12}}},
        {"below 0 removes", {{"你", 0.5}}, "你", -1, Json::object()},
        {"down but not to 0", {{"你", 3}}, "你", -1, {{"你", 2}}},
        {"a drop of an absent word", {{"拟", 12}}, "你", -1, {{"拟", 12}}},
        {"an entry not a number", {{"你", "3"}, {"拟", 12}}, "你", 1, {{"你", "3"}, {"拟", 12}}},
        {"an entry that is true", {{"你", true}}, "你", 1, {{"你", true}}},
        {"not an object", "oops", "你", 1, "oops"},
        {"an array", Json::array({1, 2}), "你", 1, Json::array({1, 2})},
    };

    TestHome home;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::InMemoryPreferences memory;
        ValueOnlyPreferences valueOnly;
        FilePreferences file(home.root() + "/" + c.name + "/defaults.json", std::chrono::hours(1));
        for (Preferences* prefs : std::initializer_list<Preferences*>{&memory, &valueOnly, &file}) {
            if (!c.stored.is_null()) {
                prefs->setValue("learned", c.stored);
            }
            prefs->addCount("learned", c.word, c.delta);
            EXPECT_EQ(prefs->value("learned").value_or(nullptr), c.want);
        }
        // The file gets what the object holds.
        file.flush();
        EXPECT_EQ(FilePreferences(file.path()).value("learned").value_or(nullptr), c.want);
    }
}

TEST(FilePreferences, ChangesWaitForTheWriterAndShareOneWrite) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    FilePreferences prefs(path, std::chrono::hours(1));
    prefs.setValue("tone", "formal");
    for (int i = 0; i < 100; ++i) {
        prefs.addCount("learned", "w" + std::to_string(i % 10), 1);
    }
    // Nothing on disk yet, all of it in memory.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(prefs.writes(), 0);
    EXPECT_EQ(prefs.value("learned")->at("w3"), 10);

    prefs.flush();
    EXPECT_EQ(prefs.writes(), 1);
    const Json written = Json::parse(readFile(path));
    EXPECT_EQ(written["tone"], "formal");
    EXPECT_EQ(written["learned"].size(), 10u);
    EXPECT_EQ(written["learned"]["w3"], 10);

    prefs.flush(); // nothing new: no write
    EXPECT_EQ(prefs.writes(), 1);
}

TEST(FilePreferences, TheWriterWritesByItselfAndTheDestructorFlushes) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    {
        FilePreferences prefs(path, std::chrono::milliseconds(5));
        prefs.setValue("tone", "formal");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (prefs.writes() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(prefs.writes(), 1);
        EXPECT_EQ(readString(FilePreferences(path), "tone"), "formal");
    }
    {
        FilePreferences prefs(path, std::chrono::hours(1));
        prefs.setValue("tone", "casual");
    }
    EXPECT_EQ(readString(FilePreferences(path), "tone"), "casual");
}

// A flush has to apply the object's own changes to what the file holds now, not write out its
// whole memory. For 你 that is 40 + 1 from a + 2 from b = 43; writing b's own total of 42 would
// lose a's pick.
TEST(FilePreferences, TwoObjectsOnOneFileKeepEachOthersChanges) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    // The "oops" entry is no number, yet it must survive both merges untouched.
    writeFile(path, R"({"tone": "biz", "learned": {"你": 40, "拟": 12, "oops": "3"}})");
    FilePreferences a(path, std::chrono::hours(1));
    FilePreferences b(path, std::chrono::hours(1));

    a.setValue("target.org.a", "en");
    a.setValue("tone", "casual");
    a.addCount("learned", "你", 1);
    a.addCount("learned", "好", 1);
    b.setValue("tone", "formal");
    b.addCount("learned", "你", 1);
    b.addCount("learned", "你", 1);
    b.addCount("learned", "拟", 1);
    a.flush();
    b.flush();

    // Keys: each object's own; the later write wins a key both set. Counts: the picks add up.
    const Json want = Json::parse(R"({"target.org.a": "en", "tone": "formal",
        "learned": {"你": 43, "拟": 13, "好": 1, "oops": "3"}})");
    EXPECT_EQ(Json::parse(readFile(path)), want);
    // A write takes in what the other wrote.
    EXPECT_EQ(readString(b, "target.org.a"), "en");
    EXPECT_EQ(b.value("learned"), want["learned"]);
}

// Each flush reads the file, adds its pick and replaces the file. If two of these overlapped, one
// pick would vanish and the total would fall short of 2 × 40 = 80.
TEST(FilePreferences, WritersTakeTurnsAndLoseNoCount) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    FilePreferences a(path, std::chrono::hours(1));
    FilePreferences b(path, std::chrono::hours(1));
    const auto pickAndFlush = [](FilePreferences& prefs) {
        for (int i = 0; i < 40; ++i) {
            prefs.addCount("learned", "你", 1);
            prefs.flush();
        }
    };
    // std::thread copies its arguments, so std::ref is needed to hand the function the object
    // itself.
    std::thread other(pickAndFlush, std::ref(b));
    pickAndFlush(a);
    other.join();
    EXPECT_EQ(Json::parse(readFile(path))["learned"]["你"], 80);
}

// Drops are merged as differences too. 拟 goes from 1 to 2 through b, and a's drop leaves 1,
// although a's own view had reached 0. 半, which nobody else counted, goes 1 - 1 = 0 and is
// removed.
TEST(FilePreferences, ADropKeepsWhatAnotherProcessCountedSince) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    writeFile(path, R"({"learned": {"拟": 1, "半": 1}})");
    FilePreferences a(path, std::chrono::hours(1));
    FilePreferences b(path, std::chrono::hours(1));
    b.addCount("learned", "拟", 1);
    b.flush();
    a.addCount("learned", "拟", -1); // a prune drops what a knew of
    a.addCount("learned", "半", -1);
    a.flush();
    EXPECT_EQ(Json::parse(readFile(path))["learned"], (Json{{"拟", 1}}));
}

// A count is never created by a decrement, and a decrement to 0 removes it: a burst that crosses
// those limits reaches the file as it went in memory, not as the sum of its steps.
TEST(FilePreferences, ABurstOfCountsReachesTheFileAsItWentInMemory) {
    struct Case {
        const char* file;
        std::vector<double> deltas; // to the count of 你 under "learned"
    };

    const Case kCases[] = {
        {"{}", {-1, 1}},                        // a drop of what is not there, then a pick
        {R"({"learned": {"你": 0}})", {-1, 1}}, // a hand-edited 0 dropped, then a pick
        {"{}", {1, -1}},                        // a pick and its drop leave an empty object
        {R"({"learned": {"你": 2}})", {1, -1, -1}},
        {R"({"learned": null})", {-1}}, // a null that was there stays
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        TestHome home;
        const std::string path = home.root() + "/TavrinIME/defaults.json";
        writeFile(path, c.file);
        FilePreferences prefs(path, std::chrono::hours(1));
        for (const double delta : c.deltas) {
            prefs.addCount("learned", "你", delta);
        }
        const auto inMemory = prefs.value("learned");
        prefs.flush();
        EXPECT_EQ(FilePreferences(path).value("learned"), inMemory);
        EXPECT_EQ(prefs.value("learned"), inMemory);
    }
}

// A count cannot be added to a string. The pick is given up instead of overwriting what the other
// object stored, and after the flush a holds that string too.
TEST(FilePreferences, CountsAreNotMergedIntoAValueThatIsNotAnObject) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    FilePreferences a(path, std::chrono::hours(1));
    FilePreferences b(path, std::chrono::hours(1));
    b.setValue("learned", "hand-edited");
    b.flush();
    a.addCount("learned", "你", 1); // a read the file before b wrote it
    a.flush();
    EXPECT_EQ(Json::parse(readFile(path))["learned"], "hand-edited");
    EXPECT_EQ(a.value("learned"), "hand-edited");
}

TEST(FilePreferences, AReaderNeverSeesHalfAFile) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    FilePreferences prefs(path, std::chrono::hours(1));
    prefs.setValue("learned", countsOf(5000));
    prefs.flush();

    std::atomic<bool> done = false;
    int reads = 0;
    int bad = 0;
    std::thread reader([&] {
        while (!done) {
            const auto doc = Json::parse(readFile(path), nullptr, false);
            ++reads;
            if (!doc.is_object() || !doc.contains("learned") || doc["learned"].size() < 5000) {
                ++bad;
            }
        }
    });
    for (int i = 0; i < 30; ++i) {
        prefs.addCount("learned", "w" + std::to_string(i), 1);
        prefs.flush();
    }
    done = true;
    reader.join();
    EXPECT_EQ(prefs.writes(), 31);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(folderEntries(home.root() + "/TavrinIME"),
              (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

} // namespace
} // namespace tavrin::ime
