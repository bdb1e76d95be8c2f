// The desktop portal's screenshot without a bus: where its answer comes, and what the answer says.
#include "companion/screen_portal.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace tavrin::companion {
namespace {

TEST(ScreenPortal, RequestPathIsTheSenderWithUnderscoresThenTheToken) {
    struct Case {
        const char* uniqueName;
        const char* token;
        const char* path; // empty: no path
    };

    const Case kCases[] = {
        {":1.42", "ostrel1_ab", "/org/freedesktop/portal/desktop/request/1_42/ostrel1_ab"},
        {":1.2345", "t", "/org/freedesktop/portal/desktop/request/1_2345/t"},
        {":1.2.3", "T_9", "/org/freedesktop/portal/desktop/request/1_2_3/T_9"},
        // A well-known name is not who the portal sees calling.
        {"org.tavrin.Ostrel", "t", ""},
        {":", "t", ""},
        {"", "t", ""},
        // A hyphen is fine in a bus name, never in an object path.
        {":1.4-2", "t", ""},
        {":1.42", "", ""},
        {":1.42", "a-b", ""},
        {":1.42", "a/b", ""},
        {":1.42", "a.b", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.uniqueName) + " " + c.token);
        EXPECT_EQ(portalRequestPath(c.uniqueName, c.token), c.path);
    }
}

TEST(ScreenPortal, TokensAreValidPathElementsAndNeverRepeat) {
    const std::regex kShape("ostrel[0-9]+_[0-9a-f]{16}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string token = newPortalToken();
        EXPECT_TRUE(std::regex_match(token, kShape)) << token;
        EXPECT_FALSE(portalRequestPath(":1.1", token).empty()) << token;
        EXPECT_TRUE(seen.insert(token).second) << token;
    }
    // The random part differs too: a counter alone is guessable by another process.
    std::set<std::string> secrets;
    for (const std::string& token : seen) {
        secrets.insert(token.substr(token.find('_')));
    }
    EXPECT_EQ(secrets.size(), seen.size());
}

TEST(ScreenPortal, OnlyLocalFileUrisGiveAPath) {
    struct Case {
        std::string uri;
        std::optional<std::string> path;
    };

    const Case kCases[] = {
        {"file:///home/u/Pictures/Screenshot.png", "/home/u/Pictures/Screenshot.png"},
        {"file:///tmp/out.png", "/tmp/out.png"},
        {"file:///home/u/Pictures/Screenshot%20from%202024-05-01%2010-00-00.png",
         "/home/u/Pictures/Screenshot from 2024-05-01 10-00-00.png"},
        // A localised Pictures folder, escaped as GLib writes it and raw as another backend does.
        {"file:///home/u/%D0%98%D0%B7%D0%BE%D0%B1%D1%80%D0%B0%D0%B6%D0%B5%D0%BD%D0%B8%D1%8F/a.png",
         "/home/u/Изображения/a.png"},
        {"file:///home/u/图片/Screenshot_20240501_100000.png",
         "/home/u/图片/Screenshot_20240501_100000.png"},
        {"file:///run/user/1000/doc/3f2a/a%2fb.png", "/run/user/1000/doc/3f2a/a/b.png"},
        {"file:///tmp/a%25b.png", "/tmp/a%b.png"},
        {"file:///tmp/#1?.png", "/tmp/#1?.png"},
        {"FILE:///tmp/a.png", "/tmp/a.png"},
        {"file://localhost/tmp/a.png", "/tmp/a.png"},
        {"file://LocalHost/tmp/a.png", "/tmp/a.png"},
        {"file:///", "/"},
        // Not a local file.
        {"http://example.com/a.png", std::nullopt},
        {"https:///tmp/a.png", std::nullopt},
        {"document:///tmp/a.png", std::nullopt},
        {"file://example.com/tmp/a.png", std::nullopt},
        {"file://localhost.evil/tmp/a.png", std::nullopt},
        {"file://local/tmp/a.png", std::nullopt},
        // Not absolute, or no path at all.
        {"/tmp/a.png", std::nullopt},
        {"file:tmp/a.png", std::nullopt},
        {"file:/tmp/a.png", std::nullopt},
        {"file://", std::nullopt},
        {"file://tmp", std::nullopt},
        {"", std::nullopt},
        // Escapes that are not two hex digits, and a NUL that would cut the path short.
        {"file:///tmp/a%2", std::nullopt},
        {"file:///tmp/a%", std::nullopt},
        {"file:///tmp/a%zz.png", std::nullopt},
        {"file:///tmp/a%g0.png", std::nullopt},
        {"file:///tmp/a%00.png", std::nullopt},
        {std::string("file:///tmp/a\0b.png", 20), std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(localPathOfFileUri(c.uri), c.path);
    }
}

TEST(ScreenPortal, ResponseBecomesAPictureOnlyOnSuccessWithALocalFile) {
    using Kind = PortalOutcome::Kind;

    struct Case {
        uint32_t response;
        std::optional<std::string_view> uri;
        Kind kind;
        std::string path;
    };

    const Case kCases[] = {
        {0, "file:///tmp/out.png", Kind::Picture, "/tmp/out.png"},
        {0, "file:///home/u/Pictures/Screenshot%201.png", Kind::Picture,
         "/home/u/Pictures/Screenshot 1.png"},
        // The user closed the desktop's dialog: whatever came with it is not a picture.
        {1, std::nullopt, Kind::Cancelled, ""},
        {1, "file:///tmp/out.png", Kind::Cancelled, ""},
        {2, std::nullopt, Kind::Failed, ""},
        {2, "file:///tmp/out.png", Kind::Failed, ""},
        {3, "file:///tmp/out.png", Kind::Failed, ""},
        {0xFFFFFFFF, std::nullopt, Kind::Failed, ""},
        // Success without a picture: the portal sends this when the backend gave it no URI, and
        // one backend sends an empty URI.
        {0, std::nullopt, Kind::Failed, ""},
        {0, "", Kind::Failed, ""},
        {0, "http://example.com/a.png", Kind::Failed, ""},
        {0, "tmp/out.png", Kind::Failed, ""},
        {0, "file:///tmp/%zz.png", Kind::Failed, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.response) + " " + std::string(c.uri.value_or("(none)")));
        const PortalOutcome outcome = screenshotOutcome(c.response, c.uri);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.path, c.path);
        EXPECT_EQ(outcome.reason.empty(), c.kind != Kind::Failed) << outcome.reason;
    }
}

} // namespace
} // namespace tavrin::companion
