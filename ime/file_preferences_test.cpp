// The preference file against what else happens to it: files that cannot be read, hand edits
// during a write, odd file types, links, crashes, full disks and oversized files.
#include "ime/file_preferences.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"
#include "ime/testing/file_text.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestHome;
using Json = nlohmann::json;
using std::chrono::milliseconds;
using testing::folderEntries;
using testing::readFile;
using testing::writeFile;

// What the store logged; the support folder must exist for it to log at all.
struct LoggedHome : TestHome {
    LoggedHome() { fs::create_directories(supportFolder()); }

    std::string log() const { return readFile(supportFolder() + "/ime.log"); }
};

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
// `asNobody` drops root first, since root reads files whatever their mode.
int inChild(const std::function<int()>& body, bool asNobody = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The number of rounds of a racing test: a few by default, more with TAVRIN_EDIT_ROUNDS=N.
int editRounds(int fallback) {
    const char* env = std::getenv("TAVRIN_EDIT_ROUNDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

// A file as large as a long-used one: 20,000 counted words and the settings.
std::string fullFile(const std::string& tone) {
    Json doc = {{"tone", tone}, {"target", "en"}};
    for (int i = 0; i < 20000; ++i) {
        doc["learned"]["词" + std::to_string(i)] = 2;
    }
    return doc.dump(2) + "\n";
}

TEST(FilePreferencesFile, AFileThatCannotBeReadIsNeverReplaced) {
    LoggedHome home;
    const std::string dir = home.root() + "/cfg";
    const std::string path = dir + "/defaults.json";
    const std::string text = R"({"tone": "formal", "learned": {"你": 40}})";
    writeFile(path, text);
    // Whoever runs the child may write the folder (so could replace the file) and the log, but
    // cannot read the file: a file left by `sudo -E`, or made unreadable by mistake.
    ::chmod(home.root().c_str(), 0755);
    ::chmod(dir.c_str(), 0777);
    ::chmod(path.c_str(), 0);
    ::chmod(fs::path(home.supportFolder()).parent_path().c_str(), 0777);
    ::chmod(home.supportFolder().c_str(), 0777);

    const int status = inChild(
        [&] {
            FilePreferences prefs(path, std::chrono::hours(1));
            if (prefs.value("tone")) {
                return 1;
            }
            prefs.setValue("target", "ru");
            prefs.addCount("learned", "好", 1);
            prefs.flush();
            if (prefs.writes() != 0) {
                return 2;
            }
            // Kept for the process, and for a later write that can read the file.
            return readString(prefs, "target") == "ru" ? 0 : 3;
        },
        /*asNobody=*/true);
    EXPECT_EQ(status, 0);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(readFile(path), text);
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
    EXPECT_NE(home.log().find("Permission denied"), std::string::npos) << home.log();
}

TEST(FilePreferencesFile, WhatIsNoRegularFileIsLeftAloneUntilItIsOne) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };

    const Case kCases[] = {
        {"a folder, beside an earlier rescue",
         [](const std::string& path) {
             fs::create_directories(path + "/inside");
             writeFile(path + ".corrupt", "older");
         }},
        // Read without O_NONBLOCK, a pipe that nobody writes would hang the start.
        {"a pipe", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LoggedHome home;
        const std::string path = home.root() + "/TavrinIME/defaults.json";
        fs::create_directories(fs::path(path).parent_path());
        c.make(path);
        const auto type = fs::symlink_status(path).type();
        const bool hadRescue = fs::exists(path + ".corrupt");

        FilePreferences prefs(path, std::chrono::hours(1));
        prefs.setValue("target", "ru");
        prefs.flush();
        EXPECT_EQ(prefs.writes(), 0);
        EXPECT_EQ(readString(prefs, "target"), "ru");
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        EXPECT_EQ(fs::exists(path + ".corrupt"), hadRescue);
        if (hadRescue) {
            EXPECT_EQ(readFile(path + ".corrupt"), "older");
        }
        EXPECT_NE(home.log().find(path), std::string::npos) << home.log();

        // Once it is a file again, the change held in memory is merged into it.
        fs::remove_all(path);
        writeFile(path, R"({"tone": "formal"})");
        prefs.flush();
        EXPECT_EQ(prefs.writes(), 1);
        EXPECT_EQ(Json::parse(readFile(path)), (Json{{"tone", "formal"}, {"target", "ru"}}));
    }
}

// An editor that saves in place truncates the file and writes it again; the store may read it in
// between. It must wait for the save rather than put the half-written file aside, and its own
// write must not undo the save.
TEST(FilePreferencesFile, AHandEditSavedInPlaceIsNeverPutAsideNorUndone) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    writeFile(path, fullFile("t-1"));
    FilePreferences prefs(path, std::chrono::hours(1));
    const int rounds = editRounds(10);
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(i);
        const std::string tone = "t" + std::to_string(i);
        std::latch start(2);
        std::thread editor([&] {
            start.arrive_and_wait();
            Json doc = Json::parse(readFile(path));
            doc["tone"] = tone;
            const std::string text = doc.dump(2) + "\n";
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::size_t half = text.size() / 2;
            ASSERT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
            std::this_thread::sleep_for(milliseconds(2));
            ASSERT_EQ(::write(fd, text.data() + half, text.size() - half),
                      static_cast<ssize_t>(text.size() - half));
            ::close(fd);
        });
        prefs.addCount("learned", "你", 1);
        start.arrive_and_wait();
        prefs.flush();
        editor.join();
        ASSERT_FALSE(fs::exists(path + ".corrupt"));
        const Json doc = Json::parse(readFile(path), nullptr, false);
        ASSERT_TRUE(doc.is_object());
        ASSERT_EQ(doc["tone"], tone);
        ASSERT_EQ(doc["learned"].size(), 20000u + (doc["learned"].contains("你") ? 1 : 0));
    }
}

// An editor that saves atomically writes a whole new file and renames it over the path. When
// that lands during the store's write, the store must merge it rather than rename its own file
// over it.
TEST(FilePreferencesFile, AHandEditSavedAtomicallyDuringAWriteIsKept) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    writeFile(path, fullFile("t-1"));
    FilePreferences prefs(path, std::chrono::hours(1));
    // Whether a round's count survives depends on which of the two writes lands first; on a
    // loaded two-core machine ten rounds once all went the editor's way.
    const int rounds = editRounds(40);
    int counted = 0;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(i);
        const std::string tone = "t" + std::to_string(i);
        std::latch start(2);
        std::thread editor([&] {
            start.arrive_and_wait();
            Json doc = Json::parse(readFile(path));
            doc["tone"] = tone;
            writeFile(path + ".edit~", doc.dump(2) + "\n");
            ASSERT_EQ(::rename((path + ".edit~").c_str(), path.c_str()), 0);
        });
        prefs.addCount("learned", "你", 1);
        start.arrive_and_wait();
        prefs.flush();
        editor.join();
        const Json doc = Json::parse(readFile(path));
        ASSERT_EQ(doc["tone"], tone);
        counted += doc["learned"].contains("你") ? 1 : 0;
    }
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
    EXPECT_GT(counted, 0);
}

TEST(FilePreferencesFile, RescuedCopiesAreNumberedNewestFirst) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    for (int i = 0; i < 7; ++i) {
        writeFile(path, "broken " + std::to_string(i));
        FilePreferences prefs(path, std::chrono::hours(1), milliseconds(5));
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(readFile(path + ".corrupt"), "broken 6");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(readFile(path + ".corrupt." + std::to_string(n)),
                  "broken " + std::to_string(6 - n));
    }
    EXPECT_FALSE(fs::exists(path + ".corrupt.5"));
}

TEST(FilePreferencesFile, ALinkedFileIsWrittenThroughItsTarget) {
    struct Case {
        const char* name;
        std::string target; // relative to the link's folder
        std::string text;   // the target's, empty for none
        Json want;
    };

    const Case kCases[] = {
        {"a file kept elsewhere",
         "../../dotfiles/tavrin.json",
         R"({"tone": "formal"})",
         {{"tone", "formal"}, {"target", "ru"}}},
        {"a link whose file is not there yet", "../../dotfiles/new.json", "", {{"target", "ru"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const std::string dir = home.root() + "/cfg/TavrinIME";
        const std::string path = dir + "/defaults.json";
        const std::string target = (fs::path(dir) / c.target).lexically_normal().string();
        fs::create_directories(dir);
        fs::create_directories(fs::path(target).parent_path());
        if (!c.text.empty()) {
            writeFile(target, c.text);
        }
        fs::create_symlink(c.target, path);
        {
            FilePreferences prefs(path, std::chrono::hours(1));
            prefs.setValue("target", "ru");
        }
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(Json::parse(readFile(target)), c.want);
        EXPECT_EQ(folderEntries(fs::path(target).parent_path()),
                  std::vector<std::string>{fs::path(target).filename().string()});
        EXPECT_EQ(folderEntries(dir),
                  (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
    }
}

// A writer killed between writing its temporary file and renaming it leaves the file behind.
// Temporaries are named "<file>.tmp-<pid>-XXXXXX"; earlier versions used "<file>.XXXXXX".
TEST(FilePreferencesFile, TemporariesOfWritersThatAreGoneAreRemovedAtStart) {
    TestHome home;
    const std::string dir = home.root() + "/TavrinIME";
    const std::string path = dir + "/defaults.json";
    writeFile(path, R"({"tone": "formal"})");
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string me = std::to_string(::getpid());
    const auto aged = [](const std::string& file) {
        const timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), old, 0);
    };

    const struct {
        std::string name;
        bool old;
        bool kept;
    } kFiles[] = {
        {"defaults.json.tmp-" + std::to_string(gone) + "-a1B2c3", false, false},
        {"defaults.json.tmp-" + me + "-d4E5f6", false, true}, // a writer that is running
        {"defaults.json.tmp-" + me + "-g7H8i9", true, false}, // ... for hours: no longer
        {"defaults.json.Xy12Zw", true, false},
        {"defaults.json.Xy12Zv", false, true}, // may be an older version's, writing now
        {"defaults.json.corrupt", true, true},
        {"notes.json.tmp-" + std::to_string(gone) + "-a1B2c3", true, true},
    };

    for (const auto& f : kFiles) {
        writeFile(dir + "/" + f.name, R"({"tone": "half)");
        if (f.old) {
            aged(dir + "/" + f.name);
        }
    }
    const FilePreferences prefs(path, std::chrono::hours(1));
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    for (const auto& f : kFiles) {
        EXPECT_EQ(fs::exists(dir + "/" + f.name), f.kept) << f.name;
    }
}

// A write that fails midway (a full disk; here the file size limit, which needs no privileges)
// leaves the file as it was and no temporary, and says why in the log.
TEST(FilePreferencesFile, AFailedWriteLeavesTheFileAndSaysWhy) {
    LoggedHome home;
    const std::string dir = home.root() + "/TavrinIME";
    const std::string path = dir + "/defaults.json";
    const std::string text = R"({"tone": "formal"})";
    writeFile(path, text);
    const int status = inChild([&] {
        const rlimit small{16384, 16384};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
            return 1;
        }
        FilePreferences prefs(path, std::chrono::hours(1));
        prefs.setValue("notes", std::string(40000, 'x'));
        prefs.flush();
        return prefs.writes() == 0 && prefs.value("notes") ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(folderEntries(dir),
              (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
    EXPECT_NE(home.log().find("File too large"), std::string::npos) << home.log();
}

// A file far larger than any the program writes (a runaway import) is read for its settings and
// the most-counted entries of its largest objects only, and says so; the next write shrinks it.
TEST(FilePreferencesFile, AnOversizedFileKeepsItsSettingsAndTheMostCountedWords) {
    LoggedHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    constexpr int kWords = 600000;
    std::string text = R"({"tone": "formal", "learned": {)";
    for (int i = 1; i <= kWords; ++i) {
        text += (i == 1 ? "\n" : ",\n") + std::string("  \"w") + std::to_string(i) +
                "\": " + std::to_string(i);
    }
    text += "\n}, \"target\": \"en\"}\n";
    writeFile(path, text);
    ASSERT_GT(text.size(), FilePreferences::kMaxBytes);

    FilePreferences prefs(path, std::chrono::hours(1));
    EXPECT_EQ(readString(prefs, "tone"), "formal");
    EXPECT_EQ(readString(prefs, "target"), "en");
    const Json learned = prefs.value("learned").value_or(nullptr);
    ASSERT_EQ(learned.size(), FilePreferences::kMaxEntries);
    EXPECT_TRUE(learned.contains("w" + std::to_string(kWords)));
    EXPECT_TRUE(learned.contains("w" + std::to_string(kWords - FilePreferences::kMaxEntries + 1)));
    EXPECT_FALSE(learned.contains("w" + std::to_string(kWords - FilePreferences::kMaxEntries)));
    EXPECT_NE(home.log().find("learned"), std::string::npos) << home.log();

    prefs.setValue("tone", "casual");
    prefs.flush();
    EXPECT_LT(fs::file_size(path), FilePreferences::kMaxBytes);
    const Json doc = Json::parse(readFile(path));
    EXPECT_EQ(doc["tone"], "casual");
    EXPECT_EQ(doc["target"], "en");
    EXPECT_EQ(doc["learned"].size(), FilePreferences::kMaxEntries);
}

// What deactivation uses: the write starts now, off the calling thread, which does not wait for
// it even while another process holds the file.
TEST(FilePreferencesFile, WriteSoonDoesNotWaitForTheWrite) {
    TestHome home;
    const std::string path = home.root() + "/TavrinIME/defaults.json";
    writeFile(path, "{}");
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    FilePreferences prefs(path, std::chrono::hours(1));
    prefs.setValue("tone", "formal");
    prefs.writeSoon();
    EXPECT_EQ(prefs.writes(), 0);
    ::close(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (prefs.writes() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_EQ(prefs.writes(), 1);
    EXPECT_EQ(Json::parse(readFile(path))["tone"], "formal");
}

} // namespace
} // namespace tavrin::ime
