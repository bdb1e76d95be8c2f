// What the desktop side decides without a display: hotkey arguments for kovit and the language
// of a customer's text.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "agent/x11/mac_keys.h"
#include "companion/hotkey_spec.h"
#include "companion/source_language.h"

namespace tavrin::companion {
namespace {

TEST(HotkeySpec, CombinationsAsPeopleWriteThemBecomeKovitArguments) {
    struct Case {
        const char* combination;
        const char* argument; // empty: refused
    };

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
        EXPECT_EQ(spec.problem.empty(), !spec.argument.empty()) << spec.problem;
    }
    for (const char* name : {"", "a:b", "a\nb"}) {
        EXPECT_FALSE(hotkeySpecFor(name, "Ctrl+Alt+E").problem.empty()) << name;
    }
}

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
        const HotkeySpec spec = hotkeySpecFor("x", std::string("Ctrl+") + name);
        ASSERT_TRUE(spec.problem.empty()) << name << ": " << spec.problem;
        const std::string code = spec.argument.substr(2, spec.argument.rfind(':') - 2);
        EXPECT_EQ(agent::x11::keysymForMacKey(static_cast<std::uint32_t>(std::stoul(code))), keysym)
            << name;
    }
    // Control and Mod1 (Alt) in X's modifier bits.
    EXPECT_EQ(agent::x11::carbonToX(6144), (1u << 2) | (1u << 3));
}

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

} // namespace
} // namespace tavrin::companion
