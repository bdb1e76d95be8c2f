// What the desktop side decides without a display: hotkey arguments for kovit, the language of a
// customer's text, what is translated into what, and what the popups show.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "agent/x11/mac_keys.h"
#include "companion/hotkey_spec.h"
#include "companion/line_filter_child.h"
#include "companion/popup_model.h"
#include "companion/screen_text.h"
#include "companion/source_language.h"

namespace tavrin::companion {
namespace {

// An accepted combination becomes the name, the macOS key code and the modifier mask joined by
// colons. Ctrl+Alt+E gives 14 for the key and 4096 + 2048 = 6144, while Super+Shift+F2 gives 120
// and 256 + 512 = 768.
TEST(HotkeySpec, CombinationsAsPeopleWriteThemBecomeKovitArguments) {
    struct Case {
        const char* combination;
        const char* argument; // empty: refused
    };

    // Among the refusals, "Ctrl+Alt" has no key, "Ctrl+E+R" has two, "E" and "Shift+E" would take
    // a letter away from typing, and "Ctrl++E" splits into "Ctrl" and "+E", which no key is
    // called. F8 and Shift+F12 pass because function keys need no further modifier.
    const Case kCases[] = {
        {"Ctrl+Alt+E", "translate:14:6144"},
        {"ctrl + alt + e", "translate:14:6144"},
        {"Super+Shift+F2", "translate:120:768"},
        {"Control+Option+Return", "translate:36:6144"},
        {"Meta+space", "translate:49:256"},
        {"Ctrl++", ""}, // no "+" key in the table: refused, not misread
        {"Ctrl+Alt+,", "translate:43:6144"},
        {"F8", "translate:100:0"},
        {"Shift+F12", "translate:111:512"},
        {"E", ""},
        {"Shift+E", ""},
        {"Ctrl+Alt", ""},
        {"Ctrl+E+R", ""},
        {"Ctrl+Alt+Ё", ""},
        {"Ctrl+Hyper+E", ""},
        {"Ctrl++E", ""},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.combination);
        const HotkeySpec spec = hotkeySpecFor("translate", c.combination);
        EXPECT_EQ(spec.argument, c.argument);
        // Exactly one of argument and problem is filled, so a caller may test either.
        EXPECT_EQ(spec.problem.empty(), !spec.argument.empty()) << spec.problem;
    }
    // The combination is a valid one, so only the name can cause the refusal. A colon in it would
    // add a field to the colon-separated argument.
    for (const char* name : {"", "a:b", "a\nb"}) {
        EXPECT_FALSE(hotkeySpecFor(name, "Ctrl+Alt+E").problem.empty()) << name;
    }
}

// Follows each name through both tables: hotkeySpecFor gives the macOS code, and keysymForMacKey
// must lead back to the X keysym of the same key. A code changed on one side alone would register
// another key than the settings name.
TEST(HotkeySpec, EachKeyNameIsTheKeyKovitRegisters) {
    // kovit turns the macOS key code back into an X keysym: the two tables must agree.
    const std::pair<const char*, unsigned long> kKeys[] = {
        {"a", XK_a},
        {"z", XK_z},
        {"m", XK_m},
        {"0", XK_0},
        {"9", XK_9},
        {"=", XK_equal},
        {"-", XK_minus},
        {"[", XK_bracketleft},
        {"]", XK_bracketright},
        {"'", XK_apostrophe},
        {";", XK_semicolon},
        {"\\", XK_backslash},
        {",", XK_comma},
        {".", XK_period},
        {"/", XK_slash},
        {"`", XK_grave},
        {"Return", XK_Return},
        {"Tab", XK_Tab},
        {"Space", XK_space},
        {"Backspace", XK_BackSpace},
        {"Escape", XK_Escape},
        {"F1", XK_F1},
        {"F5", XK_F5},
        {"F12", XK_F12},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"PageUp", XK_Prior},
        {"Delete", XK_Delete},
        {"End", XK_End},
        {"PageDown", XK_Next},
        {"Left", XK_Left},
        {"Up", XK_Up},
    };
    for (const auto& [name, keysym] : kKeys) {
        // Ctrl is put in front because a letter on its own is refused.
        const HotkeySpec spec = hotkeySpecFor("x", std::string("Ctrl+") + name);
        // Stops the test here because a refused spec has an empty argument, on which the substr
        // below would throw.
        ASSERT_TRUE(spec.problem.empty()) << name << ": " << spec.problem;
        // The one-letter name puts the code at index 2: in "x:0:4096" the last colon is at index
        // 3, so the single character "0" is taken.
        const std::string code = spec.argument.substr(2, spec.argument.rfind(':') - 2);
        EXPECT_EQ(agent::x11::keysymForMacKey(static_cast<std::uint32_t>(std::stoul(code))), keysym)
            << name;
    }
    // Control and Mod1 (Alt) in X's modifier bits.
    EXPECT_EQ(agent::x11::carbonToX(6144), (1u << 2) | (1u << 3));
}

// The function names a language only when the letters settle it. Latin text, digits and empty
// input give an empty string, which planTranslation turns into "auto". A few Chinese characters
// among Latin product names still mean zh, and invalid bytes before Cyrillic do not hide it.
TEST(SourceLanguage, TheLettersTellWhatTheModelNeedNotGuess) {
    const std::pair<const char*, const char*> kCases[] = {
        {"Здравствуйте, когда вы отправите мой заказ?", "ru"},
        {"Где мой заказ ABC-1234?", "ru"},
        {"Добрий день, коли ви відправите моє замовлення?", "uk"},
        {"Сәлеметсіз бе, тапсырысым қашан келеді?", "kk"},
        {"你好，我的订单什么时候发货？", "zh"},
        {"iPhone 15 Pro Max 到货了吗", "zh"},
        {"請問什麼時候發貨", "zh"},
        {"When will you ship my order?", ""},
        {"¿Cuándo envían mi pedido?", ""},
        {"12345 !!!", ""},
        {"", ""},
        {"\xff\xfe Привет", "ru"},
    };
    for (const auto& [text, want] : kCases) {
        EXPECT_EQ(languageByScript(text), want) << text;
    }
}

TEST(SelectedText, IsTrimmedRepairedAndCutWhereALineEnds) {
    EXPECT_EQ(selectedText("  \n Привет \t").text, "Привет");
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
    // instead of being dropped.
    EXPECT_EQ(selectedText("ab\xff").text, "ab\xEF\xBF\xBD");
    // A text of exactly the limit is whole: a cut needs one more code point after it.
    EXPECT_FALSE(selectedText(std::string(kMaxSelectionCharacters, 'x')).cut);

    // Megabytes of Cyrillic: cut to the limit in code points, never inside a letter.
    std::string huge;
    for (int i = 0; i < 500000; ++i) {
        huge += "ж";
    }
    const SelectedText cut = selectedText(huge);
    EXPECT_TRUE(cut.cut);
    // Each letter takes two bytes, so 4000 code points are 8000 bytes. There is no line break
    // here, which puts the cut at the limit itself.
    EXPECT_EQ(cut.text.size(), kMaxSelectionCharacters * 2);

    // A line break near the end is where it stops, so no half line is translated.
    const std::string lines = std::string(kMaxSelectionCharacters - 100, 'a') + "\n" +
                              std::string(kMaxSelectionCharacters, 'b');
    // The break is code point 3900, inside the last fifth that starts at 3200, so the 99 letters
    // "b" that would still fit are given up.
    EXPECT_EQ(selectedText(lines).text, std::string(kMaxSelectionCharacters - 100, 'a'));
}

// The script of the text sets the direction: Chinese goes into the preferred or first foreign
// language, and the rest goes into Chinese. The preferred language has no effect on a text that is
// not Chinese.
TEST(TranslationPlan, ChineseIsWrittenForTheCustomerAndEverythingElseReadIntoChinese) {
    CompanionConfig config;
    // The order matters: en comes first and is therefore the fallback target. Having zh in the
    // list shows that it is skipped both as a writing language and among the extra ones.
    config.langs = {languageFor("en"), languageFor("ru"), languageFor("zh")};

    struct Case {
        const char* text;
        const char* preferred;
        const char* source;
        const char* target;
        std::vector<std::string> languages;
    };

    // The Russian text is offered zh and en, because its own language is left out. The English one
    // has source "auto", which matches no configured code, so en stays on offer beside ru.
    const Case kCases[] = {
        {"Где мой заказ?", "", "ru", "zh", {"zh", "en"}},
        {"Where is my order?", "ru", "auto", "zh", {"zh", "en", "ru"}},
        {"您的订单明天发货", "ru", "zh", "ru", {"ru", "en"}},
        {"您的订单明天发货", "", "zh", "en", {"en", "ru"}},
        {"您的订单明天发货", "de", "zh", "en", {"en", "ru"}}, // not configured: the first one
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const TranslationPlan plan = planTranslation(c.text, config, "formal", c.preferred);
        EXPECT_EQ(plan.job.source, c.source);
        EXPECT_EQ(plan.job.target.code, c.target);
        EXPECT_EQ(plan.job.tone, "formal");
        std::vector<std::string> codes;
        for (const Language& lang : plan.languages) {
            codes.push_back(lang.code);
        }
        // Comparing whole vectors checks the order too: the job's target first, then the others as
        // configured.
        EXPECT_EQ(codes, c.languages);
    }
}

// An entry for one of the application's names wins over the general "target", and a value of "zh"
// counts as no entry in either place.
TEST(TranslationPlan, TheInputMethodsTargetForTheApplicationIsTheLanguageToWriteIn) {
    const std::string defaults =
        R"({"target":"en","target.gedit":"ru","target.calc":"zh","learned":{}})";
    EXPECT_EQ(imeTargetFor(defaults, {"gedit", "python3"}), "ru");
    // Neither name has an entry of its own, so the general target answers.
    EXPECT_EQ(imeTargetFor(defaults, {"chat.py", "python3"}), "en");
    EXPECT_EQ(imeTargetFor(defaults, {"calc"}), "en"); // Chinese is not a target to translate into
    // With nothing foreign left the result is empty, and planTranslation given that takes the
    // first configured foreign language.
    EXPECT_EQ(imeTargetFor(R"({"target":"zh"})", {"gedit"}), "");
    // Unreadable preferences give an empty result as well, not an exception.
    EXPECT_EQ(imeTargetFor("not json", {"gedit"}), "");
}

// Comparing addresses works because the lookups return pointers into the one static table. It also
// shows that no two actions share a name in a column, since a search stops at the first match and
// the later action would not be found.
TEST(DesktopActions, EachActionIsFoundByEveryNameItIsCalledBy) {
    for (const DesktopActionName& a : desktopActions()) {
        EXPECT_EQ(actionByHotkey(a.hotkey), &a);
        EXPECT_EQ(actionByOption(a.option), &a);
        EXPECT_EQ(actionByMethod(a.method), &a);
    }
    // Names must match whole: this is only the beginning of "--translate-selection".
    EXPECT_EQ(actionByOption("--translate"), nullptr);
    EXPECT_EQ(actionByHotkey(""), nullptr);
}

TEST(PopupModel, TheHeadShowsTheFirstLinesClipped) {
    // Blank lines are skipped and each kept line is trimmed, so "two" is the second line. The
    // ellipsis tells that "four" was left out.
    EXPECT_EQ(excerptOf("one\n\n  two  \nthree\nfour", 3, 60), "one\ntwo\nthree…");
    // The width counts characters, not bytes: the six Cyrillic letters kept here take twelve
    // bytes.
    EXPECT_EQ(excerptOf("Добрый день", 3, 6), "Добрый…");
    EXPECT_EQ(excerptOf("", 3, 6), "");
}

// One popup goes through all the steps, so each expectation builds on the events and choices
// before it, and the order of the table matters.
TEST(PopupModel, TheTranslationGrowsCompletesAndEachChipShowsItsLanguage) {
    CompanionConfig config;
    const TranslationPlan plan = planTranslation("Где мой заказ?", config, "biz", "");
    TranslationPopupState popup("Где мой заказ?", plan, false);
    using Json = nlohmann::json;

    struct Step {
        Json event; // null: the stream ended
        const char* choose;
        const char* text;
        bool pending;
        bool canCopy;
    };

    // The zh text grows and is complete only with "done", whereas en is complete as soon as it
    // arrives. Choosing en before that shows the status again, and going back to zh finds its text
    // kept.
    const Step kSteps[] = {
        {Json(), "", "", true, false}, // nothing yet: the status
        {{{"zh", "我的"}}, "", "我的", true, false},
        {{{"zh", "我的订单在哪？"}, {"done", true}}, "", "我的订单在哪？", false, true},
        {Json(), "en", "翻译中…", true, false},
        {{{"en", "Where is my order?"}}, "en", "Where is my order?", false, true},
        {Json(), "zh", "我的订单在哪？", false, true},
        {{{"fr", "Où…"}}, "fr", "我的订单在哪？", false, true}, // not offered: stays on zh
    };
    for (const Step& step : kSteps) {
        // A null event is not delivered, so such a step only makes a choice or looks at the state
        // as it stands.
        if (!step.event.is_null()) {
            popup.onEvent(step.event);
        }
        if (*step.choose != '\0') {
            popup.choose(step.choose);
        }
        const TranslationPopupModel m = popup.model();
        SCOPED_TRACE(step.event.dump());
        // An empty expected text stands for the waiting status. Wrapping the literal in
        // std::string compares contents, since two char pointers would be compared by address.
        EXPECT_EQ(m.text, step.text == std::string("") ? "翻译中…" : step.text);
        EXPECT_EQ(m.pending, step.pending);
        EXPECT_EQ(m.canCopy, step.canCopy);
        EXPECT_FALSE(m.error);
    }
    const TranslationPopupModel m = popup.model();
    // Checked with ASSERT because the lines below index both chips.
    ASSERT_EQ(m.chips.size(), 2u);
    EXPECT_EQ(m.chips[0], (PopupChip{"zh", "中", true, true}));
    EXPECT_EQ(m.chips[1], (PopupChip{"en", "En", false, true}));
    EXPECT_EQ(m.source, "Где мой заказ?");
}

// Covers two ways to fail: an error event, and a stream that closes before "done". In both, the
// partial text already shown gives way to a message.
TEST(PopupModel, AnErrorOrAStreamThatEndsEarlyIsSaidAndOffersTheSettings) {
    CompanionConfig config;
    const TranslationPlan plan = planTranslation("Hi", config, "biz", "");
    {
        TranslationPopupState popup("Hi", plan, true);
        popup.onEvent({{"zh", "你"}});
        popup.onEvent({{"error", "连不上翻译服务，请确认它在运行"}});
        // The end of the stream follows the error and must not replace its message with the one
        // for a service that gave no answer.
        popup.onFinished();
        const TranslationPopupModel m = popup.model();
        EXPECT_EQ(m.text, "连不上翻译服务，请确认它在运行");
        EXPECT_TRUE(m.error && m.offerSettings && !m.pending && !m.canCopy);
        // The `true` given to the constructor marks a selection that was cut, and the notice names
        // the limit of 4000 characters.
        EXPECT_NE(m.notice.find("4000"), std::string::npos);
        popup.choose("ru");
        EXPECT_TRUE(popup.model().error); // the other languages will not come either
    }
    {
        TranslationPopupState popup("Hi", plan, false);
        popup.onEvent({{"zh", "你"}});
        popup.onFinished();
        EXPECT_EQ(popup.model().text, "翻译服务没有回答");
        // A partial translation is not handed out as a finished one, although "你" had arrived.
        EXPECT_EQ(popup.finishedText(), "");
    }
}

// The editable flag decides how much of the text is shown, and the text's language decides whether
// replies are offered; the cases combine both.
TEST(PopupModel, ARecognisedTextIsWholeAndEditableAndACustomersMessageOffersReplies) {
    CompanionConfig config;
    const std::string longMessage = "Здравствуйте!\nКогда будет доставка?\nЗаказ 1182\nСпасибо";

    struct Case {
        std::string text;
        bool editable;
        std::string source; // what the popup shows as its head or in its editor
        bool offerReply;
    };

    // The long message has four lines, so the excerpt drops the last one and ends in an ellipsis,
    // while the editor needs all four. The Chinese text is one short line and looks the same
    // either way.
    const Case kCases[] = {
        {longMessage, true, longMessage, true},                        // all of it, to mend
        {longMessage, false, excerptOf(longMessage, 3, 60), true},     // selected: the head only
        {"您好，请问还有货吗？", true, "您好，请问还有货吗？", false}, // the seller's own language
        {"您好，请问还有货吗？", false, "您好，请问还有货吗？", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text + (c.editable ? " (editable)" : ""));
        const TranslationPlan plan = planTranslation(c.text, config, "biz", "");
        const TranslationPopupModel m =
            TranslationPopupState(c.text, plan, false, c.editable).model();
        EXPECT_EQ(m.editable, c.editable);
        EXPECT_EQ(m.source, c.source);
        EXPECT_EQ(m.offerReply, c.offerReply);
    }
}

// Replies the popup cannot show are dropped before numbering. Of the four given, the second has no
// text in "en", the answer's language, and the third is not an object, which leaves two.
TEST(PopupModel, RepliesAreNumberedInTheCustomersLanguage) {
    ReplyPopupState popup("Where is my order?", false);
    EXPECT_TRUE(popup.model().pending);
    popup.onAnswer({{"meaning", "我的订单在哪？"},
                    {"lang", "en"},
                    {"replies",
                     {{{"en", "It ships today."}, {"zh", "今天发货。"}},
                      {{"zh", "只有中文"}},
                      "not an object",
                      {{"en", "Tracking follows."}, {"zh", "单号随后发。"}}}}});
    const ReplyPopupModel m = popup.model();
    EXPECT_EQ(m.meaning, "我的订单在哪？");
    ASSERT_EQ(m.replies.size(), 2u);
    EXPECT_EQ(m.replies[1], (ReplyPopupModel::Choice{"Tracking follows.", "单号随后发。"}));
    // Choices are counted from 1 as the user sees them, whereas the vector is indexed from 0.
    // Numbers 0 and 3 lie outside the two replies and give nothing.
    EXPECT_EQ(popup.choice(1), "It ships today.");
    EXPECT_EQ(popup.choice(3), std::nullopt);
    EXPECT_EQ(popup.choice(0), std::nullopt);

    ReplyPopupState failed("x", false);
    failed.onAnswer({{"error", "翻译服务超时"}});
    // Finishing after an error keeps the error's own message.
    failed.onFinished();
    EXPECT_EQ(failed.model().meaning, "翻译服务超时");
    EXPECT_TRUE(failed.model().error && failed.model().offerSettings);
}

TEST(ScreenText, RecognisedLinesAreJoinedAsTheirScriptsWant) {
    // Chinese lines join without a space, and lines in Cyrillic or Latin with one. A Latin word on
    // either side is enough for the space, as in the order number. A hyphen attached to a word
    // joins directly, and a run of blank lines shrinks to one.
    const std::pair<const char*, const char*> kCases[] = {
        {"您好，请问这个\n产品还有货吗？", "您好，请问这个产品还有货吗？"},
        {"Здравствуйте, когда\nбудет доставка?", "Здравствуйте, когда будет доставка?"},
        {"The order ships on\nFriday.", "The order ships on Friday."},
        {"a well-\nknown shop", "a well-known shop"}, // a word split at the line's end
        {"price -\n10%", "price - 10%"},              // a dash between words stays one
        {"订单号：\nAB-123", "订单号： AB-123"},
        {"价格\n  \n\nPrice", "价格\n\nPrice"}, // a paragraph break stays one
        {"  第一行  \n\n", "第一行"},
        {"", ""},
    };
    for (const auto& [recognized, joined] : kCases) {
        EXPECT_EQ(joinRecognizedLines(recognized), joined) << recognized;
    }
}

TEST(ScreenText, APictureIsReadFromAPrivateFolderThatIsGoneAfterwardsWhateverHappened) {
    // The process id keeps test runs at the same time apart; a shared folder would upset the check
    // that it is empty.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("ostrel-picture-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    using Outcome = PictureText::Outcome;

    struct Case {
        const char* name;
        bool saves;
        std::optional<std::string> recognised; // nothing: the recogniser failed or gave up
        Outcome outcome;
        std::string text;
        std::string notice;
    };

    // The marker stands once, before the joined text, so simplifying comes after joining. "Ships
    // on Friday" has no Chinese and is not passed through it. Blank output is Nothing, which is a
    // different outcome from a recogniser that gave no result.
    const Case kCases[] = {
        {"lines", true, "您好，\n请问有货吗？\nЗдравствуйте,\nкогда доставка?", Outcome::Text,
         "[simplified]您好，请问有货吗？ Здравствуйте, когда доставка?", ""},
        {"latin", true, "Ships on Friday", Outcome::Text, "Ships on Friday", ""},
        {"traditional", true, "請問這個產品\n還有貨嗎？", Outcome::Text,
         "[simplified]請問這個產品還有貨嗎？", ""},
        {"blank", true, " \n \n", Outcome::Nothing, "", "没有识别到文字"},
        {"failing recogniser", true, std::nullopt, Outcome::NotRecognized, "",
         "识别失败或超时，请换一块小一点的区域再试"},
        {"unsaved", false, "never asked", Outcome::NotSaved, "", "无法保存截图"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        PictureReader reader;
        reader.save = [&](const std::string& path) {
            seen = path;
            // In the "unsaved" case no file is written, but the folder already exists and still
            // has to be removed.
            if (c.saves) {
                std::ofstream(path) << "png";
            }
            return c.saves;
        };
        reader.recognize = [&](const std::string& path) {
            // Looked at while the folder is in use, because it is gone once recognizePicture
            // returns. The comparison is exact, so permissions for the group or others would fail
            // it.
            const auto folder = std::filesystem::status(std::filesystem::path(path).parent_path());
            EXPECT_EQ(folder.permissions(), std::filesystem::perms::owner_all);
            EXPECT_TRUE(std::filesystem::exists(path));
            // Fails if the recogniser is called although saving did not succeed.
            EXPECT_NE(c.recognised, "never asked");
            return c.recognised;
        };
        // The marker makes the call visible in the result without needing a real converter.
        reader.toSimplified = [](const std::string& chinese) { return "[simplified]" + chinese; };
        const PictureText read = recognizePicture(reader, root.string());
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.text.text, c.text);
        EXPECT_EQ(pictureTextNotice(read.outcome), c.notice);
        // Shows that saving was attempted, without which the empty folder below would prove
        // nothing.
        EXPECT_FALSE(seen.empty());
        EXPECT_TRUE(std::filesystem::is_empty(root)) << seen << " left behind";
    }
    std::filesystem::remove_all(root);
}

// A grab names a monitor by its index and gives a rectangle from that monitor's own corner,
// already multiplied by its scale.
TEST(ScreenText, AnAreaIsCutIntoEachMonitorsDevicePixels) {
    // Two monitors side by side: a plain one, and a 2x one to its right, in the toolkit's units.
    const std::vector<Monitor> monitors = {{{0, 0, 1920, 1080}, 1}, {{1920, 0, 1280, 800}, 2}};

    struct Case {
        panel::Point from;
        panel::Point to;
        std::vector<MonitorGrab> grabs;
    };

    // In the third case x runs from 80 to 180.25 on the second monitor, doubled 160 to 360.5, and
    // the right edge rounds outward to 361, giving a width of 201. The fourth crosses the border
    // at 1920 and yields one grab per monitor. The fifth is 200 high but only 5 wide, which is too
    // narrow.
    const Case kCases[] = {
        {{100, 100}, {300, 150}, {{0, {100, 100, 200, 50}}}},
        {{300, 150}, {100, 100}, {{0, {100, 100, 200, 50}}}}, // dragged up and left
        {{2000, 10}, {2100.25, 60.5}, {{1, {160, 20, 201, 101}}}},
        {{1900, 0}, {1940, 40}, {{0, {1900, 0, 20, 40}}, {1, {0, 0, 40, 80}}}},
        {{100, 100}, {105, 300}, {}},    // a click with a wobble
        {{3300, 900}, {3400, 1000}, {}}, // off every monitor
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(areaGrabs(c.from, c.to, monitors), c.grabs) << c.from.x << "," << c.from.y;
    }
}

// The same object serves all three calls, so an answer left unread by one would show up in the
// next. Blank lines must come back too, or the answer's lines would no longer match the
// question's.
TEST(LineFilterChild, NometTurnsTraditionalIntoSimplifiedLineByLineWithoutARestart) {
    LineFilterChild nomet(NOMET_PATH);
    using std::chrono::seconds;
    EXPECT_EQ(nomet.filter("請問這個產品還有貨嗎？", seconds(5)), "请问这个产品还有货吗？");
    EXPECT_EQ(nomet.filter("運費多少\n\n謝謝", seconds(5)), "运费多少\n\n谢谢");
    // Longer than a pipe holds: written and read in turn, nothing stalls.
    std::string many;
    std::string expected;
    // Each line is two three-byte characters and a line break, so the text comes to 140,000 bytes
    // in each direction.
    for (int i = 0; i < 20000; ++i) {
        many += "訂單\n";
        expected += "订单\n";
    }
    // The last line break is removed from both, so the text ends as in the calls above, without
    // one.
    many.pop_back();
    expected.pop_back();
    EXPECT_EQ(nomet.filter(many, seconds(10)), expected);

    // A program that cannot be started does not fail the constructor; it shows as an empty result
    // from filter.
    LineFilterChild missing("/nonexistent/nomet");
    EXPECT_EQ(missing.filter("訂單", seconds(1)), std::nullopt);
}

} // namespace
} // namespace tavrin::companion
