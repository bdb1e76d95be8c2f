// The addon inside a real fcitx5 instance, in this process: fcitx5 loads the module from the
// build tree, and a test input context plays the application.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fcitx-utils/testing.h>
#include <fcitx-utils/utf8.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include "bridge/testing/companion_fixture.h"
#include "bridge/testing/test_home.h"
#include "clipboard_public.h"
#include "ime/fcitx5/tavrin_engine.h"

namespace tavrin::ime::fcitx5 {
namespace {

using namespace std::chrono_literals;

/// An application's text field: a one-line document whose caret follows the commits, reported
/// to fcitx5 as surrounding text when the field offers it.
class TestInputContext final : public fcitx::InputContext {
public:
    TestInputContext(fcitx::InputContextManager& manager, const std::string& program,
                     bool surroundingText)
        : InputContext(manager, program) {
        created();
        fcitx::CapabilityFlags caps{fcitx::CapabilityFlag::Preedit};
        if (surroundingText)
            caps |= fcitx::CapabilityFlag::SurroundingText;
        setCapabilityFlags(caps);
        setCursorRect(fcitx::Rect(100, 200, 101, 220));
        report();
    }

    ~TestInputContext() override { destroy(); }

    const char* frontend() const override { return "tavrin-test"; }

    std::string doc;
    std::size_t caret = 0; ///< code points
    std::vector<std::string> commits;
    std::vector<std::pair<int, unsigned>> deletions;

    std::string preedit() { return inputPanel().clientPreedit().toString(); }

protected:
    void commitStringImpl(const std::string& text) override {
        commits.push_back(text);
        const std::size_t at = bytesOf(caret);
        doc.insert(at, text);
        caret += fcitx::utf8::length(text);
        report();
    }

    void deleteSurroundingTextImpl(int offset, unsigned size) override {
        deletions.emplace_back(offset, size);
        const auto start = static_cast<std::size_t>(static_cast<int>(caret) + offset);
        doc.erase(bytesOf(start), bytesOf(start + size) - bytesOf(start));
        caret = start;
        report();
    }

    void forwardKeyImpl(const fcitx::ForwardKeyEvent&) override {}

    void updatePreeditImpl() override {}

private:
    std::size_t bytesOf(std::size_t codePoints) const {
        return static_cast<std::size_t>(fcitx::utf8::ncharByteLength(
            doc.begin(), std::min(codePoints, fcitx::utf8::length(doc))));
    }

    void report() {
        if (!capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText))
            return;
        surroundingText().setText(doc, static_cast<unsigned>(caret), static_cast<unsigned>(caret));
        updateSurroundingText();
    }
};

class FcitxTest : public ::testing::Test {
protected:
    FcitxTest() {
        // Our addon from the build tree beside the system's (the clipboard module); no user
        // configuration is read or written.
        fcitx::setupTestingEnvironment(TAVRIN_FCITX5_BUILD_DIR, {"."},
                                       {"testdata", "/usr/share/fcitx5"});
        char arg0[] = "tavrin-fcitx5-test";
        char arg1[] = "--disable=all";
        char arg2[] = "--enable=testfrontend,testim,clipboard,tavrin";
        char* argv[] = {arg0, arg1, arg2};
        instance_ = std::make_unique<fcitx::Instance>(3, argv);
        instance_->addonManager().registerDefaultLoader(nullptr);
        instance_->initialize();
        instance_->setRunning(true);
        auto& imm = instance_->inputMethodManager();
        auto group = imm.currentGroup();
        group.inputMethodList().clear();
        group.inputMethodList().push_back(fcitx::InputMethodGroupItem("tavrin"));
        group.setDefaultInputMethod("tavrin");
        imm.setGroup(std::move(group));
    }

    ~FcitxTest() override {
        contexts_.clear();
        instance_.reset();
    }

    TestInputContext& field(const std::string& program = "org.example.chat",
                            bool surroundingText = true) {
        contexts_.push_back(std::make_unique<TestInputContext>(instance_->inputContextManager(),
                                                               program, surroundingText));
        TestInputContext& ic = *contexts_.back();
        ic.focusIn();
        waitForDictionary();
        return ic;
    }

    TavrinEngine& engine() {
        return *static_cast<TavrinEngine*>(instance_->addonManager().addon("tavrin", true));
    }

    void waitForDictionary() {
        for (int i = 0; i < 500 && !engine().pinyinEngine().loaded(); ++i)
            run(10ms);
        ASSERT_TRUE(engine().pinyinEngine().loaded());
    }

    /// Runs fcitx5's event loop for `span`.
    void run(std::chrono::milliseconds span) {
        auto* event = static_cast<sd_event*>(instance_->eventLoop().nativeHandle());
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                end - std::chrono::steady_clock::now());
            sd_event_run(event, static_cast<std::uint64_t>(std::max<long>(left.count(), 0)));
        }
    }

    bool press(fcitx::InputContext& ic, const std::string& key, bool release = false) {
        fcitx::KeyEvent event(&ic, fcitx::Key(key), release);
        const bool accepted = ic.keyEvent(event);
        run(1ms);
        return accepted;
    }

    void type(fcitx::InputContext& ic, const std::string& letters) {
        for (const char c : letters)
            press(ic, std::string(1, c));
    }

    void shiftTap(fcitx::InputContext& ic) {
        press(ic, "Shift_L");
        press(ic, "Shift+Shift_L", true);
    }

    bridge::testing::TestHome home_;
    std::unique_ptr<fcitx::Instance> instance_;
    std::vector<std::unique_ptr<TestInputContext>> contexts_;
};

TEST_F(FcitxTest, SpaceCommitsTheFirstCandidateAndDigitsPick) {
    auto& ic = field();
    type(ic, "nihao");
    EXPECT_EQ(ic.preedit(), "ni'hao");
    EXPECT_EQ(ic.inputPanel().clientPreedit().cursor(), 6);
    EXPECT_TRUE(press(ic, "space"));
    // The pick leaves the converted text marked, with predictions; Shift+Return commits it.
    EXPECT_EQ(ic.preedit(), "你好");
    EXPECT_TRUE(press(ic, "Shift+Return"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));

    type(ic, "ni");
    EXPECT_TRUE(press(ic, "2"));
    EXPECT_TRUE(press(ic, "Shift+Return"));
    ASSERT_EQ(ic.commits.size(), 2u);
    EXPECT_NE(ic.commits[1], "你");
    EXPECT_EQ(ic.doc, "你好" + ic.commits[1]);
}

TEST_F(FcitxTest, KeysTheInputMethodLeavesGoToTheApplication) {
    auto& ic = field();
    EXPECT_FALSE(press(ic, "A"));
    EXPECT_FALSE(press(ic, "Control+a"));
    EXPECT_FALSE(press(ic, "Return"));
    EXPECT_FALSE(press(ic, "a", true));
    EXPECT_TRUE(ic.commits.empty());
}

TEST_F(FcitxTest, ShiftTapTogglesLatinModeAndLettersPassThrough) {
    auto& ic = field();
    shiftTap(ic);
    EXPECT_FALSE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "");
    shiftTap(ic);
    EXPECT_TRUE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "n");
}

TEST_F(FcitxTest, ShiftTapWorksBesideAnotherInputMethodWithDefaultHotkeys) {
    // fcitx5's default configuration taps Shift to switch to the group's first input method.
    auto& imm = instance_->inputMethodManager();
    auto group = imm.currentGroup();
    group.inputMethodList().clear();
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("testim"));
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("tavrin"));
    group.setDefaultInputMethod("tavrin");
    imm.setGroup(std::move(group));
    ASSERT_FALSE(instance_->globalConfig().altTriggerKeys().empty());
    auto& ic = field();
    instance_->setCurrentInputMethod(&ic, "tavrin", false);
    ASSERT_EQ(instance_->inputMethod(&ic), "tavrin");

    shiftTap(ic);
    EXPECT_EQ(instance_->inputMethod(&ic), "tavrin");
    EXPECT_FALSE(press(ic, "n"));
    shiftTap(ic);
    EXPECT_EQ(instance_->inputMethod(&ic), "tavrin");
    EXPECT_TRUE(press(ic, "n"));
    EXPECT_EQ(ic.preedit(), "n");
}

TEST_F(FcitxTest, SwitchingInputMethodsCommitsTheChinese) {
    auto& imm = instance_->inputMethodManager();
    auto group = imm.currentGroup();
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("testim"));
    imm.setGroup(std::move(group));
    auto& ic = field();
    type(ic, "nihao");
    instance_->setCurrentInputMethod(&ic, "testim", true);
    run(1ms);
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));
    EXPECT_EQ(ic.preedit(), "");
}

TEST_F(FcitxTest, FocusOutCommitsTheChinese) {
    auto& ic = field();
    type(ic, "nihao");
    ic.focusOut();
    run(1ms);
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"你好"}));
    EXPECT_EQ(ic.preedit(), "");
}

TEST_F(FcitxTest, ReturnCommitsTheTranslationAndTabSwapsItThroughSurroundingText) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script("/ime/stream",
                     {{{"parts",
                        {{{"send", "{\"ru\": \"Привет\", \"en\": \"Hello\", \"zh\": \"你好\", "
                                   "\"done\": true}\n"}}}}}});
    auto& ic = field();
    run(300ms); // the languages of the activation exchange
    type(ic, "nihao");
    run(800ms);
    EXPECT_TRUE(press(ic, "Return"));
    EXPECT_EQ(ic.doc, "Привет");
    EXPECT_TRUE(press(ic, "Tab"));
    EXPECT_EQ(ic.deletions, (std::vector<std::pair<int, unsigned>>{{-6, 6}}));
    EXPECT_EQ(ic.doc, "Hello");
}

TEST_F(FcitxTest, WithoutSurroundingTextTheSwapExplainsItself) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    companion.script(
        "/ime/stream",
        {{{"parts", {{{"send", "{\"ru\": \"Привет\", \"en\": \"Hello\", \"done\": true}\n"}}}}}});
    auto& ic = field("org.example.plain", false);
    run(300ms);
    type(ic, "nihao");
    run(800ms);
    press(ic, "Return");
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"Привет"}));
    EXPECT_TRUE(press(ic, "Tab"));
    EXPECT_TRUE(ic.deletions.empty());
    EXPECT_EQ(ic.commits.size(), 1u);
}

TEST_F(FcitxTest, AltRListsRepliesToTheClipboardAndADigitInsertsOne) {
    bridge::testing::CompanionFixture companion(home_.supportFolder());
    auto& ic = field();
    instance_->addonManager()
        .addon("clipboard", true)
        ->call<fcitx::IClipboard::setClipboard>("", "Когда отправите заказ?");
    EXPECT_TRUE(press(ic, "Alt+r"));
    run(800ms);
    EXPECT_TRUE(press(ic, "2"));
    EXPECT_EQ(ic.commits, (std::vector<std::string>{"Уточню и сразу напишу."}));
    const auto requests = companion.requests();
    const auto reply = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.path == "/ime/reply"; });
    ASSERT_NE(reply, requests.end());
    EXPECT_NE(reply->body.find("Когда отправите заказ?"), std::string::npos);
}

} // namespace
} // namespace tavrin::ime::fcitx5
