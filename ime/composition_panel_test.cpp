/*
 * Feeds hand-built inputs to compositionPanel and compares the resulting model as one line of
 * text. numbered supplies labels that carry their own index, and seen flattens the model so that a
 * failure shows everything at once. No engine or controller takes part, so the translation's flags
 * can be combined freely.
 */
#include "ime/composition_panel.h"

#include <gtest/gtest.h>

namespace tavrin::ime {
namespace {

std::vector<std::string> numbered(int count) {
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) {
        // The index in the label reveals a wrong page offset: page 1 has to begin with c9.
        labels.push_back("c" + std::to_string(i));
    }
    return labels;
}

// One line of what a person sees: the candidates, then the flags that are set.
std::string seen(const panel::PanelModel& m) {
    std::string out;
    for (const auto& c : m.cands) {
        out += (out.empty() ? "" : " ") + c;
    }
    // Target and text are printed even when empty, so a missing translation reads as text ''. The
    // other parts appear only when set, so an unexpected flag breaks the comparison.
    const std::pair<bool, std::string> parts[] = {
        {!m.page.empty(), "page " + m.page},
        {m.predict, "predict"},
        {true, "→" + m.target},
        {!m.tone.empty(), "tone " + m.tone},
        {true, "text '" + m.text + "'"},
        {m.pending, "pending"},
        {m.isError, "error"},
    };
    for (const auto& [shown, text] : parts) {
        if (shown) {
            out += " | " + text;
        }
    }
    return out;
}

struct PanelCase {
    const char* name;
    std::string raw;
    int page;
    std::vector<std::string> labels;
    TranslationLine line;
    std::string target;
    std::string tone;
    bool toneCycled;
    std::string want;
};

TEST(CompositionPanel, PagesPredictionsRegisterAndTheTranslationLine) {
    // Nineteen characters, one more than a label may have; eighteen would pass uncut.
    const std::string longLabel = "一二三四五六七八九十一二三四五六七八九";
    // All defaults: no text has arrived, so a foreign target shows it as pending.
    const TranslationLine none;
    const TranslationLine russian{"", false, "Ты", true, true};
    // Page numbers count from 0 here but from 1 in the counter, so page 1 of 20 labels covers c9
    // to c17 and reads 2/3. For a foreign target, pending follows the text and done; for zh it
    // follows current alone, which is why a done result of another composition is still pending. A
    // status leaves pending unset.
    const PanelCase kCases[] = {
        {"the second of three pages", "ni", 1, numbered(20), russian, "ru", "biz", false,
         "c9 c10 c11 c12 c13 c14 c15 c16 c17 | page 2/3 | →ru | text 'Ты'"},
        {"the last page is short", "ni", 2, numbered(20), none, "ru", "biz", false,
         "c18 c19 | page 3/3 | →ru | text '' | pending"},
        {"one page has no counter", "ni", 0, numbered(9), none, "ru", "biz", false,
         "c0 c1 c2 c3 c4 c5 c6 c7 c8 | →ru | text '' | pending"},
        {"a long label is cut to 17 and an ellipsis",
         "ni",
         0,
         {longLabel},
         none,
         "ru",
         "biz",
         false,
         "一二三四五六七八九十一二三四五六七… | →ru | text '' | pending"},
        {"all converted: the predictions",
         "",
         0,
         {},
         none,
         "ru",
         "biz",
         false,
         "吗 呢 | predict | →ru | text '' | pending"},
        {"a translation still streaming is pending",
         "ni",
         0,
         {"你"},
         {"", false, "Hi", false, true},
         "en",
         "biz",
         false,
         "你 | →en | text 'Hi' | pending"},
        {"a status replaces the text, even for Chinese",
         "ni",
         0,
         {"你"},
         {"连不上翻译", true, "Ты", true, true},
         "zh",
         "biz",
         false,
         "你 | →zh | text '连不上翻译' | error"},
        {"target Chinese shows what Shift+Return commits",
         "ni",
         0,
         {"你"},
         {"", false, "", true, true},
         "zh",
         "biz",
         false,
         "你 | →zh | text '你好'"},
        {"... pending while the result is another composition's",
         "ni",
         0,
         {"你"},
         {"", false, "", true, false},
         "zh",
         "biz",
         false,
         "你 | →zh | text '你好' | pending"},
        {"another register is named",
         "ni",
         0,
         {"你"},
         russian,
         "ru",
         "casual",
         false,
         "你 | →ru | tone 口语 | text 'Ты'"},
        {"the default register is named once cycled to",
         "ni",
         0,
         {"你"},
         russian,
         "ru",
         "biz",
         true,
         "你 | →ru | tone 商务 | text 'Ты'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Composition comp;
        // Converted text is present in each row, so raw alone decides between candidates and
        // predictions.
        comp.composed = "你";
        comp.raw = c.raw;
        comp.page = c.page;
        comp.toneCycled = c.toneCycled;
        // Set in each row too, which shows that predictions stay hidden while pinyin remains.
        comp.predictions = {"吗", "呢"};
        // PanelInputs holds references to the composition and the labels, so both must outlive
        // this call.
        const panel::PanelModel got =
            compositionPanel({comp, c.labels, c.line, c.target, c.tone, "你好", {}});
        EXPECT_EQ(seen(got), c.want);
        // seen leaves these two out, and compositionPanel does not set them, so the checks pin the
        // model's defaults.
        EXPECT_EQ(got.highlight, 0);
        EXPECT_FALSE(got.vertical);
    }
}

} // namespace
} // namespace tavrin::ime
