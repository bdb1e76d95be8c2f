#include "bridge/bridge_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_home.h"

namespace tavrin::bridge {
namespace {

using tavrin::testing::TestHome;

struct FileCase {
    std::string text;
    std::optional<BridgeFile> want;
};

TEST(BridgeFile, ReadsPortAndTokenAndRejectsWhatCannotBeUsed) {
    TestHome home;
    // 18446744073709551615 is kept as an unsigned 64-bit value and fails `v <= 65535` before any
    // narrowing to int. 8.123e3 parses as the double 8123.0, which `floor()` leaves unchanged, so
    // it passes. An empty token has no character to refuse.
    const FileCase kCases[] = {
        {R"({"port": 8123, "token": "abc"})", BridgeFile{8123, "abc"}},
        {R"({"token": "abc", "port": 8123, "pid": 77, "version": "2.1"})", BridgeFile{8123, "abc"}},
        {R"({"port": 65535, "token": ""})", BridgeFile{65535, ""}},
        {R"({"port": 1, "token": "令牌-ключ"})", BridgeFile{1, "令牌-ключ"}},
        // A JSON number that holds an integer is a port, whatever its spelling.
        {R"({"port": 8123.0, "token": "abc"})", BridgeFile{8123, "abc"}},
        {R"({"port": 8.123e3, "token": "abc"})", BridgeFile{8123, "abc"}},
        {R"({"port": "8123", "token": "abc"})", std::nullopt},
        {R"({"port": 8123.5, "token": "abc"})", std::nullopt},
        {R"({"port": 0, "token": "abc"})", std::nullopt},
        {R"({"port": 65536, "token": "abc"})", std::nullopt},
        {R"({"port": -8123, "token": "abc"})", std::nullopt},
        {R"({"port": 18446744073709551615, "token": "abc"})", std::nullopt},
        {R"({"port": true, "token": "abc"})", std::nullopt},
        {R"({"port": null, "token": "abc"})", std::nullopt},
        {R"({"token": "abc"})", std::nullopt},
        {R"({"port": 8123})", std::nullopt},
        {R"({"port": 8123, "token": 42})", std::nullopt},
        {R"({"port": 8123, "token": null})", std::nullopt},
        // A line break would let the file write headers of its own into every request.
        {R"({"port": 8123, "token": "abc\r\nX-Other: 1"})", std::nullopt},
        {R"({"port": 8123, "token": "abc\u0000"})", std::nullopt},
        {R"([8123, "abc"])", std::nullopt},
        {"8123", std::nullopt},
        {"", std::nullopt},
        {R"({"port": 8123, "token": "abc")", std::nullopt},
        {"port=8123\ntoken=abc\n", std::nullopt},
    };
    for (const auto& c : kCases) {
        // A failed comparison prints the port but hides the token, so the trace supplies the text.
        SCOPED_TRACE(c.text);
        home.writeBridgeFile(c.text);
        EXPECT_EQ(readBridgeFile(bridgeFilePath()), c.want);
    }
}

TEST(BridgeFile, LivesInTheSupportFolderAndIsReadAgainEachTime) {
    TestHome home;
    EXPECT_EQ(bridgeFilePath(), home.root() + "/data/TavrinIME/bridge.json");
    EXPECT_EQ(readBridgeFile(bridgeFilePath()), std::nullopt);
    home.writeBridgeFile(R"({"port": 1000, "token": "a"})");
    EXPECT_EQ(readBridgeFile(bridgeFilePath()), (BridgeFile{1000, "a"}));
    home.writeBridgeFile(R"({"port": 2000, "token": "b"})");
    // A result cached from the first read would still show port 1000.
    EXPECT_EQ(readBridgeFile(bridgeFilePath()), (BridgeFile{2000, "b"}));
    home.removeBridgeFile();
    EXPECT_EQ(readBridgeFile(bridgeFilePath()), std::nullopt);
}

TEST(BridgeFile, OnlyARegularFileIsReadAndAFifoNeverBlocks) {
    TestHome home;
    const std::string path = bridgeFilePath();
    // Creates the parent folders too, which the FIFO below needs; `remove()` takes away just the
    // last, empty directory.
    std::filesystem::create_directories(path);
    EXPECT_EQ(readBridgeFile(path), std::nullopt);
    std::filesystem::remove(path);

    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Nobody writes the FIFO: an open that waited for a writer would hang here.
    EXPECT_EQ(readBridgeFile(path), std::nullopt);
    EXPECT_EQ(readBridgeFile(""), std::nullopt);
}

TEST(BridgeFile, AFileAnotherUserCouldHavePutThereIsIgnored) {
    TestHome home;
    const std::string path = bridgeFilePath();
    home.writeBridgeFile(R"({"port": 8123, "token": "abc"})");
    // Sets a known mode, so that the loop below changes nothing but the mode.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readBridgeFile(path), (BridgeFile{8123, "abc"}));
    // Writable by others: anyone could point the input method's text at a port of theirs.
    for (const mode_t mode : {0620, 0602, 0666}) {
        // Shown in decimal: 0620 appears as 400, 0602 as 386, 0666 as 438.
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(readBridgeFile(path), std::nullopt);
    }
    // Giving a file away takes root. The mode returns to 0600 first, so the owner is the one
    // reason left to refuse.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); // nobody
        EXPECT_EQ(readBridgeFile(path), std::nullopt);
    }
}

TEST(BridgeFile, PrintingNeverShowsTheToken) {
    const BridgeFile file{8123, "s3cret-token"};
    std::ostringstream out;
    out << file;
    EXPECT_EQ(out.str().find("s3cret-token"), std::string::npos) << out.str();
    // gtest prints through the same `operator<<`, so a failed comparison keeps the token out of
    // the test output.
    EXPECT_EQ(::testing::PrintToString(file).find("s3cret-token"), std::string::npos);
}

} // namespace
} // namespace tavrin::bridge
