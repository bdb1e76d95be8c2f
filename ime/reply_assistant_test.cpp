#include "ime/reply_assistant.h"

#include <gtest/gtest.h>

#include "bridge/not_running.h"
#include "ime/input_controller.h"
#include "ime/testing/controller_fixture.h"

namespace tavrin::ime {
namespace {

using Json = nlohmann::json;

// Written out again instead of shared with the code under test, so a change to the wording has to
// be made knowingly in both.
const char kHelp[] = "数字键 / 空格 上屏 · ⇥ 看中文 · Esc 退出";

class ReplyTest : public testing::ControllerFixture {
protected:
    ReplyTest() {
        // Without this file a call ends in NOT_RUNNING, which the end of
        // FailuresShowInTheStatusLine uses.
        home_.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
        pasteboard_.setText("\n  Hello, is the blue one in stock?\n");
    }

    // Returns what handle() returns: true when the key was consumed, false when it is left to the
    // client.
    bool press(int keyCode, std::string characters, std::uint32_t flags = 0) {
        return ctl_->handle(KeyEvent{kKeyDown, keyCode, flags, std::move(characters)}, &client_);
    }

    bool optionR() { return press(key::kR, "®", flag::kOption); }

    // Answers the newest request, so one must have been made: the index is count() - 1.
    void answer(const Json& body) {
        transport_.send(transport_.count() - 1, body.dump());
        transport_.finish(transport_.count() - 1);
        loop_.runPending();
    }

    // "en" differs from the "ru" default, so a pick in English proves that the language was read
    // from the answer.
    const Json kTwo = {{"meaning", "有蓝色的吗"},
                       {"lang", "en"},
                       {"replies",
                        {{{"en", "Yes, it is."}, {"zh", "有的。"}},
                         {{"en", "Sorry, sold out."}, {"zh", "抱歉，卖完了。"}}}}};
};

TEST_F(ReplyTest, EmptyClipboardShowsTheHintOnly) {
    // Ideographic and no-break spaces are white space too.
    pasteboard_.setText(" \n\t\u3000\u00a0");
    EXPECT_TRUE(optionR());
    EXPECT_EQ(panels_.panel()->text, "剪贴板里没有文字：先复制客户发来的消息，再按 Alt+R");
    EXPECT_TRUE(panels_.panel()->vertical);
    EXPECT_EQ(transport_.count(), 0u);
    EXPECT_TRUE(press(key::kEscape, "\x1b"));
    EXPECT_FALSE(panels_.panel());
    EXPECT_FALSE(ctl_->replyMode());
}

TEST_F(ReplyTest, RequestCarriesTheTrimmedMessageCutTo3000Characters) {
    optionR();
    EXPECT_EQ(panels_.panel()->text, "正在看对方的消息…");
    ASSERT_EQ(transport_.count(), 1u);
    EXPECT_TRUE(transport_.request(0).url.ends_with("/ime/reply"));
    EXPECT_EQ(Json::parse(*transport_.request(0).body),
              (Json{{"message", "Hello, is the blue one in stock?"}, {"target", "ru"}}));

    press(key::kEscape, "\x1b");
    std::string longText = "\u3000\n";
    for (int i = 0; i < 5000; ++i) {
        longText += "字";
    }
    pasteboard_.setText(longText);
    optionR();
    const std::string sent = Json::parse(*transport_.request(1).body)["message"];
    EXPECT_EQ(sent, longText.substr(4, 3000 * 3));
}

TEST_F(ReplyTest, AClipboardThatIsNotUtf8IsRepairedBeforeItIsSent) {
    // \xff and \xfe can never occur in UTF-8 and give one replacement mark each; \xe4\xbd is the
    // start of a three-byte character cut short and gives one mark for both bytes.
    pasteboard_.setText("Hello \xff\xfe world \xe4\xbd");
    optionR();
    ASSERT_EQ(transport_.count(), 1u);
    ASSERT_TRUE(transport_.request(0).body);
    EXPECT_EQ(Json::parse(*transport_.request(0).body)["message"],
              "Hello \uFFFD\uFFFD world \uFFFD");
}

TEST_F(ReplyTest, ARepliesControlCharactersNeverReachTheDocument) {
    optionR();
    // U+0085 is two bytes in UTF-8, so a filter that looked at single bytes below 0x20 would miss
    // it. The line feed has to survive. The answer names no language, so "ru" is used.
    answer(Json{{"replies", {{{"ru", "Да\u0001\u007f,\nконечно\u0085"}}}}});
    EXPECT_TRUE(press(0, "1"));
    EXPECT_EQ(client_.text(), "Да,\nконечно");
}

TEST_F(ReplyTest, AnswerListsRepliesAndADigitInsertsOne) {
    optionR();
    answer(kTwo);
    const auto& p = *panels_.panel();
    EXPECT_EQ(p.header, "对方：有蓝色的吗");
    EXPECT_EQ(p.cands, (std::vector<std::string>{"Yes, it is.", "Sorry, sold out."}));
    EXPECT_EQ(p.text, kHelp);
    EXPECT_TRUE(press(0, "7")); // beyond the list: nothing
    EXPECT_TRUE(ctl_->replyMode());
    EXPECT_TRUE(press(0, "2"));
    EXPECT_EQ(client_.text(), "Sorry, sold out.");
    EXPECT_FALSE(ctl_->replyMode());
    EXPECT_FALSE(panels_.panel());
}

TEST_F(ReplyTest, TabShowsTheChineseVersionsToReadButAPickSendsTheCustomersLanguage) {
    optionR();
    answer(kTwo);
    EXPECT_TRUE(press(key::kTab, "\t"));
    EXPECT_EQ(panels_.panel()->cands, (std::vector<std::string>{"有的。", "抱歉，卖完了。"}));
    // The help names the reply language twice: as what a pick inserts and as what the next Tab
    // shows.
    EXPECT_EQ(panels_.panel()->text, "数字键 / 空格 上屏English · ⇥ 看English · Esc 退出");
    EXPECT_TRUE(press(key::kTab, "\t"));
    EXPECT_EQ(panels_.panel()->text, kHelp);
    // Back to the Chinese view before picking: the text inserted below must still be English.
    EXPECT_TRUE(press(key::kTab, "\t"));
    EXPECT_TRUE(press(0, "1"));
    EXPECT_EQ(client_.text(), "Yes, it is.");
}

TEST_F(ReplyTest, AtMostNineRepliesAreListed) {
    for (const std::size_t count : {9u, 10u, 30u}) {
        SCOPED_TRACE(count);
        Json replies = Json::array();
        for (std::size_t i = 1; i <= count; ++i) {
            replies.push_back({{"ru", "Ответ " + std::to_string(i)}});
        }
        optionR();
        answer(Json{{"replies", replies}});
        ASSERT_EQ(panels_.panel()->cands.size(), 9u);
        EXPECT_EQ(panels_.panel()->cands.back(), "Ответ 9");
        press(key::kEscape, "\x1b");
    }
}

TEST_F(ReplyTest, ReturnWaitsForTheAnswerThenPicksTheFirst) {
    optionR();
    // No reply has come yet, so Return is swallowed: nothing is inserted and the assistant stays
    // open.
    EXPECT_TRUE(press(key::kReturn, "\r"));
    EXPECT_TRUE(ctl_->replyMode());
    EXPECT_EQ(client_.text(), "");
    answer(kTwo);
    EXPECT_TRUE(press(key::kSpace, " "));
    EXPECT_EQ(client_.text(), "Yes, it is.");
}

TEST_F(ReplyTest, OtherKeysCloseAndAreHandledAsUsual) {
    optionR();
    answer(kTwo);
    EXPECT_FALSE(press(0, "0")); // closes, then an Idle digit goes to the client
    EXPECT_FALSE(ctl_->replyMode());
    optionR();
    // The key that closes the assistant is not lost: it goes on to start a composition.
    EXPECT_TRUE(press(0, "n"));
    EXPECT_FALSE(ctl_->replyMode());
    EXPECT_EQ(ctl_->composition().raw, "n");
}

TEST_F(ReplyTest, AnswerAfterEscapeIsDropped) {
    optionR();
    press(key::kEscape, "\x1b");
    // The transport still delivers after Escape; the answer must be dropped because close() moved
    // the request number on.
    answer(kTwo);
    EXPECT_FALSE(panels_.panel());
}

TEST_F(ReplyTest, AnAnswerAfterTheUserLeftTheFieldIsDropped) {
    // It would pop up over whatever has the focus now.
    for (const bool deactivate : {false, true}) {
        SCOPED_TRACE(deactivate ? "deactivated" : "focus out");
        optionR();
        if (deactivate) {
            ctl_->deactivateServer(&client_);
        } else {
            ctl_->focusOut(&client_);
        }
        EXPECT_FALSE(ctl_->replyMode());
        answer(kTwo);
        EXPECT_FALSE(panels_.panel());
    }
}

TEST_F(ReplyTest, FailuresShowInTheStatusLine) {
    // The first case carries a usable reply beside the error, and the error must win. The third
    // has a number for a text, which leaves no replies. The last stands for a failed transfer.
    const std::pair<std::optional<Json>, std::string> kCases[] = {
        {Json{{"error", "too long"}, {"replies", {{{"ru", "Да"}}}}}, "too long"},
        {Json{{"replies", Json::array()}}, "没有生成回复，请重试"},
        {Json{{"replies", {{{"ru", 1}}}}}, "没有生成回复，请重试"},
        {std::nullopt, std::string(NOT_RUNNING)},
    };
    for (const auto& [body, status] : kCases) {
        SCOPED_TRACE(status);
        optionR();
        if (body) {
            answer(*body);
        } else {
            transport_.fail(transport_.count() - 1);
            loop_.runPending();
        }
        EXPECT_EQ(panels_.panel()->text, status);
        EXPECT_TRUE(panels_.panel()->cands.empty());
        press(key::kEscape, "\x1b");
    }
    home_.removeBridgeFile();
    optionR();
    // The loop is not run here: with no bridge file the failure is reported within the key press.
    EXPECT_EQ(panels_.panel()->text, std::string(NOT_RUNNING));
}

TEST_F(ReplyTest, MissingLangMeansRussian) {
    optionR();
    answer(Json{{"replies", {{{"ru", "Да"}, {"zh", "是"}}}}});
    // The Chinese text is present but not listed, because the panel opens in the reply language.
    EXPECT_EQ(panels_.panel()->cands, (std::vector<std::string>{"Да"}));
    EXPECT_EQ(panels_.panel()->header, "");
}

// The assistant on its own: what each key does once it is open.
TEST(ReplyAssistantKey, EachKeyPicksStaysOrCloses) {
    struct Case {
        const char* name;
        bool answered; ///< the two replies have arrived
        std::vector<KeyEvent> before;
        KeyEvent key;
        ReplyAssistant::KeyOutcome want;
        bool openAfter;
    };

    const KeyEvent tab{kKeyDown, key::kTab, 0, "\t"};
    const auto typed = [](const char* text) { return KeyEvent{kKeyDown, 0, 0, text}; };
    const Case kCases[] = {
        {"a digit picks that reply", true, {}, typed("2"), {true, "Sorry, sold out."}, false},
        {"Return picks the first",
         true,
         {},
         {kKeyDown, key::kReturn, 0, "\r"},
         {true, "Yes, it is."},
         false},
        {"Space picks the first",
         true,
         {},
         {kKeyDown, key::kSpace, 0, " "},
         {true, "Yes, it is."},
         false},
        {"keypad Enter picks the first",
         true,
         {},
         {kKeyDown, key::kKeypadEnter, 0, "\x03"},
         {true, "Yes, it is."},
         false},
        {"the Chinese view still inserts the customer's language",
         true,
         {tab},
         typed("1"),
         {true, "Yes, it is."},
         false},
        {"a digit past the replies is swallowed", true, {}, typed("3"), {true, std::nullopt}, true},
        {"Return before the answer waits",
         false,
         {},
         {kKeyDown, key::kReturn, 0, "\r"},
         {true, std::nullopt},
         true},
        {"Tab switches the view", true, {}, tab, {true, std::nullopt}, true},
        {"Escape closes",
         true,
         {},
         {kKeyDown, key::kEscape, 0, "\x1b"},
         {true, std::nullopt},
         false},
        {"0 closes and is typed", true, {}, typed("0"), {false, std::nullopt}, false},
        {"a letter closes and is typed", true, {}, typed("a"), {false, std::nullopt}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        tavrin::testing::TestHome home;
        home.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
        VirtualMainLoop loop;
        bridge::testing::ScriptedTransport transport(loop);
        RecordingPanelHost panels;
        ReplyAssistant assistant(panels, transport, [] { return panel::Rect{}; });
        assistant.start("Is the blue one in stock?", "en", {});
        if (c.answered) {
            transport.send(0, Json{{"lang", "en"},
                                   {"replies",
                                    {{{"en", "Yes, it is."}, {"zh", "有的。"}},
                                     {{"en", "Sorry, sold out."}, {"zh", "抱歉，卖完了。"}}}}}
                                  .dump());
            transport.finish(0);
            loop.runPending();
        }
        for (const auto& k : c.before) {
            assistant.key(k, {});
        }
        EXPECT_EQ(assistant.key(c.key, {}), c.want);
        EXPECT_EQ(assistant.active(), c.openAfter);
        EXPECT_EQ(panels.panel().has_value(), c.openAfter);
    }
}

} // namespace
} // namespace tavrin::ime
