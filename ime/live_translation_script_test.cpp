// The live translation on its own, against a host that records what it is told: its state
// machine as scripts of steps, one row a story.
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/testing/scripted_transport.h"
#include "common/testing/test_home.h"
#include "common/virtual_main_loop.h"
#include "ime/live_translation.h"

namespace tavrin::ime {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Stands in for the input controller: a script edits `source`, and `told` collects what the live
// translation reports back.
class RecordingHost : public TranslationHost {
public:
    // In field order: key, confirmed, pinyin, draft, target, tone. Scripts change just the key,
    // draft and target, so the pinyin stays the same for every composition.
    TranslationSource source{"", "", "ni'hao", "", "ru", "biz"};
    std::vector<std::string> told; ///< "commit LANG TEXT" and "next WORD…", in order

    TranslationSource translationSource() const override { return source; }

    void translationChanged() override {}

    // Records only: the source stays and reset() is not called, so a row's final pendingCommit()
    // shows what the live translation cleared by itself.
    void commitTranslated(const std::string& text, const std::string& lang) override {
        told.push_back("commit " + lang + " " + text);
    }

    void suggestNext(std::vector<std::string> words) override {
        std::string line = "next";
        for (const auto& w : words) {
            line += " " + w;
        }
        told.push_back(line);
    }
};

struct ScriptCase {
    const char* name;
    /// "type KEY" (the composition becomes KEY: changed, then a debounced request), "wait" (the
    /// debounce), "return", "target CODE", "tone" (a request at once), "event N JSON",
    /// "end N" (stream N ends), "fail N" (stream N fails).
    std::vector<std::string> steps;
    // In starting order, so the index is the N of the steps. LANG is the language asked for: "ru"
    // when the target is "zh".
    std::vector<std::string> streams; ///< each stream started: "DRAFT LANG"
    std::vector<std::string> told;
    // A row that leaves this out still asserts that no commit is waiting.
    bool pending = false; ///< a commit still waits at the end
};

class ScriptRun {
public:
    ScriptRun() { home_.writeBridgeFile(R"({"port": 4321, "token": "secret"})"); }

    // Runs one step and lets the loop settle. "target" only edits the host's source and notifies
    // nobody, so the change shows when the live translation next reads the source.
    void step(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "type") {
            in >> host_.source.key;
            // A bare "type" leaves the key untouched, as extraction from an exhausted stream does
            // not modify the string. As the first typing step it therefore gives an empty draft.
            host_.source.draft = host_.source.key;
            // This comes before request(), which would otherwise complete a waiting commit if the
            // new text's translation were at hand.
            live_.compositionChanged();
            live_.request(false);
        } else if (verb == "wait") {
            loop_.advance(LiveTranslation::kDebounce);
        } else if (verb == "return") {
            live_.commit();
        } else if (verb == "target") {
            in >> host_.source.target;
        } else if (verb == "tone") {
            live_.request(true);
        } else {
            std::size_t n = 0;
            in >> n;
            if (verb == "event") {
                std::string json;
                // Takes the rest of the line because >> would cut the JSON at its first space. The
                // leading space that remains is valid JSON whitespace.
                std::getline(in, json);
                transport_.send(n, json + "\n");
            } else if (verb == "end") {
                transport_.finish(n);
            } else {
                // Reports a misspelled verb with its line. The assertion leaves only step(), so
                // the script goes on with its next step.
                ASSERT_EQ(verb, "fail") << line;
                transport_.fail(n);
            }
        }
        // Work posted to the loop by this step runs before the next one, so each step starts from
        // a settled state.
        loop_.runPending();
    }

    // Rebuilds the list from the request bodies. Streams dropped later still count: typing "b"
    // after stream 0 started gives "a ru", "b ru".
    std::vector<std::string> streams() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < transport_.count(); ++i) {
            const Json body = Json::parse(*transport_.request(i).body);
            out.push_back(body["draft"].get<std::string>() + " " +
                          body["target"].get<std::string>());
        }
        return out;
    }

    const RecordingHost& host() const { return host_; }

    const LiveTranslation& live() const { return live_; }

private:
    // Order matters: live_ holds references to the loop, transport and host, so it is declared
    // last, built after them and destroyed before them.
    tavrin::testing::TestHome home_;
    VirtualMainLoop loop_;
    bridge::testing::ScriptedTransport transport_{loop_};
    RecordingHost host_;
    LiveTranslation live_{loop_, transport_, host_};
};

TEST(LiveTranslationScript, StreamsCommitsAndWhatIsDropped) {
    // When the target moves from ru to en during the wait, event 0 completes without en, so stream
    // 1 asks for it and commits "Hello". In the next row ru itself was asked for and not
    // delivered: the wait ends, and the commit is pending again only because of the second Return.
    // In the next-words row, ["吗", 1] yields no "next" line at all: one entry that is not a string
    // discards the whole list.
    const ScriptCase kCases[] = {
        {"a result at hand commits at once",
         {"type a", "wait", R"(event 0 {"ru": "Привет", "done": true})", "return"},
         {"a ru"},
         {"commit ru Привет"}},
        {"a waiting commit completes when the result is done",
         {"type a", "wait", "return", R"(event 0 {"ru": "При"})",
          R"(event 0 {"ru": "Привет", "done": true})"},
         {"a ru"},
         {"commit ru Привет"}},
        {"Return before the pause asks at once, and only once",
         {"type a", "return", "wait"},
         {"a ru"},
         {},
         true},
        {"a stream that ends without done is started once more",
         {"type a", "wait", "return", "end 0", R"(event 1 {"ru": "Привет", "done": true})"},
         {"a ru", "a ru"},
         {"commit ru Привет"}},
        {"... and after the second end the commit stops waiting",
         {"type a", "wait", "return", "end 0", "end 1"},
         {"a ru", "a ru"},
         {}},
        {"an older composition's events are dropped",
         {"type a", "wait", "type b", R"(event 0 {"ru": "Старое", "done": true})", "return",
          R"(event 1 {"ru": "Новое", "done": true})"},
         {"a ru", "b ru"},
         {"commit ru Новое"}},
        {"typing on calls the waiting commit off",
         {"type a", "wait", "return", "type b", R"(event 0 {"ru": "Привет", "done": true})"},
         {"a ru"},
         {}},
        {"a target changed while waiting is asked for",
         {"type a", "wait", "return", "target en", R"(event 0 {"ru": "Привет", "done": true})",
          R"(event 1 {"en": "Hello", "done": true})"},
         {"a ru", "a en"},
         {"commit en Hello"}},
        {"a complete result without the target ends the wait; Return asks again",
         {"type a", "wait", "return", R"(event 0 {"en": "Hello", "done": true})", "return"},
         {"a ru", "a ru"},
         {},
         true},
        {"target Chinese asks for the first foreign language and commits the Chinese",
         {"target zh", "type a", "wait", R"(event 0 {"ru": "Привет", "zh": "你好", "done": true})",
          "return"},
         {"a ru"},
         {"commit zh 你好"}},
        {"an error ends the wait; Return asks again",
         {"type a", "wait", "return", R"(event 0 {"error": "quota"})", "return"},
         {"a ru", "a ru"},
         {},
         true},
        {"a failed stream is not waited on",
         {"type a", "wait", "fail 0", "return"},
         {"a ru", "a ru"},
         {},
         true},
        {"a change of register streams at once, the pause not waited",
         {"type a", "tone"},
         {"a ru"},
         {}},
        {"next words: strings only, nine at most",
         {"type a", "wait", R"(event 0 {"next": ["吗", 1]})",
          R"(event 0 {"next": ["1","2","3","4","5","6","7","8","9","10"]})"},
         {"a ru"},
         {"next 1 2 3 4 5 6 7 8 9"}},
        {"an empty draft is not asked for", {"type", "wait"}, {}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new run for each row restarts stream numbers at 0 and carries over no result or
        // waiting commit.
        ScriptRun run;
        for (const auto& s : c.steps) {
            run.step(s);
        }
        EXPECT_EQ(run.streams(), c.streams);
        EXPECT_EQ(run.host().told, c.told);
        EXPECT_EQ(run.live().pendingCommit(), c.pending);
    }
}

} // namespace
} // namespace tavrin::ime
