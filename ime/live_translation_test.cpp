#include <gtest/gtest.h>

#include "bridge/not_running.h"
#include "ime/input_controller.h"
#include "ime/testing/controller_fixture.h"

namespace tavrin::ime {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class LiveTranslationTest : public testing::ControllerFixture {
protected:
    // The phrase entry lets "nihao" convert as a whole to 你好, the draft and the committed Chinese
    // that the tests expect.
    LiveTranslationTest() {
        loadDictionary("ni\t你\t100\nhao\t好\t90\nni hao\t你好\t50\n");
        // Activated before the companion is there: no activation exchange among the requests.
        ctl_->activateServer(&client_);
        // Without this file a stream reports an error and no request reaches the transport, as
        // CompanionNotRunningThenStartedAndReturnAgain shows.
        home_.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
    }

    bool press(int keyCode, std::string characters, std::uint32_t flags = 0) {
        return ctl_->handle(KeyEvent{kKeyDown, keyCode, flags, std::move(characters)}, &client_);
    }

    void type(const std::string& letters) {
        for (char c : letters) {
            press(0, std::string(1, c));
        }
    }

    // Types and waits out the debounce: one stream is running, the last one.
    std::size_t typeAndStream(const std::string& letters) {
        type(letters);
        loop_.advance(150ms);
        EXPECT_GT(transport_.count(), 0u);
        return transport_.count() - 1;
    }

    // Sends one event as a line of JSON, then runs the loop so that its effects are visible when
    // the call returns.
    void event(std::size_t stream, const Json& e) {
        transport_.send(stream, e.dump() + "\n");
        loop_.runPending();
    }

    Json body(std::size_t i) const { return Json::parse(*transport_.request(i).body); }

    const panel::PanelModel& panel() const { return *panels_.panel(); }
};

TEST_F(LiveTranslationTest, FastTypingStartsOneStreamAfterThePause) {
    for (char c : std::string("nihao")) {
        press(0, std::string(1, c));
        loop_.advance(100ms);
    }
    EXPECT_EQ(transport_.count(), 0u);
    // The loop has already run 100 ms since the last key, so this makes 149 ms and the next step
    // reaches the 150 ms debounce.
    loop_.advance(49ms);
    EXPECT_EQ(transport_.count(), 0u);
    loop_.advance(1ms);
    ASSERT_EQ(transport_.count(), 1u);
    EXPECT_TRUE(transport_.request(0).url.ends_with("/ime/stream"));
    // Nothing is converted yet, so "confirmed" is empty and the draft is the engine's sentence
    // alone.
    EXPECT_EQ(body(0), (Json{{"confirmed", ""},
                             {"pinyin", "ni'hao"},
                             {"draft", "你好"},
                             {"target", "ru"},
                             {"tone", "biz"}}));
}

// A text without "done" is shown at once but leaves the panel pending; a later event overwrites
// the text of the same language.
TEST_F(LiveTranslationTest, PartialThenCompleteTranslation) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Приве"}});
    EXPECT_EQ(panel().text, "Приве");
    EXPECT_TRUE(panel().pending);
    event(s, {{"ru", "Привет"}, {"done", true}});
    EXPECT_EQ(panel().text, "Привет");
    EXPECT_FALSE(panel().pending);
}

// "translated" completes a result just as "done" does. The English that came along with the
// Russian is therefore at hand after Tab, and Return commits it directly.
TEST_F(LiveTranslationTest, OtherLanguagesAreKeptAndReusedWithoutANewRequest) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Привет"}, {"en", "Hello"}, {"translated", true}});
    press(key::kTab, "\t");
    EXPECT_EQ(panel().target, "en");
    EXPECT_EQ(panel().text, "Hello");
    EXPECT_FALSE(panel().pending);
    press(key::kReturn, "\r");
    EXPECT_EQ(client_.text(), "Hello");
    EXPECT_EQ(transport_.count(), 2u); // the stream and the commit report
    EXPECT_TRUE(transport_.request(1).url.ends_with("/ime/commit"));
    EXPECT_EQ(Json::parse(*transport_.request(1).body), (Json{{"text", "你好"}, {"target", "en"}}));
    EXPECT_EQ(panels_.chip(), "⇥ 换成中文");
}

// onEvent looks for "error" before it reads any text, so the Russian in the same event is never
// stored.
TEST_F(LiveTranslationTest, AnErrorEventShowsOnlyTheError) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"error", "quota"}, {"ru", "Привет"}});
    EXPECT_EQ(panel().text, "quota");
    EXPECT_TRUE(panel().isError);
    EXPECT_TRUE(ctl_->translation().result().texts.empty());
}

// The debounce after "h" has not run out, so no newer stream exists and the generation still
// matches. The comparison of keys in isLive is what drops the event.
TEST_F(LiveTranslationTest, EventsOfAnOlderCompositionAreIgnored) {
    const std::size_t s = typeAndStream("ni");
    type("h");
    event(s, {{"ru", "Ты"}, {"done", true}});
    EXPECT_TRUE(ctl_->translation().result().texts.empty());
    EXPECT_EQ(panel().text, "");
}

// Return finds a live stream for the same key and language, so it waits without a second request.
// The partial text does not end the wait, because a commit needs a complete result.
TEST_F(LiveTranslationTest, ReturnWhileStreamingCommitsWhenDone) {
    const std::size_t s = typeAndStream("nihao");
    EXPECT_TRUE(press(key::kReturn, "\r"));
    EXPECT_EQ(client_.markedText(), "ni'hao");
    EXPECT_TRUE(ctl_->translation().pendingCommit());
    EXPECT_EQ(transport_.count(), 1u);
    event(s, {{"ru", "Привет"}});
    EXPECT_EQ(client_.text(), "ni'hao");
    event(s, {{"ru", "Привет"}, {"done", true}});
    EXPECT_EQ(client_.text(), "Привет");
    EXPECT_TRUE(ctl_->empty());
}

// The new letter clears the waiting commit through compositionChanged, and the late answer belongs
// to the older key, so nothing is inserted.
TEST_F(LiveTranslationTest, TypingAfterReturnCancelsTheWaitingCommit) {
    const std::size_t s = typeAndStream("ni");
    press(key::kReturn, "\r");
    type("h");
    event(s, {{"ru", "Ты"}, {"done", true}});
    EXPECT_EQ(client_.inserted().size(), 0u);
    EXPECT_FALSE(ctl_->translation().pendingCommit());
}

// The first attempt leaves a stream object behind, but commit sees that it failed and starts
// another instead of waiting on it. That retry is the only request the transport gets.
TEST_F(LiveTranslationTest, CompanionNotRunningThenStartedAndReturnAgain) {
    home_.removeBridgeFile();
    type("nihao");
    loop_.advance(150ms);
    EXPECT_EQ(panel().text, std::string(NOT_RUNNING));
    EXPECT_TRUE(panel().isError);

    home_.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
    press(key::kReturn, "\r");
    loop_.runPending();
    ASSERT_EQ(transport_.count(), 1u);
    EXPECT_FALSE(panel().isError);
    event(0, {{"ru", "Привет"}, {"done", true}});
    EXPECT_EQ(client_.text(), "Привет");
}

// Committing the Chinese draft needs no translation, so it works while the panel shows the error.
TEST_F(LiveTranslationTest, ShiftReturnCommitsChineseWhenNotRunning) {
    home_.removeBridgeFile();
    type("nihao");
    loop_.advance(150ms);
    press(key::kReturn, "\r", flag::kShift);
    EXPECT_EQ(client_.text(), "你好");
}

// A "zh" target is sent as "ru", yet a "zh" text in the answer is still stored and shown in place
// of the draft. The panel is not pending even though no "done" came.
TEST_F(LiveTranslationTest, TargetChineseAsksForTheFirstForeignLanguage) {
    prefs_.setValue("target", "zh");
    prefs_.setValue("target.org.app", "zh");
    const std::size_t s = typeAndStream("nihao");
    EXPECT_EQ(body(s)["target"], "ru");
    event(s, {{"zh", "您好"}, {"ru", "Здравствуйте"}});
    EXPECT_EQ(panel().text, "您好");
    EXPECT_FALSE(panel().pending);
}

TEST_F(LiveTranslationTest, NextReplacesPredictionsOnlyWithoutPinyin) {
    std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Привет"}, {"next", {"吗"}}});
    EXPECT_TRUE(ctl_->composition().predictions.empty());
    press(key::kSpace, " ");
    loop_.advance(150ms);
    s = transport_.count() - 1;
    event(s, {{"ru", "Привет"}, {"next", {"吗", "呀"}}});
    EXPECT_EQ(ctl_->composition().predictions, (std::vector<std::string>{"吗", "呀"}));
    EXPECT_EQ(panel().cands, (std::vector<std::string>{"吗", "呀"}));
    // No more than a digit can pick.
    Json eleven = Json::array();
    for (int i = 1; i <= 11; ++i) {
        eleven.push_back("词" + std::to_string(i));
    }
    event(s, {{"ru", "Привет"}, {"next", eleven}});
    ASSERT_EQ(panel().cands.size(), 9u);
    EXPECT_EQ(panel().cands.back(), "词9");
}

// The new request is there without advancing the loop, so a tone change skips the debounce.
// Starting it releases the earlier stream, which cancels a transfer that had said "done" but not
// ended.
TEST_F(LiveTranslationTest, AToneChangeStreamsAtOnce) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Привет"}, {"done", true}});
    press(key::kGrave, "`");
    ASSERT_EQ(transport_.count(), 2u);
    EXPECT_EQ(body(1)["tone"], "formal");
    EXPECT_TRUE(transport_.wasCancelled(0));
}

// Found by fuzzing key sequences: a complete result without the target's text, while the live
// stream belonged to another text, made the commit and the request call each other for ever.
TEST_F(LiveTranslationTest, ReturnAfterBackspaceToACompleteResultWithoutTheTargetAsksAgain) {
    const std::size_t first = typeAndStream("ni");
    event(first, {{"ru", "Привет"}, {"done", true}});
    // No event is sent for "nih", so the stored result still belongs to "ni" while the live stream
    // belongs to "nih". Backspace then returns to a complete result that has Russian but no
    // English.
    typeAndStream("h");
    press(key::kDelete, "\x7f");
    press(key::kTab, "\t");
    ASSERT_EQ(panel().target, "en");
    const std::size_t before = transport_.count();
    EXPECT_TRUE(press(key::kReturn, "\r"));
    ASSERT_EQ(transport_.count(), before + 1);
    EXPECT_EQ(body(before)["target"], "en");
    EXPECT_EQ(body(before)["pinyin"], "ni");
    event(before, {{"en", "Hi"}, {"done", true}});
    EXPECT_EQ(client_.text(), "Hi");
}

// Tab alone has not sent anything yet; Return starts the English stream at once, and startStream
// drops any running timer so the same text is not asked for twice.
TEST_F(LiveTranslationTest, ReturnAfterTabToALanguageTheCompleteResultLacksCommitsIt) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Привет"}, {"done", true}});
    press(key::kTab, "\t");
    EXPECT_TRUE(press(key::kReturn, "\r"));
    ASSERT_EQ(transport_.count(), 2u);
    EXPECT_EQ(body(1)["target"], "en");
    event(1, {{"en", "Hello"}, {"done", true}});
    EXPECT_EQ(client_.text(), "Hello");
}

// The second stream was asked for English and finished without it. Since the language asked for is
// still the one wanted, completeOrGiveUp stops the wait rather than starting a third stream.
TEST_F(LiveTranslationTest, ACompanionThatNeverSendsTheTargetEndsTheWaitInsteadOfLooping) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Привет"}, {"done", true}});
    press(key::kTab, "\t");
    press(key::kReturn, "\r");
    ASSERT_EQ(transport_.count(), 2u);
    event(1, {{"ru", "Привет"}, {"done", true}});
    EXPECT_EQ(transport_.count(), 2u);
    EXPECT_EQ(client_.inserted().size(), 0u);
    EXPECT_FALSE(ctl_->empty());
    // Another Return asks once more.
    press(key::kReturn, "\r");
    EXPECT_EQ(transport_.count(), 3u);
}

TEST_F(LiveTranslationTest, AWaitingCommitOutlivesATargetOfChineseAndAToneCycle) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Привет"}, {"done", true}});
    press(key::kTab, "\t"); // en: the result lacks it
    EXPECT_TRUE(press(key::kReturn, "\r"));
    ASSERT_TRUE(ctl_->translation().pendingCommit());
    press(key::kTab, "\t"); // 中
    ASSERT_EQ(panel().target, "zh");
    // Round the tones back to the one of the complete result, whose Russian is at hand.
    for (int i = 0; i < 3; ++i) {
        press(key::kGrave, "`");
    }
    EXPECT_EQ(client_.inserted().size(), 0u);
    EXPECT_FALSE(ctl_->empty());
    EXPECT_EQ(client_.markedText(), "ni'hao");
    EXPECT_FALSE(ctl_->translation().pendingCommit());
    // Return under 中 commits the Chinese as ever.
    EXPECT_TRUE(press(key::kReturn, "\r"));
    EXPECT_EQ(client_.text(), "你好");
}

// No commit waits when the transfer ends, so onEnd only marks the stream finished. Return then
// sees that it can bring nothing more and starts a new one.
TEST_F(LiveTranslationTest, AStreamThatEndedWithoutDoneCannotCompleteTheCommit) {
    const std::size_t s = typeAndStream("nihao");
    event(s, {{"ru", "Приве"}});
    transport_.finish(s);
    loop_.runPending();
    press(key::kReturn, "\r");
    ASSERT_EQ(transport_.count(), 2u);
    event(1, {{"ru", "Привет"}, {"done", true}});
    EXPECT_EQ(client_.text(), "Привет");
}

} // namespace
} // namespace tavrin::ime
