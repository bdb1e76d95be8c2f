#include "ime/try/session.h"

#include <gtest/gtest.h>

#include "bridge/testing/scripted_transport.h"
#include "common/testing/test_home.h"
#include "common/virtual_main_loop.h"
#include "ime/testing/in_memory_preferences.h"
#include "ime/try/terminal.h"

namespace tavrin::ime::tryout {
namespace {

class TrySessionTest : public ::testing::Test {
protected:
    TrySessionTest() { engine_.load(TAVRIN_TESTDATA_DIR "/nihao.dict"); }

    std::optional<bool> run(const std::string& line) {
        const auto event = parseScriptLine(line);
        EXPECT_TRUE(event) << line;
        // A line that doesn't parse is recorded as a failure and answers nullopt, so the empty
        // event is never dereferenced.
        return event ? session_.apply(*event) : std::nullopt;
    }

    tavrin::testing::TestHome home_;
    VirtualMainLoop loop_;
    engine::PinyinEngine engine_;
    testing::InMemoryPreferences prefs_;
    bridge::testing::ScriptedTransport transport_{loop_};
    // Declared last because it is built from the members above. "wait" advances the virtual clock,
    // so the tests don't sleep.
    TrySession session_{engine_, loop_, prefs_, transport_,
                        [this](MainLoop::Duration span) { loop_.advance(span); }};
};

TEST_F(TrySessionTest, KeysTheInputMethodLeavesEditTheDocument) {
    // Capitals and symbols pass through an empty composition; the caret steps over a surrogate
    // pair as one character and Delete removes it whole.
    EXPECT_EQ(run("type A😀B"), false);
    EXPECT_EQ(session_.document().text(), "A😀B");
    // In units, A covers 0–1, the pair 1–3 and B 3–4. The caret starts at 4, so the first left
    // gives 3 and the second jumps over the pair to 1; a further left at 0 stays there.
    const std::pair<std::string, std::size_t> kMoves[] = {
        {"left", 3},  {"left", 1}, {"left", 0}, {"left", 0},  {"right", 1},
        {"right", 3}, {"end", 4},  {"home", 0}, {"right", 1}, {"right", 3},
    };
    for (const auto& [key, caret] : kMoves) {
        run(key);
        EXPECT_EQ(session_.document().selectedRange().location, caret) << key;
    }
    // The last move left the caret at 3, right behind the pair, so Delete removes units 1 to 3.
    EXPECT_EQ(run("delete"), false);
    EXPECT_EQ(session_.document().text(), "AB");
    EXPECT_EQ(run("return"), false);
    EXPECT_EQ(run("ctrl+a"), false);
    EXPECT_EQ(session_.document().text(), "A\nB");
}

TEST_F(TrySessionTest, StateShowsTheCompositionPanelAndCommit) {
    EXPECT_EQ(run("type nihao"), true);
    auto state = session_.state();
    EXPECT_EQ(state["marked"], "ni'hao");
    EXPECT_EQ(state["panel"]["cands"][0], "你好");
    EXPECT_EQ(state["latin"], false);
    const std::vector<std::string> keys = {"doc", "caret", "marked", "panel", "chip", "latin"};
    std::vector<std::string> got;
    for (const auto& item : state.items()) {
        got.push_back(item.key());
    }
    EXPECT_EQ(got, keys);

    EXPECT_EQ(run("shift+return"), true);
    state = session_.state();
    EXPECT_EQ(state["doc"], "你好");
    EXPECT_EQ(state["caret"], 2);
    EXPECT_TRUE(state["marked"].is_null());
    EXPECT_TRUE(state["panel"].is_null());

    EXPECT_EQ(run("shift-tap"), false);
    EXPECT_EQ(session_.state()["latin"], true);
    EXPECT_EQ(session_.state()["chip"], "英");
    run("wait 1.5");
    EXPECT_TRUE(session_.state()["chip"].is_null());
}

TEST(TerminalView, PanelAndDocumentAsText) {
    panel::PanelModel model;
    model.cands = {"你好", "你", "拟"};
    model.highlight = 1;
    model.page = "1/3";
    model.target = "en";
    model.text = "Hello";
    model.pending = true;
    model.tone = "正式";
    EXPECT_EQ(panelText(model, false),
              "1 你好  [2 你]  3 拟  ‹1/3›\nРу  [En]  中 · 正式\nHello …\n");
    model.isError = true;
    model.cands.clear();
    model.page.clear();
    EXPECT_EQ(panelText(model, false), "Ру  [En]  中 · 正式\n✗ Hello\n");
    // A companion's own list of languages, as the panel draws it.
    model.langs = {{"de", "De"}, {"en", "En"}, {"zh", "中"}};
    EXPECT_EQ(panelText(model, false), "De  [En]  中 · 正式\n✗ Hello\n");
    EXPECT_EQ(panelJson(model)["langs"][0],
              (nlohmann::ordered_json{{"code", "de"}, {"tag", "De"}}));

    panel::PanelModel replies;
    replies.vertical = true;
    replies.header = "对方：问价";
    replies.cands = {"Да", "Нет"};
    replies.text = "数字键上屏";
    EXPECT_EQ(panelText(replies, false), "对方：问价\n[1. Да]\n2. Нет\n数字键上屏\n");

    MemoryTextClient doc("", "ab");
    doc.setMarkedText("ni", {2, 0}, {kNotFound, 0});
    EXPECT_EQ(documentLine(doc, false), "ab⟦ni▏⟧");
    doc.insertText("你\n", {kNotFound, 0});
    EXPECT_EQ(documentLine(doc, false), "ab你⏎▏");
}

} // namespace
} // namespace tavrin::ime::tryout
