#include "ime/input_controller.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ime/languages.h"
#include "ime/testing/controller_fixture.h"

namespace tavrin::ime {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Key code and characters are set independently, so a test can pair a named key with any text, or
// a code that names no key with a control character.
KeyEvent down(int keyCode, std::string characters, std::uint32_t flags = 0) {
    return {kKeyDown, keyCode, flags, std::move(characters)};
}

// Letters and symbols whose key code does not matter to the dispatch.
KeyEvent typed(std::string characters, std::uint32_t flags = 0) {
    return down(0, std::move(characters), flags);
}

// Press and release of a modifier are the same kind of event: the flags tell them apart, `kShift`
// while the key is down and 0 once it is up.
KeyEvent flagsChanged(int keyCode, std::uint32_t flags) {
    return {kFlagsChanged, keyCode, flags, ""};
}

class ControllerTest : public testing::ControllerFixture {
protected:
    // The client starts with "ab", so a commit that touched earlier text would show, and a first
    // commit starts at offset 2. "ni hao" has its own entry, which puts 你好 first for "nihao"
    // although its count of 50 is below those of 你 and 好.
    ControllerTest() : ControllerFixture("ab") {
        loadDictionary("ni\t你\t100\nhao\t好\t90\nni hao\t你好\t50\nwo\t我\t80\nmen\t们\t60\n"
                       "wo men\t我们\t70\n");
    }

    bool press(const KeyEvent& e) { return ctl_->handle(e, &client_); }

    void type(const std::string& letters) {
        for (char c : letters) {
            EXPECT_TRUE(press(typed(std::string(1, c))));
        }
    }
};

TEST_F(ControllerTest, NewControllerIsIdle) {
    EXPECT_TRUE(ctl_->empty());
    EXPECT_EQ(ctl_->composition().page, 0);
    EXPECT_EQ(ctl_->replyLang(), "ru");
    EXPECT_EQ(TavrinInputController::perPage, 9);
    EXPECT_EQ(ctl_->target(), "ru");
    EXPECT_EQ(ctl_->tone(), "biz");
}

// Each row must leave the composition empty, so the rows cannot influence one another. The plain
// "n" at the end shows that the refusals came from the keys and not from a controller that takes
// nothing.
TEST_F(ControllerTest, IdleKeysOnlyLowercaseLettersStartAComposition) {
    const std::pair<KeyEvent, bool> kCases[] = {
        {typed("N", flag::kShift), false},
        {typed(","), false},
        {typed("1"), false},
        {typed("n", flag::kOption), false},
        {down(key::kReturn, "\r"), false},
        {down(key::kTab, "\t"), false},
        {typed(""), false},
        {typed("я"), false},
    };
    for (const auto& [event, consumed] : kCases) {
        SCOPED_TRACE(event.characters);
        EXPECT_EQ(press(event), consumed);
        EXPECT_TRUE(ctl_->empty());
    }
    EXPECT_TRUE(press(typed("n")));
    EXPECT_EQ(ctl_->composition().raw, "n");
}

// The apostrophe in "ni'hao" is put in for display between the syllables; nobody typed it. The
// client's text includes the marked text, and the panel is pending because no translation has
// arrived.
TEST_F(ControllerTest, TypingShowsTokensAsMarkedTextAndCandidates) {
    type("nihao");
    EXPECT_EQ(client_.markedText(), "ni'hao");
    EXPECT_EQ(client_.text(), "abni'hao");
    ASSERT_TRUE(panels_.panel());
    EXPECT_EQ(panels_.panel()->cands.at(0), "你好");
    EXPECT_EQ(panels_.panel()->target, "ru");
    EXPECT_TRUE(panels_.panel()->pending);
    EXPECT_EQ(panels_.panelCaret(), (panel::Rect{100, 200, 1, 18}));
}

TEST_F(ControllerTest, SpacePicksThenShiftReturnCommitsTheChinese) {
    type("nihao");
    EXPECT_TRUE(press(down(key::kSpace, " ")));
    EXPECT_EQ(ctl_->composition().composed, "你好");
    EXPECT_EQ(ctl_->composition().raw, "");
    EXPECT_EQ(client_.markedText(), "你好");
    EXPECT_TRUE(press(down(key::kReturn, "\r", flag::kShift)));
    EXPECT_EQ(client_.text(), "ab你好");
    EXPECT_EQ(client_.markedText(), std::nullopt);
    EXPECT_FALSE(panels_.panel());
    ASSERT_TRUE(process_.commitSwap.last());
    EXPECT_EQ(process_.commitSwap.last()->lang, "zh");
    EXPECT_EQ(process_.commitSwap.last()->start, 2u);
    // Only the Chinese is known: nothing to swap to, no hint.
    EXPECT_FALSE(panels_.chip());
    EXPECT_EQ(transport_.count(), 0u);
}

// The comma first turns the waiting "nihao" into 你好 and is then appended in its full-width form.
// The straight quote becomes an opening “, while a shifted letter and é go in unchanged.
TEST_F(ControllerTest, PunctuationConvertsThePinyinFirst) {
    type("nihao");
    EXPECT_TRUE(press(typed(",")));
    EXPECT_EQ(ctl_->composition().composed, "你好，");
    EXPECT_TRUE(press(typed("\"")));
    EXPECT_TRUE(press(typed("R", flag::kShift)));
    EXPECT_TRUE(press(typed("é")));
    EXPECT_EQ(ctl_->composition().composed, "你好，“Ré");
}

TEST_F(ControllerTest, ApostrophesAndDigits) {
    EXPECT_TRUE(press(typed("n")));
    EXPECT_TRUE(press(typed("'")));
    EXPECT_TRUE(press(typed("'")));
    // The second apostrophe is consumed yet not stored, so a separator cannot be doubled.
    EXPECT_EQ(ctl_->composition().raw, "n'");
    type("i");
    // Digit 9 on a short page is ignored, 1 picks.
    EXPECT_TRUE(press(typed("9")));
    EXPECT_EQ(ctl_->composition().raw, "n'i");
    EXPECT_TRUE(press(typed("1")));
    EXPECT_EQ(ctl_->composition().raw, "");
    EXPECT_FALSE(ctl_->composition().composed.empty());
    // No pinyin and no third prediction: the digit is typed as is.
    const std::size_t predictions = ctl_->composition().predictions.size();
    // The first digit past the predictions: with two of them it is "3", which picks nothing and is
    // appended. The cap at 9 keeps it one character, and with nine predictions the step is skipped
    // because every digit from 1 to 9 would pick.
    const std::string digit = std::to_string(std::min<std::size_t>(predictions + 1, 9));
    const std::string before = ctl_->composition().composed;
    if (predictions < 9) {
        EXPECT_TRUE(press(typed(digit)));
        EXPECT_EQ(ctl_->composition().composed, before + digit);
    }
    EXPECT_TRUE(press(typed("'")));
    EXPECT_EQ(ctl_->composition().raw, "");
}

// Deleting the last letter must end the marking altogether, hence `nullopt` and not an empty
// string. Escape drops the whole composition and inserts nothing, leaving the original "ab".
TEST_F(ControllerTest, DeleteToNothingAndEscapeClearEverything) {
    type("n");
    EXPECT_TRUE(press(down(key::kDelete, "\x7f")));
    EXPECT_TRUE(ctl_->empty());
    EXPECT_EQ(client_.markedText(), std::nullopt);
    EXPECT_FALSE(panels_.panel());

    type("nihao");
    EXPECT_TRUE(press(down(key::kEscape, "\x1b")));
    EXPECT_TRUE(ctl_->empty());
    EXPECT_EQ(client_.text(), "ab");
    EXPECT_FALSE(panels_.panel());
}

// 😀 takes four bytes in UTF-8 and two UTF-16 units, so a Delete that counted either would leave a
// broken fragment behind 我.
TEST_F(ControllerTest, DeleteRemovesAWholeCharacterOfTheConvertedText) {
    type("wo");
    press(typed("😀"));
    EXPECT_EQ(ctl_->composition().composed, "我😀");
    EXPECT_TRUE(press(down(key::kDelete, "\x7f")));
    EXPECT_EQ(ctl_->composition().composed, "我");
    EXPECT_EQ(client_.markedText(), "我");
}

// The escape sequence has printable characters after its first byte and U+0085 is a control
// character of two bytes, so looking at one byte is not enough. Each round drops the key and
// commits one 你, which makes four.
TEST_F(ControllerTest, ControlCharactersNeverReachTheComposition) {
    // Keys that are no named key but still produce a control character: a forward Delete as
    // some hosts report it, a Control combination the host did not flag, an escape sequence.
    for (const char* ch : {"\x7f", "\x01", "\x1b[3~", "\xc2\x85"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(ch)));
        type("ni");
        EXPECT_TRUE(press(down(-1, ch)));
        EXPECT_TRUE(press(down(key::kReturn, "\r", flag::kShift)));
    }
    EXPECT_EQ(client_.text(), "ab你你你你");
}

TEST_F(ControllerTest, ShortcutCommitsAndStillReachesTheClient) {
    type("nihao");
    EXPECT_FALSE(press(typed("c", flag::kCommand)));
    EXPECT_EQ(client_.text(), "ab你好");
    EXPECT_FALSE(process_.commitSwap.last());
    EXPECT_FALSE(panels_.chip());
}

// Both Shift events return false, since the client needs to see the modifier change as well. The
// tap commits the letters as typed without the separator, "ni'hao" becoming "nihao". A press held
// for 300 ms counts as a tap, one of 600 ms does not.
TEST_F(ControllerTest, ShiftTapWhileComposingCommitsTheLettersAndSwitchesToLatin) {
    type("ni");
    press(typed("'"));
    type("hao");
    EXPECT_FALSE(press(flagsChanged(key::kShiftLeft, flag::kShift)));
    loop_.advance(300ms);
    EXPECT_FALSE(press(flagsChanged(key::kShiftLeft, 0)));
    EXPECT_TRUE(process_.latin);
    EXPECT_EQ(client_.text(), "abnihao");
    EXPECT_EQ(panels_.chip(), "英");

    // Latin mode: keys pass, letters get the reminder.
    EXPECT_FALSE(press(typed("x")));
    EXPECT_EQ(panels_.chip(), "英 · 按 ⇧ 回中文");

    // A slow press does not switch back.
    press(flagsChanged(key::kShiftRight, flag::kShift));
    loop_.advance(600ms);
    press(flagsChanged(key::kShiftRight, 0));
    EXPECT_TRUE(process_.latin);
}

TEST_F(ControllerTest, ChipStaysItsOwnTime) {
    ctl_->toggleLatin(&client_);
    loop_.advance(999ms);
    EXPECT_EQ(panels_.chip(), "英");
    loop_.advance(1ms);
    EXPECT_FALSE(panels_.chip());

    ctl_->toggleLatin(&client_);
    loop_.advance(900ms);
    ctl_->toggleLatin(&client_);
    EXPECT_FALSE(press(typed("a")));
    loop_.advance(3999ms);
    EXPECT_EQ(panels_.chip(), "英 · 按 ⇧ 回中文");
    loop_.advance(1ms);
    EXPECT_FALSE(panels_.chip());
}

// Even Caps Lock beside Option disqualifies the key. While composing, the same event converts "ni"
// and appends its character, giving 你®.
TEST_F(ControllerTest, OptionRIsTheReplyKeyOnlyAlone) {
    EXPECT_FALSE(press(down(key::kR, "®", flag::kOption | flag::kCapsLock)));
    EXPECT_FALSE(press(down(key::kR, "‰", flag::kOption | flag::kShift)));
    EXPECT_TRUE(press(down(key::kR, "®", flag::kOption)));
    // With a composition it is an ordinary character.
    type("ni");
    EXPECT_TRUE(press(down(key::kR, "®", flag::kOption)));
    EXPECT_EQ(ctl_->composition().composed, "你®");
}

TEST_F(ControllerTest, TabCyclesTheTargetAndGraveTheTone) {
    // Activation tells the controller the application's id, under which the target is stored:
    // "target.org.app".
    ctl_->activateServer(&client_);
    type("ni");
    EXPECT_TRUE(press(down(key::kTab, "\t")));
    EXPECT_EQ(ctl_->target(), "en");
    EXPECT_EQ(panels_.panel()->target, "en");
    EXPECT_EQ(readString(prefs_, "target.org.app"), "en");
    EXPECT_TRUE(press(down(key::kTab, "\t", flag::kShift)));
    EXPECT_EQ(ctl_->target(), "ru");
    // The cycle wraps: en follows ru, and zh comes just before it, so going back from ru lands on
    // zh.
    EXPECT_TRUE(press(down(key::kTab, "\t", flag::kShift)));
    EXPECT_EQ(ctl_->target(), "zh");
    // Target zh and no translation: the Chinese, pending.
    EXPECT_EQ(panels_.panel()->text, "你");
    EXPECT_TRUE(panels_.panel()->pending);

    EXPECT_TRUE(press(down(key::kGrave, "`")));
    EXPECT_EQ(ctl_->tone(), "formal");
    EXPECT_EQ(panels_.panel()->tone, "正式");
    press(down(key::kGrave, "`"));
    EXPECT_EQ(panels_.panel()->tone, "口语");
    // Round to the default: named while the user cycles, so the cycle reads as one.
    press(down(key::kGrave, "`"));
    EXPECT_EQ(panels_.panel()->tone, "商务");
    // A new composition in the default register shows no label.
    press(down(key::kEscape, "\x1b"));
    type("ni");
    EXPECT_EQ(panels_.panel()->tone, "");
}

TEST_F(ControllerTest, EngineNotLoadedShowsLettersThenCandidatesWithoutAKey) {
    engine::PinyinEngine unloaded;
    // A process of its own, because the fixture's engine already has a dictionary. It shares
    // `loop_`, so advancing the fixture's time also runs this controller's timers.
    ImeProcess process{unloaded, loop_, prefs_, panels_, pasteboard_, transport_};
    auto ctl = std::make_shared<TavrinInputController>(process, &client_);
    ctl->handle(typed("n"), &client_);
    ctl->handle(typed("i"), &client_);
    EXPECT_EQ(client_.markedText(), "ni");
    EXPECT_FALSE(panels_.panel());
    loop_.advance(1s);
    EXPECT_FALSE(panels_.panel());

    const std::string path = home_.root() + "/late.dict";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // `load` reads it.
    std::ofstream(path) << "ni\t你\t100\n";
    unloaded.load(path);
    // One `kEngineWait` is enough for the waiting controller to notice the loaded engine and show
    // candidates for the letters already typed.
    loop_.advance(200ms);
    ASSERT_TRUE(panels_.panel());
    EXPECT_EQ(panels_.panel()->cands.at(0), "你");

    // A controller that is gone leaves no timer to run.
    ctl->handle(typed("i"), &client_);
    ctl.reset();
    loop_.advance(1s);
}

TEST_F(ControllerTest, DeactivationCommitsAndForgets) {
    type("ni");
    ctl_->deactivateServer(&client_);
    EXPECT_EQ(client_.text(), "ab你");
    EXPECT_FALSE(panels_.panel());
    EXPECT_FALSE(panels_.chip());
    EXPECT_FALSE(process_.commitSwap.last());
    // Counts picked so far go to the disk as another input method takes over, without the
    // switch waiting for the write.
    EXPECT_EQ(prefs_.writesSoon(), 1);
    EXPECT_EQ(prefs_.flushes(), 0);

    ctl_->commitComposition(&client_);
    EXPECT_EQ(client_.inserted().size(), 1u);
}

// An empty rectangle from the client counts as no caret, and so does having no client at all. The
// pointer at (300, 400) then gives a caret 1 by 18 in size, placed 2 lower at y 402.
TEST_F(ControllerTest, CaretFallsBackBelowThePointer) {
    panels_.setPointer({300, 400});
    client_.setCaretRect({});
    EXPECT_EQ(ctl_->caretRect(&client_), (panel::Rect{300, 402, 1, 18}));
    TavrinInputController orphan(process_, nullptr);
    EXPECT_EQ(orphan.caretRect(nullptr), (panel::Rect{300, 402, 1, 18}));
}

TEST_F(ControllerTest, ActivationLogsTheClientId) {
    fs::create_directories(home_.supportFolder());
    ctl_->activateServer(&client_);
    MemoryTextClient anonymous;
    ctl_->activateServer(&anonymous);
    std::ifstream in(home_.supportFolder() + "/ime.log");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // Only the end of the line is compared, as what precedes it varies between runs. A client
    // without an id is logged as "?", while `appId()` stays empty.
    EXPECT_TRUE(first.ends_with("Z activate org.app")) << first;
    EXPECT_TRUE(second.ends_with("Z activate ?")) << second;
    EXPECT_EQ(ctl_->appId(), "");
}

// ---- the language swap ----

// The swap's own cases are CommitSwap's; these are its wiring to Tab and the chip.
class SwapTest : public ControllerTest {
protected:
    void remember(std::size_t start) {
        process_.commitSwap.remember(
            {{{"zh", "你好"}, {"ru", "Привет"}, {"en", "Hello"}}, "zh", loop_.now(), start},
            nullptr);
    }
};

TEST_F(SwapTest, TabSwapsForwardAndShiftTabBack) {
    MemoryTextClient client("org.app", "0123456789你好");
    remember(10);
    EXPECT_TRUE(ctl_->handle(down(key::kTab, "\t"), &client));
    EXPECT_EQ(client.text(), "0123456789Привет");
    EXPECT_EQ(process_.commitSwap.last()->lang, "ru");
    EXPECT_EQ(panels_.chip(), "⇥ 换成English");

    EXPECT_TRUE(ctl_->handle(down(key::kTab, "\t", flag::kShift), &client));
    EXPECT_EQ(client.text(), "0123456789你好");
    EXPECT_EQ(panels_.chip(), "⇥ 换成俄语");
}

TEST_F(SwapTest, FailureExplainsAndForgetsSoTheNextTabPasses) {
    MemoryTextClient client("org.app", "something else");
    remember(3);
    EXPECT_TRUE(ctl_->handle(down(key::kTab, "\t"), &client));
    EXPECT_EQ(client.text(), "something else");
    EXPECT_EQ(panels_.chip(), "这里换不了，可按 Ctrl+Z 撤销后重打");
    EXPECT_FALSE(process_.commitSwap.last());
    EXPECT_FALSE(ctl_->handle(down(key::kTab, "\t"), &client));
}

TEST_F(SwapTest, AnyOtherKeyForgetsTheCommit) {
    MemoryTextClient client("org.app", "你好");
    remember(0);
    EXPECT_TRUE(ctl_->handle(typed("n"), &client));
    EXPECT_FALSE(process_.commitSwap.last());
    EXPECT_FALSE(panels_.chip());
}

// ---- pages and learning ----

class PagingTest : public ControllerTest {
protected:
    PagingTest() {
        std::string dict;
        for (int i = 0; i < 20; ++i) {
            dict += "shi\t" +
                    std::string(i == 0   ? "是"
                                : i == 1 ? "十"
                                         : "石") +
                    std::to_string(i) + "\t" + std::to_string(1000 - i) + "\n";
        }
        // Labels of 18 and 19 characters.
        dict += "shi\t一二三四五六七八九十一二三四五六七八\t5\n";
        dict += "shi\t一二三四五六七八九十一二三四五六七八九\t4\n";
        loadInto(dict);
    }

    void loadInto(const std::string& dict) {
        const std::string path = home_.root() + "/shi.dict";
        std::ofstream(path) << dict;
        paged_.load(path);
    }

    // The order of these members matters: the process refers to the engine and the controller to
    // the process, so each is built after what it uses and destroyed before it. The constructor
    // body loads the dictionary once all three exist.
    engine::PinyinEngine paged_;
    ImeProcess pagedProcess_{paged_, loop_, prefs_, panels_, pasteboard_, transport_};
    std::shared_ptr<TavrinInputController> pc_ =
        std::make_shared<TavrinInputController>(pagedProcess_, &client_);

    void key(const KeyEvent& e) { pc_->handle(e, &client_); }
};

// 22 candidates make pages of 9, 9 and 4. Up on the first page and "=" on the last leave the page
// where it is.
TEST_F(PagingTest, PagesStopAtBothEndsAndLongLabelsAreCut) {
    key(typed("s"));
    key(typed("h"));
    key(typed("i"));
    const std::size_t n = pc_->composition().cands.size();
    ASSERT_EQ(n, 22u);
    EXPECT_EQ(panels_.panel()->page, "1/3");
    EXPECT_EQ(panels_.panel()->cands.size(), 9u);
    key(down(key::kUp, ""));
    EXPECT_EQ(panels_.panel()->page, "1/3");
    key(down(key::kPageDown, ""));
    key(typed("]"));
    EXPECT_EQ(panels_.panel()->page, "3/3");
    EXPECT_EQ(panels_.panel()->cands.size(), 4u);
    key(typed("="));
    EXPECT_EQ(panels_.panel()->page, "3/3");

    const auto& page = panels_.panel()->cands;
    EXPECT_NE(std::find(page.begin(), page.end(), "一二三四五六七八九十一二三四五六七八"),
              page.end());
    // The label of 19 characters keeps its first 17 and gains an ellipsis, 18 in all, while the
    // one of exactly 18 is shown whole.
    EXPECT_NE(std::find(page.begin(), page.end(), "一二三四五六七八九十一二三四五六七…"),
              page.end());

    // Space on page 3 picks that page's first candidate.
    const std::string first = page.at(0);
    key(down(key::kSpace, " "));
    EXPECT_EQ(pc_->composition().composed, first);
}

// The digit 2 picks the second candidate of the page. Only that word gets an entry, with a count
// of 1; the others merely shown are not counted.
TEST_F(PagingTest, APickOfAWordIsCounted) {
    // Pruning past the limit and stored values that are not counts: learned_words_test.
    key(typed("s"));
    key(typed("h"));
    key(typed("i"));
    key(typed("2"));
    const auto counts = readCounts(prefs_, "learned");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.begin()->second, 1);
}

} // namespace
} // namespace tavrin::ime
