#include "ocr/merge.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "ocr/testing/fake_recognizer.h"

namespace tavrin::ocr {
namespace {

using Lines = std::vector<RecognizedLine>;

const LanguagePass kZh = kChinesePass;
const LanguagePass kRu = kRussianPass;

// Two rows of a page: a Chinese line above a Russian one, as the two passes box them (the
// Russian pass a little wider).
const Box kTop{0.1, 0.7, 0.6, 0.1};
const Box kTopRu{0.09, 0.69, 0.63, 0.12};
const Box kBottom{0.1, 0.4, 0.8, 0.1};
// Lower by 0.01 as well as wider: it covers 0.8 × 0.09 of kBottom's 0.8 × 0.1, an overlap of 0.9.
// The union is 0.84 wide and 0.11 high and equals neither box, so a line that grew can be told
// from one that kept its box.
const Box kBottomRu{0.08, 0.39, 0.84, 0.1};

TEST(Overlap, IntersectionOverTheSmallerArea) {
    const struct {
        Box a;
        Box b;
        double want;
    } kCases[] = {
        {{0, 0, 1, 1}, {2, 2, 1, 1}, 0},           // apart
        {{0, 0, 1, 1}, {1, 0, 1, 1}, 0},           // sharing an edge
        {{0, 0, 1, 1}, {0.25, 0.25, 0.5, 0.5}, 1}, // one inside the other
        {{0, 0, 1, 1}, {0.5, 0, 1, 1}, 0.5},       // half of each
        {{0, 0, 0.625, 1}, {0.4375, 0, 0.625, 1}, 0.3},
        {{0, 0, 1e-4, 1e-4}, {0, 0, 1e-4, 1e-4}, 0.01}, // tiny boxes: the area floor
    };

    for (const auto& c : kCases) {
        EXPECT_DOUBLE_EQ(overlap(c.a, c.b), c.want);
        EXPECT_DOUBLE_EQ(overlap(c.b, c.a), c.want);
    }
}

TEST(Unite, SmallestBoxHoldingBoth) {
    EXPECT_EQ(unite({0.5, 0.25, 0.25, 0.5}, {0, 0.5, 0.25, 0.125}), (Box{0, 0.25, 0.75, 0.5}));
}

// Heights grow upwards, so the larger centre is read first. The centres in row 2 are 0.555 and
// 0.55; their distance of 0.005 is within the tolerance of 0.01, so the left edge decides although
// the right-hand line is higher.
TEST(LineOrder, TopToBottomThenLeftToRight) {
    const Lines in = {
        {{0.5, 0.100, 0.1, 0.1}, "row 3, right"},
        {{0.6, 0.505, 0.1, 0.1}, "row 2, right, a bit higher"},
        {{0.1, 0.500, 0.1, 0.1}, "row 2, left"},
        {{0.1, 0.100, 0.1, 0.1}, "row 3, left"},
        {{0.9, 0.800, 0.1, 0.1}, "row 1"},
        {{0.1, 0.100, 0.1, 0.1}, "row 3, left again"}, // equal: stays after its twin
    };
    Lines lines = in;
    sortLines(lines);
    EXPECT_EQ(joinTexts(lines), "row 1\nrow 2, left\nrow 2, right, a bit higher\nrow 3, left\n"
                                "row 3, left again\nrow 3, right");
    // Centres 0.02 apart are two rows, whatever the left edges.
    EXPECT_TRUE(comesBefore({{0.9, 0.52, 0.1, 0.1}, ""}, {{0.1, 0.5, 0.1, 0.1}, ""}));
    EXPECT_FALSE(comesBefore({{0.1, 0.5, 0.1, 0.1}, ""}, {{0.9, 0.52, 0.1, 0.1}, ""}));
}

// With a single pass mergeLater never runs, so the Cyrillic А and В of the model number stay. The
// input lists the lower line first to make the sort visible.
TEST(MergePasses, FirstPassAloneIsTakenAsItIsAndSorted) {
    const Lines zh = {{kBottom, "Mogenb AB-12"}, {kTop, "今天 \u0410\u0412-12"}};
    EXPECT_EQ(mergePasses({kZh}, {zh}), (Lines{zh[1], zh[0]}));
    EXPECT_EQ(mergePasses({}, {}), Lines{});
    EXPECT_EQ(mergePasses({kZh, kRu}, {{}, {}}), Lines{});
}

// The top Russian reading has Cyrillic, but its partner reads as Chinese: text and box stay, and
// the reading is used up, so it is not appended either. The bottom line is in neither script and
// takes the reading, the union box and the repaired model number.
TEST(MergePasses, ChineseAboveRussianWithModelNumber) {
    const Lines zh = {{kTop, "今天的会议改到下午三点"}, {kBottom, "Mogenb AB-12 roTOBa"}};
    const Lines ru = {{kTopRu, "УХУ FSR"}, {kBottomRu, "Модель \u0410\u0412-12 готова"}};
    const Lines want = {{kTop, "今天的会议改到下午三点"},
                        {unite(kBottom, kBottomRu), "Модель AB-12 готова"}};
    EXPECT_EQ(mergePasses({kZh, kRu}, {zh, ru}), want);
}

// A reading replaces the text when it is in the later script, the old text is in neither script,
// and at least four characters remain after trimming. "ДА " counts 2 and "ДАД" with two
// ideographic spaces 3, while "\tДАДА " counts 4 and is stored with its blanks. The box follows a
// weaker rule: it grows unless the old text is in the first pass's script.
TEST(MergePasses, ReplacementRules) {
    const struct {
        const char* name;
        std::string old;
        std::string reading;
        RecognizedLine want; // what becomes of the earlier line
    } kCases[] = {
        {"Latin look-alikes become the Cyrillic word",
         "CTAPT",
         "\u0421\u0422\u0410\u0420\u0422",
         {unite(kBottom, kBottomRu), "\u0421\u0422\u0410\u0420\u0422"}},
        {"a model number comes back in Latin letters",
         "AB-12",
         "\u0410\u0412-12",
         {unite(kBottom, kBottomRu), "AB-12"}},
        {"a short reading leaves the text, the box still grows",
         "LA",
         "ДА ",
         {unite(kBottom, kBottomRu), "LA"}},
        {"four characters after trimming are enough",
         "LALA",
         "\tДАДА ",
         {unite(kBottom, kBottomRu), "\tДАДА "}},
        {"ideographic spaces are trimmed as well",
         "LALA",
         "ДАД\u3000\u3000",
         {unite(kBottom, kBottomRu), "LALA"}},
        {"a line with Chinese keeps its text and its box",
         "今天 ok",
         "УХУ FSR",
         {kBottom, "今天 ok"}},
        {"a line already in the later script stays",
         "M\u043E\u0434ель",
         "Модель",
         {unite(kBottom, kBottomRu), "M\u043E\u0434ель"}},
        {"a reading outside the later script does not replace",
         "Hello",
         "Hallo",
         {unite(kBottom, kBottomRu), "Hello"}},
        {"a foreign line with a character taken for Han takes the reading",
         "门pweeT",
         "Привет",
         {unite(kBottom, kBottomRu), "Привет"}},
        {"a Latin line keeps its letters against stray look-alikes",
         "The package ships on or before Monday",
         "The package ships оп ог before Monday",
         {unite(kBottom, kBottomRu), "The package ships on or before Monday"}},
    };

    // In the last case two short Cyrillic words, оп and ог, stand against five Latin ones, so the
    // reading counts as Latin. "СТАРТ" in the first case has five letters, over the limit of four,
    // and so does replace.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Lines merged =
            mergePasses({kZh, kRu}, {{{kBottom, c.old}}, {{kBottomRu, c.reading}}});
        EXPECT_EQ(merged, Lines{c.want}); // a partner is never appended as a line of its own
    }
}

TEST(MergePasses, OverlapOfExactlyTheThresholdIsNoMatch) {
    const Box earlier{0, 0, 0.625, 1};
    const Box later{0.4375, 0, 0.625, 1};
    // Exact equality matters here: a quotient even one bit above the threshold would be a match,
    // and the test would no longer probe the boundary.
    ASSERT_EQ(overlap(earlier, later), kMatchThreshold);
    const Lines merged = mergePasses({kZh, kRu}, {{{earlier, "CTAPT"}}, {{later, "СТАРТ"}}});
    EXPECT_EQ(merged, (Lines{{earlier, "CTAPT"}, {later, "СТАРТ"}}));
}

TEST(MergePasses, TwoLinesCannotTakeOnePartner) {
    // Both earlier lines overlap the first Russian line most; the first of them gets it, the
    // second falls back to its next best partner.
    const Box wide{0.1, 0.5, 0.8, 0.1};
    const Box left{0.1, 0.5, 0.38, 0.1};
    const Box right{0.52, 0.5, 0.38, 0.1};
    const Box rightRu{0.5, 0.5, 0.4, 0.1};
    const Lines zh = {{left, "Ilpnbet"}, {right, "Mnp 2024"}};
    const Lines ru = {{wide, "Привет, мир"}, {rightRu, "Мир 2024"}};
    // Partners are handed out in list order: `left` meets only `wide` and takes it, while `right`
    // lies inside both Russian boxes and gets the one still unused.
    const Lines merged = mergePasses({kZh, kRu}, {zh, ru});
    EXPECT_EQ(merged,
              (Lines{{unite(left, wide), "Привет, мир"}, {unite(right, rightRu), "Мир 2024"}}));
}

TEST(MergePasses, UnmatchedLinesOfTheLaterScriptAreAdded) {
    const Box alone{0.1, 0.1, 0.5, 0.1};
    const Box alsoAlone{0.1, 0.25, 0.5, 0.1};
    const Lines zh = {{kTop, "今天"}};
    // The first reading is added with its model number repaired, "12345" is dropped for having no
    // Cyrillic, and "ФФ" is used up as the partner of the Chinese line.
    const Lines ru = {{alone, "Серия \u0421\u0415-7"}, {alsoAlone, "12345"}, {kTopRu, "ФФ"}};
    EXPECT_EQ(mergePasses({kZh, kRu}, {zh, ru}), (Lines{{kTop, "今天"}, {alone, "Серия CE-7"}}));
}

TEST(MergePasses, EachLaterPassBringsItsOwnScript) {
    const Lines zh = {{kTop, "今天"}, {kBottom, "?? ???"}};
    const Lines ru = {{kTopRu, "Да"}, {kBottomRu, "?? ???"}};
    const Lines ko = {{kBottom, "안녕하세요"}};
    const Lines merged = mergePasses({kZh, kRu, {"ko-KR"}}, {zh, ru, ko});
    EXPECT_EQ(merged, (Lines{{kTop, "今天"}, {unite(kBottom, kBottomRu), "안녕하세요"}}));
}

// Model-number repair is applied to later readings, not to the first pass's text. The old line is
// in the first script, here Cyrillic, so its box stays as well.
TEST(MergePasses, FirstPassTextsAreNeverRepaired) {
    const Lines ru = {{kBottom, "\u0410\u0412-12"}};
    EXPECT_EQ(mergePasses({kRu, kZh}, {ru, {{kBottomRu, "中文"}}}), ru);
}

// The second Chinese-pass line already holds Cyrillic letters, which would make the tool's merge
// keep its text; the agent's merge replaces it.
TEST(MergeAgentPasses, KeepsChineseBoxesAndAlwaysTakesCyrillicReadings) {
    const Lines zh = {
        {kTop, "今天的会议"}, {kBottom, "M\u043E\u0434ель AB-12"}, {{0.1, 0.2, 0.5, 0.1}, "LA"}};
    const Lines ru = {{kTopRu, "УХУ"},
                      {kBottomRu, "Модель \u0410\u0412-12"},
                      {{0.1, 0.19, 0.5, 0.12}, "ДА"},
                      {{0.1, 0.05, 0.5, 0.1}, "Итого \u0420-1"}};
    const Lines merged = mergeAgentPasses(zh, ru);
    // The old text is not tested for Cyrillic, boxes never change, and a short reading does
    // not grow anything.
    EXPECT_EQ(merged, (Lines{{kTop, "今天的会议"},
                             {kBottom, "Модель AB-12"},
                             {{0.1, 0.2, 0.5, 0.1}, "LA"},
                             {{0.1, 0.05, 0.5, 0.1}, "Итого P-1"}}));
    EXPECT_EQ(joinTexts(merged), "今天的会议\nМодель AB-12\nLA\nИтого P-1");
    EXPECT_EQ(joinTexts(mergeAgentPasses({}, {})), "");
}

// Model numbers are repaired before the words are counted. Unrepaired, "НК$88 per person" has one
// short Cyrillic word against two Latin ones and would be rejected; repaired, it has no Cyrillic
// word left and is accepted.
TEST(MergeAgentPasses, RussianReadingsOfLatinLinesKeepTheLatin) {
    const struct {
        std::string chinese;
        std::string russian;
        std::string want;
    } kCases[] = {
        {"ships on Friday", "ships оп Friday", "ships on Friday"},
        {"Meet me at 10:30 on Tuesday", "Meet те at 10:30 оп Tuesday",
         "Meet me at 10:30 on Tuesday"},
        {"HK588 per person", "\u041D\u041A$88 per person", "HK$88 per person"}, // НК$88 is HK$88
        {"CTAPT", "СТАРТ", "СТАРТ"},
        {"3gpaBcTByiTe", "Здравствуйте", "Здравствуйте"},
        {"3aka3 iPhone 15 Pro nocTaBneH", "Заказ iPhone 15 Pro доставлен",
         "Заказ iPhone 15 Pro доставлен"},
        {"Mogenb XP-500 B Hanuuun", "Модель \u0425\u0420-500 в наличии", "Модель XP-500 в наличии"},
        // A Russian line the Chinese pass read with a stray character or two taken for Han.
        {"3ppaBcTByiTe, Korna 有 上ocTaBKa?", "Здравствуйте, когда будет доставка?",
         "Здравствуйте, когда будет доставка?"},
        {"门pweeT", "Привет", "Привет"},
        // Chinese with English words in it is still Chinese.
        {"我用 iPhone 15 Pro Max 下单", "Ж iPhone 15 Рго Мах Т", "我用 iPhone 15 Pro Max 下单"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.russian);
        EXPECT_EQ(mergeAgentPasses({{kBottom, c.chinese}}, {{kBottomRu, c.russian}}),
                  (Lines{{kBottom, c.want}}));
    }
    // Nor is such a reading added when the Chinese pass found no line there.
    EXPECT_EQ(mergeAgentPasses({}, {{kBottomRu, "ships оп Friday"}}), Lines{});
}

// The Russian price reading has no Cyrillic and replaces nothing, so the dollar sign comes from
// the mending after the merge. The colon after "Price" stays ASCII, unlike the marks in the
// Chinese line.
TEST(MergeAgentPasses, MendsPunctuationAndCurrencySignsOfEveryLine) {
    const Lines zh = {{kTop, "您好, 请问这个产品还有货吗 ?"}, {kBottom, "Price: NTS1,280"}};
    const Lines ru = {{kTopRu, "ВИ, ЖЖ?"}, {kBottomRu, "Price: NTS$1,280"}};
    const Lines want = {{kTop, "您好，请问这个产品还有货吗？"}, {kBottom, "Price: NT$1,280"}};
    EXPECT_EQ(mergeAgentPasses(zh, ru), want);
}

TEST(MergePasses, MendsPunctuationAndCurrencySignsOfEveryLine) {
    const Lines zh = {{kTop, "售价: NTS$1,280"}, {kBottom, "Hello, NTS 5"}};
    const Lines want = {{kTop, "售价：NT$1,280"}, {kBottom, "Hello, NT$ 5"}};
    EXPECT_EQ(mergePasses({kZh}, {zh}), want);
    EXPECT_EQ(mergePasses({kZh, kRu}, {zh, {}}), want);
}

class ThrowingRecognizer final : public Recognizer {
public:
    std::vector<RecognizedLine> recognize(const Bitmap&, const LanguagePass& pass) override {
        if (!pass.empty() && pass.front() == "boom") {
            throw std::runtime_error("recogniser failure");
        }
        return {{kTop, "ok"}};
    }
};

TEST(RecognizePasses, ResultsComeInPassOrderWhateverTheParallelism) {
    testing::FakeRecognizer fake({{"zh-Hans", {{kTop, "中"}}}, {"ru-RU", {{kBottom, "Да"}}}});
    const std::vector<LanguagePass> passes = {kZh, kRu, {}, kZh};
    const std::vector<Lines> want = {{{kTop, "中"}}, {{kBottom, "Да"}}, {}, {{kTop, "中"}}};
    // 0 counts as 1 and runs on the calling thread; 8 is capped at the four passes.
    for (unsigned parallelism : {0u, 1u, 2u, 8u}) {
        SCOPED_TRACE(parallelism);
        EXPECT_EQ(recognizePasses(fake, Bitmap{}, passes, parallelism), want);
    }
    // Four passes at four settings make 16 calls: the repeated and the empty pass are run too.
    EXPECT_EQ(fake.calls().size(), 16u);

    ThrowingRecognizer throwing;
    // The exception has to be caught inside the worker, since one that leaves a thread's function
    // ends the process. The failed pass keeps its empty slot, so the other result stays at its own
    // index.
    EXPECT_EQ(recognizePasses(throwing, Bitmap{}, {{"boom"}, kZh}, 2),
              (std::vector<Lines>{{}, {{kTop, "ok"}}}));
}

} // namespace
} // namespace tavrin::ocr
