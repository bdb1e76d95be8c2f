/*
 * Feeds parsed command lines to registerHotkeys with a fake backend, then compares the written
 * lines, the grabs requested and the names that hotkeyLine finds afterwards.
 */
#include "agent/start_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/testing/fake_x11.h"

namespace tavrin::agent {
namespace {

using ::testing::ElementsAre;

TEST(RegisterHotkeys, NumbersAcceptedSpecsAndReportsEachBeforeTrust) {
    testing::FakeX11 x11;
    x11.statusById[2] = 10; // BadAccess: another client holds the grab
    x11.trusted = false;
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });

    // "bad" is dropped in parsing and takes no id, so the other three get 1 to 3. The name "a"
    // appears twice, which is allowed because ids, not names, are the keys.
    const CommandLine line = parseCommandLine({"bad", "a:49:256", "b:36:512", "a:1:0"});
    const Hotkeys hotkeys = registerHotkeys(line, x11, out);

    EXPECT_EQ(written, "registered:a\nfailed:b:10\nregistered:a\ntrusted:false\n");
    EXPECT_THAT(x11.calls(), ElementsAre("grab 1 49 256", "grab 2 36 512", "grab 3 1 0"));
    EXPECT_EQ(hotkeyLine(hotkeys, 1), "a");
    EXPECT_EQ(hotkeyLine(hotkeys, 2), "b"); // the name stays although the grab failed
    EXPECT_EQ(hotkeyLine(hotkeys, 3), "a");
    EXPECT_EQ(hotkeyLine(hotkeys, 4), std::nullopt);
    // Ids start at 1, so 0 is unknown.
    EXPECT_EQ(hotkeyLine(hotkeys, 0), std::nullopt);
}

TEST(RegisterHotkeys, WithoutArgumentsWritesOnlyTrust) {
    testing::FakeX11 x11;
    std::string written;
    LineWriter out([&](std::string_view line) { written.append(line); });
    registerHotkeys(parseCommandLine({}), x11, out);
    EXPECT_EQ(written, "trusted:true\n");
}

} // namespace
} // namespace tavrin::agent
