// The addon inside a real fcitx5 instance, in this process: fcitx5 loads the module from the
// build tree, and a test input context plays the application.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcitx/addonmanager.h>
#include <fcitx/candidatelist.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/statusarea.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "bridge/testing/companion_fixture.h"
#include "clipboard_public.h"
#include "common/testing/test_home.h"
#include "common/testing/x_server.h"
#include "engine/lm/libime_sentence_model.h"
#include "ime/fcitx5/testing/fcitx_harness.h"

namespace tavrin::ime::fcitx5 {
namespace {

using namespace std::chrono_literals;
using testing::TestInputContext;

class FcitxTest : public ::testing::Test {
protected:
    // A dictionary that is not loaded here fails the test but does not stop it, so wrong
    // candidates later on may only be a consequence of this check.
    TestInputContext& field(const std::string& program = "org.example.chat",
                            bool surroundingText = true) {
        TestInputContext& ic = fcitx_.field(program, surroundingText);
        EXPECT_TRUE(fcitx_.engine().pinyinEngine().loaded());
        return ic;
    }

    void run(std::chrono::milliseconds span) { fcitx_.run(span); }

    // Returns true when the input method took the key and false when the key is left to the
    // application; most checks rely on this difference.
    bool press(fcitx::InputContext& ic, const std::string& key, bool release = false) {
        return fcitx_.press(ic, key, release);
    }

    void type(fcitx::InputContext& ic, const std::string& letters) { fcitx_.type(ic, letters); }

    void shiftTap(fcitx::InputContext& ic) { fcitx_.shiftTap(ic); }

    tavrin::testing::TestHome home_;
    testing::FcitxHarness fcitx_;
    // Borrowed from the harness. The initializer reads fcitx_, so this member has to stay below
    // it.
    fcitx::Instance* instance_ = &fcitx_.instance();
};

// What fcitx5's own panels do with a candidate list inside their event callbacks: they ask for
// the label and the text of every entry of the page. A list that throws there aborts fcitx5.
std::vector<std::string> readPageAsFcitxDoes(const fcitx::CandidateList& list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list.size(); ++i) {
        entries.push_back(list.label(i).toString() + list.candidate(i).text().toString());
    }
    return entries;
}

TEST_F(FcitxTest, SpaceCommitsTheFirstCandidateAndDigitsPick) {
    auto& ic = field();
    type(ic, "nihao");
    EXPECT_EQ(ic.preedit(), "ni'hao");
    // The cursor is a byte offset into the preedit. The two syllables and the separator are six
    // ASCII bytes, so 6 is the end of the text.
    EXPECT_EQ(ic.inputPanel().clientPreedit().cursor(), 6);
    EXPECT_TRUE(press(ic, "space"));
    // The pick leaves the converted text marked, with predictions; Shift+Return commits it.
    EXPECT_EQ(ic.preedit(), "你好");
    // The commit is a separate step: until this key the converted text is still preedit, and the
    // list of commits stays empty.
    EXPECT_TRUE(press(ic, "Shift+Return"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));

    type(ic, "ni");
    EXPECT_TRUE(press(ic, "2"));
    EXPECT_TRUE(press(ic, "Shift+Return"));
    ASSERT_EQ(ic.commits.size(), 2u);
    // What the dictionary ranks second for "ni" is left open. The test only asks that it is not 你
    // and, below, that it lands directly after the first commit.
    EXPECT_NE(ic.commits[1], "你");
    EXPECT_EQ(ic.doc, "你好" + ic.commits[1]);
}

TEST_F(FcitxTest, KeysTheInputMethodLeavesGoToTheApplication) {
    auto& ic = field();
    EXPECT_FALSE(press(ic, "A"));
    EXPECT_FALSE(press(ic, "Control+a"));
    EXPECT_FALSE(press(ic, "Return"));
    // The third argument makes this a key release; the lines above send presses while nothing is
    // composed.
    EXPECT_FALSE(press(ic, "a", true));
    EXPECT_TRUE(ic.commits.empty());
}

TEST_F(FcitxTest, ShiftTapTogglesLatinModeAndLettersPassThrough) {
    auto& ic = field();
    // The tap changes the mode of the field, not of one key, so the second tap is needed before
    // letters compose again.
    shiftTap(ic);
    EXPECT_FALSE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "");
    shiftTap(ic);
    EXPECT_TRUE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "n");
}

TEST_F(FcitxTest, TheStatusShowsTheModeAndTheTargetAndItsActionsChangeThem) {
    TestInputContext& ic = field();
    TavrinEngine& engine = fcitx_.engine();
    const auto actions = ic.statusArea().actions(fcitx::StatusGroup::InputMethod);
    // The actions are used by position below, 0 for the mode and 1 for the target, so a different
    // count has to stop the test here.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(instance_->inputMethodLabel(&ic), "中");
    EXPECT_EQ(engine.latinAction().shortText(&ic), "中");
    EXPECT_EQ(engine.targetAction().shortText(&ic), "→ 俄语");

    shiftTap(ic);
    EXPECT_EQ(instance_->inputMethodLabel(&ic), "英");
    EXPECT_EQ(engine.latinAction().shortText(&ic), "英");
    EXPECT_FALSE(press(ic, "n"));

    // A click on the mode action brings pinyin back; one on the target moves to the next language.
    actions[0]->activate(&ic);
    EXPECT_EQ(instance_->inputMethodLabel(&ic), "中");
    // The key proves that the click changed the mode itself and not only the label.
    EXPECT_TRUE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "n");
    actions[1]->activate(&ic);
    // Two clicks walk from 俄语 to English and then to 中文, so the order of the languages is checked
    // along with the labels.
    EXPECT_EQ(engine.targetAction().shortText(&ic), "→ English");
    actions[1]->activate(&ic);
    EXPECT_EQ(engine.targetAction().shortText(&ic), "→ 中文");
}

TEST_F(FcitxTest, ShiftTapWorksBesideAnotherInputMethodWithDefaultHotkeys) {
    // fcitx5's default configuration taps Shift to switch to the group's first input method.
    auto& imm = instance_->inputMethodManager();
    // This is a copy of the current group. The edits below take effect only when setGroup hands it
    // back.
    auto group = imm.currentGroup();
    group.inputMethodList().clear();
    // The other method goes first because the Shift hotkey switches to the group's first entry.
    // With tavrin in that place the tap would not try to leave it.
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("testim"));
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("tavrin"));
    group.setDefaultInputMethod("tavrin");
    imm.setGroup(std::move(group));
    // Without a trigger key in the configuration fcitx5 would not react to the tap, and the test
    // would pass without meeting the conflict it is about.
    ASSERT_FALSE(instance_->globalConfig().altTriggerKeys().empty());
    auto& ic = field();
    instance_->setCurrentInputMethod(&ic, "tavrin", false);
    ASSERT_EQ(instance_->inputMethod(&ic), "tavrin");

    shiftTap(ic);
    // Both effects matter: tavrin is still the current method after the tap, and the tap has
    // switched to Latin mode, so the next letter passes through.
    EXPECT_EQ(instance_->inputMethod(&ic), "tavrin");
    EXPECT_FALSE(press(ic, "n"));
    shiftTap(ic);
    EXPECT_EQ(instance_->inputMethod(&ic), "tavrin");
    EXPECT_TRUE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "n");
}

TEST_F(FcitxTest, TheSentenceSettingWeighsTheSentenceWithTheLanguageModel) {
    auto& ic = field();
    const auto typeAndCommit = [&] {
        type(ic, "zaiyunxingshi");
        EXPECT_TRUE(press(ic, "Shift+Return"));
        return ic.commits.back();
    };
    EXPECT_EQ(typeAndCommit(), "在运行是");

    fcitx::RawConfig setting;
    setting.setValueByPath("Sentence", "LanguageModel");
    fcitx_.engine().setConfig(setting);
    if (std::filesystem::exists(engine::kLibimeModelPath)) {
        EXPECT_TRUE(fcitx_.engine().pinyinEngine().hasSentenceModel());
        EXPECT_EQ(typeAndCommit(), "在运行时");
    } else {
        // Without the model's data the setting changes nothing (the log says why).
        EXPECT_FALSE(fcitx_.engine().pinyinEngine().hasSentenceModel());
        EXPECT_EQ(typeAndCommit(), "在运行是");
    }

    setting.setValueByPath("Sentence", "Frequencies");
    fcitx_.engine().setConfig(setting);
    EXPECT_FALSE(fcitx_.engine().pinyinEngine().hasSentenceModel());
    EXPECT_EQ(typeAndCommit(), "在运行是");
}

TEST_F(FcitxTest, SwitchingInputMethodsCommitsTheChinese) {
    auto& imm = instance_->inputMethodManager();
    auto group = imm.currentGroup();
    // An input method has to be in the current group before a context can be switched to it.
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("testim"));
    imm.setGroup(std::move(group));
    auto& ic = field();
    type(ic, "nihao");
    instance_->setCurrentInputMethod(&ic, "testim", true);
    // Lets the loop run briefly, so that work queued by the switch is done before the result is
    // read.
    run(1ms);
    // Leaving with an open composition commits the converted text, not the typed letters, and
    // leaves no preedit behind.
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));
    EXPECT_EQ(ic.preedit(), "");
}

TEST_F(FcitxTest, FocusOutCommitsTheChinese) {
    auto& ic = field();
    type(ic, "nihao");
    // The application takes the focus away in the middle of a composition; no key asks for the
    // commit.
    ic.focusOut();
    run(1ms);
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));
    EXPECT_EQ(ic.preedit(), "");
}

TEST_F(FcitxTest, ReturnCommitsTheTranslationAndTabSwapsItThroughSurroundingText) {
    // Started before the field is opened, since opening the field activates the input method and
    // begins the exchange with the companion.
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script("/ime/stream",
                     {{{"parts",
                        {{{"send", "{\"ru\": \"Привет\", \"en\": \"Hello\", \"zh\": \"你好\", "
                                   "\"done\": true}\n"}}}}}});
    auto& ic = field();
    run(300ms); // the languages of the activation exchange
    type(ic, "nihao");
    // The translation has to be in before Return, because the document is checked right after the
    // key without another run of the loop.
    run(800ms);
    EXPECT_TRUE(press(ic, "Return"));
    EXPECT_EQ(ic.doc, "Привет");
    EXPECT_TRUE(press(ic, "Tab"));
    // Offset and length count characters, not bytes: Привет is 6 characters but 12 bytes in UTF-8.
    // The deletion starts 6 before the caret and removes 6, which leaves room for Hello.
    EXPECT_EQ(ic.deletions, (std::vector<std::pair<int, unsigned>>{{-6, 6}}));
    EXPECT_EQ(ic.doc, "Hello");
}

TEST_F(FcitxTest, WithoutSurroundingTextTheSwapExplainsItself) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script(
        "/ime/stream",
        {{{"parts", {{{"send", "{\"ru\": \"Привет\", \"en\": \"Hello\", \"done\": true}\n"}}}}}});
    // The second argument takes surrounding text away from the field, so the committed word cannot
    // be deleted and replaced.
    auto& ic = field("org.example.plain", false);
    run(300ms);
    type(ic, "nihao");
    run(800ms);
    press(ic, "Return");
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"Привет"}));
    // A terminal completes with Tab: a swap that cannot work must not eat it.
    EXPECT_FALSE(press(ic, "Tab"));
    EXPECT_TRUE(ic.deletions.empty());
    // Still one commit: Hello must not be added after Привет when Привет cannot be removed first.
    EXPECT_EQ(ic.commits.size(), 1u);
}

TEST_F(FcitxTest, TheSwapBelongsToTheFieldOfTheCommit) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script(
        "/ime/stream",
        {{{"parts", {{{"send", "{\"ru\": \"Привет\", \"en\": \"Hello\", \"done\": true}\n"}}}}}});
    auto& first = field();
    run(300ms);
    type(first, "nihao");
    run(800ms);
    press(first, "Return");
    ASSERT_EQ(first.doc, "Привет");
    first.focusOut();
    auto& second = field("org.example.other");
    // The second field holds the same word right before its caret: "ls " is 3 characters and
    // Привет 6, so the caret is at 9. Comparing the surrounding text alone would find a match
    // here, so the swap has to be tied to the field that received the commit.
    second.doc = "ls Привет";
    second.caret = 9;
    EXPECT_FALSE(press(second, "Tab"));
    EXPECT_TRUE(second.deletions.empty());
    EXPECT_TRUE(second.commits.empty());
}

TEST_F(FcitxTest, ReturnAfterTabToALanguageTheTranslationLacksCommitsIt) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    // The first answer has only Russian and the second only English, so the Hello expected at the
    // end can come only from the second.
    companion.script("/ime/stream",
                     {{{"parts", {{{"send", "{\"ru\": \"Привет\", \"done\": true}\n"}}}}},
                      {{"parts", {{{"send", "{\"en\": \"Hello\", \"done\": true}\n"}}}}}});
    auto& ic = field();
    run(300ms);
    type(ic, "nihao");
    run(800ms);
    // During a composition Tab changes the target language, here to English, for which no text has
    // arrived yet.
    EXPECT_TRUE(press(ic, "Tab"));
    EXPECT_TRUE(press(ic, "Return"));
    // Return was taken without a text to commit; the commit follows when the English answer comes
    // in during this run.
    run(800ms);
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"Hello"}));
}

TEST_F(FcitxTest, ATermOfferedAtTheFirstActivationIsTypeable) {
    // The field's activation starts the dictionary load and asks for the terms at once; the
    // loopback answer comes long before the load ends.
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    auto& ic = field();
    run(300ms);
    type(ic, "xinghekeji");
    // A single space must turn all ten letters into the term, so the term has to be the first
    // candidate for the whole input.
    EXPECT_TRUE(press(ic, "space"));
    EXPECT_TRUE(press(ic, "Shift+Return"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"星河科技"}));
}

TEST_F(FcitxTest, ForwardDeleteInACompositionTakesALetterBack) {
    auto& ic = field();
    type(ic, "nihao");
    EXPECT_TRUE(press(ic, "Delete"));
    EXPECT_TRUE(press(ic, "KP_Delete"));
    // Two deletions take the last two letters: nihao becomes nih, shown as ni'h. The keypad key
    // counts the same as the main one.
    EXPECT_EQ(ic.preedit(), "ni'h");
    EXPECT_TRUE(press(ic, "Shift+Return"));
    ASSERT_EQ(ic.commits.size(), 1u);
    // The Delete key translates to the control character U+007F. Treated as typed text it would
    // end up in the commit.
    EXPECT_EQ(ic.commits[0].find('\x7f'), std::string::npos);
    // With nothing composed the application deletes as usual.
    EXPECT_FALSE(press(ic, "Delete"));
}

TEST_F(FcitxTest, AltRListsRepliesToTheClipboardAndADigitInsertsOne) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    auto& ic = field();
    // The addon is fetched with loading on demand, so the clipboard module is present before Alt+r
    // reads from it.
    instance_->addonManager()
        .addon("clipboard", true)
        ->call<fcitx::IClipboard::setClipboard>("", "Когда отправите заказ?");
    EXPECT_TRUE(press(ic, "Alt+r"));
    run(800ms);
    // Here the digit commits at once, unlike a digit pressed on pinyin candidates, which leaves
    // the text marked until Shift+Return.
    EXPECT_TRUE(press(ic, "2"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"Уточню и сразу напишу."}));
    const auto requests = companion.requests();
    const auto reply = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.path == "/ime/reply"; });
    // Stops the test when no reply request was made, because the next check dereferences the
    // iterator.
    ASSERT_NE(reply, requests.end());
    EXPECT_NE(reply->body.find("Когда отправите заказ?"), std::string::npos);
}

// The panel windows drawn on a private X server.
class FcitxPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = tavrin::testing::XServer::start("1280x800x24", why);
        if (!server_) {
            GTEST_SKIP() << why;
        }
        setenv("DISPLAY", server_->display().c_str(), 1);
        fcitx_ = std::make_unique<testing::FcitxHarness>();
    }

    void TearDown() override {
        // The harness goes first, while DISPLAY is still set and the server is still running,
        // because its windows live on that server.
        fcitx_.reset();
        unsetenv("DISPLAY");
    }

    TestInputContext& field(const std::string& program = "org.example.chat", bool preedit = true) {
        TestInputContext& ic = fcitx_->field(program, true, preedit);
        // panelFrame() and panelShown() dereference this window, so a test opens its field here
        // before it calls them.
        EXPECT_NE(fcitx_->engine().panels().panelWindow(), nullptr);
        return ic;
    }

    panel::Rect panelFrame() { return fcitx_->engine().panels().panelWindow()->frame(); }

    bool panelShown() { return fcitx_->engine().panels().panelWindow()->isShown(); }

    // The application reports its caret, as it does some time after each preedit.
    void reportCaret(TestInputContext& ic, int x, int y) {
        // The rectangle is given by its corners: one pixel wide and 20 high, so a caret reported
        // at y 200 has its bottom at 220, from where the panel's distance is measured.
        ic.setCursorRect(fcitx::Rect(x, y, x + 1, y + 20));
        fcitx_->run(1ms);
    }

    std::unique_ptr<tavrin::testing::XServer> server_;
    tavrin::testing::TestHome home_;
    std::unique_ptr<testing::FcitxHarness> fcitx_;
};

TEST_F(FcitxPanelTest, ASurfaceRelativeCaretPutsTheCandidatesOnFcitxsInputPanel) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script("/ime/stream", {{{"parts",
                                       {{{"send", R"({"ru": "Привет", "en": "Hello", "done": true})"
                                                  "\n"}}}}}});
    auto& ic = field();
    // A Wayland client: its caret rectangle is relative to its own surface.
    ic.setCapabilityFlags(ic.capabilityFlags() | fcitx::CapabilityFlag::RelativeRect);
    fcitx_->type(ic, "nihao");
    fcitx_->run(800ms);
    EXPECT_FALSE(panelShown());
    // A borrowed pointer, valid only while the input panel keeps this list. Nothing after the
    // digit below uses it, since the commit takes the list away.
    const fcitx::CandidateList* list = ic.inputPanel().candidateList().get();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->size(), 2);
    EXPECT_EQ(list->candidate(0).text().toString(), "你好");
    EXPECT_EQ(list->label(0).toString(), "1. ");
    EXPECT_EQ(list->cursorIndex(), 0);
    const std::string upper = ic.inputPanel().auxUp().toString();
    EXPECT_NE(upper.find("[Ру]"), std::string::npos) << upper;
    EXPECT_NE(upper.find("Привет"), std::string::npos) << upper;

    // A digit still picks, and the commit empties the input panel.
    EXPECT_TRUE(fcitx_->press(ic, "1"));
    EXPECT_TRUE(fcitx_->press(ic, "Shift+Return"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));
    EXPECT_EQ(ic.inputPanel().candidateList(), nullptr);
    EXPECT_FALSE(panelShown());

    // The addon's setting forces either panel.
    fcitx::RawConfig setting;
    setting.setValueByPath("Panel", "Tavrin");
    // The field still reports a relative caret, which put the candidates on fcitx5's panel above.
    // The window appearing now shows that the setting overrides that choice.
    fcitx_->engine().setConfig(setting);
    fcitx_->type(ic, "ni");
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(fcitx_->press(ic, "Escape"));
    setting.setValueByPath("Panel", "Fcitx5");
    fcitx_->engine().setConfig(setting);
    // The opposite case: this field has no relative caret flag, so only the setting can keep its
    // candidates off the X11 window.
    auto& x11 = field("org.example.other");
    fcitx_->type(x11, "ni");
    EXPECT_FALSE(panelShown());
    EXPECT_NE(x11.inputPanel().candidateList(), nullptr);
}

TEST_F(FcitxTest, FcitxsPanelGetsOnePageOfNineLabelledEntriesWhateverTheModelHolds) {
    auto& ic = field();
    for (const int count : {1, 9, 10, 11, 30}) {
        SCOPED_TRACE(count);
        panel::PanelModel model;
        for (int i = 1; i <= count; ++i) {
            model.cands.push_back("词" + std::to_string(i));
        }
        model.vertical = count % 2 == 0;
        showOnInputPanel(ic, model);
        const fcitx::CandidateList* list = ic.inputPanel().candidateList().get();
        ASSERT_NE(list, nullptr);
        const std::vector<std::string> entries = readPageAsFcitxDoes(*list);
        EXPECT_EQ(entries.size(), static_cast<std::size_t>(std::min(count, 9)));
        EXPECT_EQ(entries.front(), "1. 词1");
    }
}

TEST_F(FcitxPanelTest, ListsOfAnyLengthFromTheCompanionShowNineNumberedEntriesOnEitherPanel) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    auto& ic = field();
    fcitx_->run(300ms); // the languages of the activation exchange
    const X11PanelHost& panels = fcitx_->engine().panels();
    for (const bool replies : {true, false}) {
        for (const int count : {1, 9, 10, 11, 30}) {
            for (const char* panel : {"Tavrin", "Fcitx5"}) {
                SCOPED_TRACE(std::string(replies ? "replies" : "next words") + ", " +
                             std::to_string(count) + " on " + panel);
                fcitx::RawConfig setting;
                setting.setValueByPath("Panel", panel);
                fcitx_->engine().setConfig(setting);
                nlohmann::json list = nlohmann::json::array();
                for (int i = 1; i <= count; ++i) {
                    list.push_back(replies ? nlohmann::json{{"ru", "Ответ " + std::to_string(i)},
                                                            {"zh", "回复" + std::to_string(i)}}
                                           : nlohmann::json("词" + std::to_string(i)));
                }
                if (replies) {
                    companion.script("/ime/reply",
                                     {{{"json", {{"lang", "ru"}, {"replies", list}}}}});
                    fcitx_->instance()
                        .addonManager()
                        .addon("clipboard", true)
                        ->call<fcitx::IClipboard::setClipboard>("", "Покажите 12 вариантов");
                    ASSERT_TRUE(fcitx_->press(ic, "Alt+r"));
                } else {
                    const nlohmann::json event = {{"ru", "Привет"}, {"next", list}, {"done", true}};
                    companion.script("/ime/stream",
                                     {{{"parts", {{{"send", event.dump() + "\n"}}}}}});
                    fcitx_->type(ic, "nihao");
                    ASSERT_TRUE(fcitx_->press(ic, "space"));
                }
                fcitx_->run(800ms);
                const std::size_t shown = std::min(count, 9);
                const std::string last =
                    replies ? "Ответ " + std::to_string(shown) : "词" + std::to_string(shown);
                if (std::string(panel) == "Tavrin") {
                    ASSERT_TRUE(panelShown());
                    ASSERT_EQ(panels.shownModel().cands.size(), shown);
                    EXPECT_EQ(panels.shownModel().cands.back(), last);
                } else {
                    EXPECT_FALSE(panelShown());
                    const fcitx::CandidateList* shownList = ic.inputPanel().candidateList().get();
                    ASSERT_NE(shownList, nullptr);
                    const std::vector<std::string> entries = readPageAsFcitxDoes(*shownList);
                    ASSERT_EQ(entries.size(), shown);
                    EXPECT_EQ(entries.back(), std::to_string(shown) + ". " + last);
                }
                // The ninth entry is a digit away.
                EXPECT_TRUE(fcitx_->press(ic, std::to_string(shown)));
                if (replies) {
                    ASSERT_FALSE(ic.commits.empty());
                    EXPECT_EQ(ic.commits.back(), last);
                } else {
                    EXPECT_EQ(ic.preedit(), "你好" + last);
                    EXPECT_TRUE(fcitx_->press(ic, "Escape"));
                }
            }
        }
    }
}

TEST_F(FcitxPanelTest, TheTargetActionRedrawsTheCompositionsPanelAsTabDoes) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script("/ime/stream", {{{"parts",
                                       {{{"send", R"({"ru": "Привет", "en": "Hello", "done": true})"
                                                  "\n"}}}}}});
    auto& ic = field();
    fcitx_->run(300ms);
    fcitx_->type(ic, "nihao");
    fcitx_->run(800ms);
    const X11PanelHost& panels = fcitx_->engine().panels();
    ASSERT_EQ(panels.shownModel().text, "Привет");
    const auto actions = ic.statusArea().actions(fcitx::StatusGroup::InputMethod);
    ASSERT_EQ(actions.size(), 2u);
    actions[1]->activate(&ic);
    // Both languages came in the first answer, so only a redraw is due, and a short run is enough.
    fcitx_->run(10ms);
    EXPECT_EQ(panels.shownModel().target, "en");
    EXPECT_EQ(panels.shownModel().text, "Hello");
    // Commits what the panel now shows: the click has changed the target of the composition
    // itself, not just the drawing.
    EXPECT_TRUE(fcitx_->press(ic, "Return"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"Hello"}));
}

TEST_F(FcitxPanelTest, AShiftTapIsAnnouncedOnceOnEitherPanel) {
    auto& ic = field();
    const X11PanelHost& panels = fcitx_->engine().panels();
    // fcitx5 announces the field's input method itself, on a timer 30 ms after the focus comes
    // (up to 250 ms late: sd-event's default slack), for about a second: let that come and go,
    // or it lands on the tap below, already reading 英.
    fcitx_->run(400ms);
    for (int i = 0; i < 300 && !ic.inputPanel().auxUp().empty(); ++i) {
        fcitx_->run(10ms);
    }
    ASSERT_TRUE(ic.inputPanel().auxUp().empty()) << ic.inputPanel().auxUp().toString();
    // Tavrin's chip at the caret says 英; fcitx5's own announcement would be a second box.
    fcitx_->shiftTap(ic);
    EXPECT_TRUE(panels.chipWindow()->isShown());
    EXPECT_TRUE(ic.inputPanel().auxUp().empty()) << ic.inputPanel().auxUp().toString();
    fcitx_->shiftTap(ic);

    // On fcitx5's panel the chip has no window of its own: fcitx5 announces the mode there.
    fcitx::RawConfig setting;
    setting.setValueByPath("Panel", "Fcitx5");
    fcitx_->engine().setConfig(setting);
    fcitx_->run(1100ms); // the chip of the last tap goes
    fcitx_->shiftTap(ic);
    EXPECT_FALSE(panels.chipWindow()->isShown());
    EXPECT_FALSE(ic.inputPanel().auxUp().empty());
}

TEST_F(FcitxPanelTest, ThePanelStaysAtTheCompositionStartAndFollowsTheReportedCaret) {
    auto& ic = field(); // caret at (100, 200), 20 high
    fcitx_->press(ic, "n");
    ASSERT_TRUE(panelShown());
    // Left edge 6 left of the composition start, top 4 below the caret.
    EXPECT_EQ(panelFrame().x, 94);
    EXPECT_EQ(panelFrame().y, 224);
    const std::string rest = "ihao";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        SCOPED_TRACE(rest.substr(0, i + 1));
        // The caret after the previous letter arrives between two keys.
        reportCaret(ic, 100 + 8 * static_cast<int>(i + 1), 200);
        EXPECT_EQ(panelFrame().x, 94);
        fcitx_->press(ic, std::string(1, rest[i]));
        EXPECT_EQ(panelFrame().x, 94);
    }

    // The field scrolls or its window moves while composing: the panel follows at once.
    reportCaret(ic, 300, 400);
    // The new position is taken from the reported caret: 300 - 6 = 294 across, and 400 + 20 + 4 =
    // 424 down.
    EXPECT_EQ(panelFrame().x, 294);
    EXPECT_EQ(panelFrame().y, 424);
    EXPECT_TRUE(fcitx_->press(ic, "g"));
    EXPECT_EQ(panelFrame().x, 294);

    // After the commit the next composition starts at the caret after the committed text.
    EXPECT_TRUE(fcitx_->press(ic, "Shift+Return"));
    EXPECT_FALSE(panelShown());
    reportCaret(ic, 140, 400);
    fcitx_->type(ic, "ma");
    // The anchor of the last composition is forgotten after the commit: 140 - 6 = 134.
    EXPECT_EQ(panelFrame().x, 134);
}

TEST_F(FcitxPanelTest, WithoutPreeditTheCompositionIsOnTheLineAboveTheCandidates) {
    auto& plain = field("org.example.plain", false);
    fcitx_->type(plain, "nihao");
    // Nothing in the application, nothing in fcitx5's own input window.
    EXPECT_EQ(plain.preedit(), "");
    EXPECT_TRUE(plain.inputPanel().preedit().empty());
    EXPECT_TRUE(plain.inputPanel().empty());
    const X11PanelHost& panels = fcitx_->engine().panels();
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(panels.shownModel().composition, "ni'hao");
    EXPECT_FALSE(panels.shownModel().cands.empty());
    // The line pushes the panel's content down (68 points without it).
    EXPECT_EQ(panelFrame().height, 68 + 24);
    EXPECT_EQ(panelFrame().x, 94); // the caret does not move: the composition is not in the text

    EXPECT_TRUE(fcitx_->press(plain, "space"));
    EXPECT_EQ(panels.shownModel().composition, "你好");
    EXPECT_TRUE(fcitx_->press(plain, "Shift+Return"));
    EXPECT_EQ(plain.commits, (std::vector<std::string>{"你好"}));
    EXPECT_FALSE(panelShown());
    plain.focusOut();

    // A field that shows its preedit gets no composition line.
    auto& rich = field("org.example.rich");
    fcitx_->type(rich, "nihao");
    EXPECT_EQ(rich.preedit(), "ni'hao");
    EXPECT_EQ(panels.shownModel().composition, "");
    EXPECT_EQ(panelFrame().height, 68);
}

// Sets the X resource database of `display`, as xrdb does.
void setResources(const std::string& display, const std::string& resources) {
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    // The root window of the first screen, where the resource database is kept as a property.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const char kName[] = "RESOURCE_MANAGER";
    // The 0 lets the server create the atom when it does not exist yet. The length leaves out the
    // terminating zero of the name.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof kName - 1, kName), nullptr);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(resources.size()), resources.data());
    std::free(atom);
    // Changing a property has no reply. The server handles one client's requests in order, so an
    // answer to this later request means that the property is already set when the function
    // returns.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); // a sync
    xcb_disconnect(conn);
}

class FcitxHiDpiTest : public FcitxPanelTest {
protected:
    void SetUp() override {
        std::string why;
        server_ = tavrin::testing::XServer::start("2560x1600x24", why);
        if (!server_) {
            GTEST_SKIP() << why;
        }
        // A 2× screen as desktops set it up: Xft.dpi 192 in the resource database.
        setResources(server_->display(), "Xft.antialias:\t1\nXft.dpi:\t192\n");
        setenv("DISPLAY", server_->display().c_str(), 1);
        fcitx_ = std::make_unique<testing::FcitxHarness>();
    }
};

TEST_F(FcitxHiDpiTest, ThePanelIsScaledByXftDpiAndPlacedInDevicePixels) {
    auto& ic = field();
    // 192 dpi over the usual 96 gives the factor 2.
    EXPECT_EQ(fcitx_->engine().panels().scale(), 2);
    fcitx_->press(ic, "n");
    ASSERT_TRUE(panelShown());
    const panel::Rect large = panelFrame();
    // 68 points high (candidates, then the waiting text): 136 pixels; 12 pixels left of the
    // caret at (100, 200), 8 below its bottom at 220.
    EXPECT_EQ(large.height, 136);
    // An even width lets the comparison at the end halve it exactly.
    EXPECT_EQ(static_cast<int>(large.width) % 2, 0);
    EXPECT_EQ(large.x, 88);
    EXPECT_EQ(large.y, 228);

    // The desktop goes back to 96 dpi: the next placement is at 1×.
    setResources(server_->display(), "Xft.dpi:\t96\n");
    // Gives the notice of the changed property time to come through the event loop.
    fcitx_->run(50ms);
    EXPECT_EQ(fcitx_->engine().panels().scale(), 1);
    // The open composition is ended and a new one begun, because the new scale is checked on a
    // fresh placement: half the width, 68 high, and 100 - 6 = 94 from the left.
    fcitx_->press(ic, "Escape");
    fcitx_->press(ic, "n");
    EXPECT_EQ(panelFrame().width, large.width / 2);
    EXPECT_EQ(panelFrame().height, 68);
    EXPECT_EQ(panelFrame().x, 94);
}

} // namespace
} // namespace tavrin::ime::fcitx5
