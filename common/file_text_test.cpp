/*
 * Exercises the file helpers on real files in a temporary folder that each test creates and
 * removes. Modes are set and read back directly, so the tests do not depend on the umask of
 * whoever runs them. Checks that need a file owned by someone else run only as root, because
 * giving a file away takes that privilege.
 */
#include "common/file_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Serves as the foreign owner, as both user and group id.
constexpr uid_t kNobody = 65534;

class FileText : public ::testing::Test {
protected:
    FileText() {
        std::string pattern = (fs::temp_directory_path() / "file-text-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }

    ~FileText() override { fs::remove_all(root_); }

    // The chmod after writing matters: under a umask of 022 a file could not be created with mode
    // 0664 or 0646.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Gives 0 when stat fails, so a missing path cannot pass for one with the expected mode.
    static mode_t modeOf(const std::string& path) {
        struct stat info {};

        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }

    std::string root_;
};

TEST_F(FileText, ReadsASmallRegularFileWholeAndNothingElse) {
    // The explicit length 8 keeps the zero byte and what follows it; a plain literal would stop at
    // "one".
    EXPECT_EQ(readFileText(write("a.txt", std::string("one\0two\n", 8))),
              std::string("one\0two\n", 8));
    // An empty file gives an empty string, distinct from the nullopt of a file that is not read.
    EXPECT_EQ(readFileText(write("empty", "")), "");
    EXPECT_EQ(readFileText(root_ + "/missing"), std::nullopt);
    EXPECT_EQ(readFileText(root_), std::nullopt);
    // The limit is inclusive: 101 bytes against 100 are refused, exactly 100 are read.
    EXPECT_EQ(readFileText(write("long", std::string(101, 'x')), {.maxBytes = 100}), std::nullopt);
    EXPECT_EQ(readFileText(write("fits", std::string(100, 'x')), {.maxBytes = 100})->size(), 100u);

    // Nobody writes the FIFO: an open that waited for a writer would hang here.
    const std::string fifo = root_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readFileText(fifo), std::nullopt);
}

TEST_F(FileText, AFileOthersCanWriteIsNotReadWhenItMustBeTheUsersOwn) {
    const FileRules own{.ownedByUser = true};
    EXPECT_EQ(readFileText(write("mine", "x", 0644), own), "x");
    EXPECT_EQ(readFileText(write("group", "x", 0664), own), std::nullopt);
    EXPECT_EQ(readFileText(write("world", "x", 0646), own), std::nullopt);
    // The same mode passes under the default rules, so the refusal above comes from ownedByUser
    // alone.
    EXPECT_EQ(readFileText(write("world2", "x", 0646)), "x");
    if (::geteuid() == 0) {
        const std::string theirs = write("theirs", "x", 0600);
        ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(readFileText(theirs, own), std::nullopt);
    }
}

TEST_F(FileText, FoldersAreMadePrivateAndAForeignOneIsRefused) {
    std::string error;
    const std::string deep = root_ + "/a/b/c";
    ASSERT_TRUE(makeFolders(deep, error)) << error;
    EXPECT_EQ(modeOf(root_ + "/a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_TRUE(makeFolders(deep, error));
    // mkdir reports EEXIST for the plain file and the loop goes on; making "below" under it is
    // what fails.
    EXPECT_FALSE(makeFolders(write("file", "") + "/below", error));
    EXPECT_NE(error.find("/file"), std::string::npos) << error;

    ::chmod(deep.c_str(), 0777);
    ASSERT_TRUE(makePrivateFolder(deep, error)) << error;
    EXPECT_EQ(modeOf(deep), 0700u);

    const std::string link = root_ + "/link";
    // The link leads to a folder that was just accepted, so the refusal can only come from looking
    // at the link itself.
    fs::create_directory_symlink(deep, link);
    error.clear();
    EXPECT_FALSE(makePrivateFolder(link, error));
    EXPECT_NE(error.find(link), std::string::npos) << error;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(deep.c_str(), kNobody, kNobody), 0);
        EXPECT_FALSE(makePrivateFolder(deep, error));
    }
}

TEST_F(FileText, AnAtomicWriteReplacesTheWholeFileAndLeavesNothingBeside) {
    std::string error;
    const std::string path = root_ + "/new/folder/file.json";
    ASSERT_TRUE(writeFileAtomically(path, "first", 0600, error)) << error;
    EXPECT_EQ(readFileText(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    // A different length and mode show that neither the old text nor the old mode survives.
    ASSERT_TRUE(writeFileAtomically(path, "second, longer", 0644, error)) << error;
    EXPECT_EQ(readFileText(path), "second, longer");
    EXPECT_EQ(modeOf(path), 0644u);
    // One entry means the temporary file was renamed, not left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/new/folder"), {}), 1);

    // Here the parent itself is a plain file, which makeFolders lets through as existing; creating
    // the temporary file in it then fails.
    EXPECT_FALSE(writeFileAtomically(write("plain", "") + "/x", "text", 0600, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace tavrin
