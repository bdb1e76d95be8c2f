#include "ocr/lirsa_cli.h"

#include <gtest/gtest.h>

#include "ocr/merge.h"
#include "ocr/testing/fake_recognizer.h"

namespace tavrin::ocr {
namespace {

using testing::FakeRecognizer;

TEST(PassesFrom, OnePassPerArgumentSplitAtCommas) {
    const struct {
        std::vector<std::string> args;
        std::vector<LanguagePass> want;
    } kCases[] = {
        {{}, {kChinesePass, kRussianPass}},
        {{"ja-JP"}, {{"ja-JP"}}},
        {{"zh-Hant,en-US", "ru"}, {{"zh-Hant", "en-US"}, {"ru"}}},
        {{","}, {{}}},
        {{""}, {{}}},
        {{",,uk-UA,,en-US,"}, {{"uk-UA", "en-US"}}},
    };

    for (const auto& c : kCases) {
        EXPECT_EQ(passesFrom(c.args), c.want);
    }
}

// The first box has x 0.25 * 999 = 249.75, cut to 249, and width 499.5, cut to 499. The second has
// y (1 - 0.1) * 5 = 4.5, cut to 4, and height 0.5, cut to 0, so a thin line may have no height.
TEST(DocumentJson, BoxesInPixelsFromTheTopLeft) {
    const std::vector<RecognizedLine> lines = {
        {{0.25, 0.8, 0.5, 0.2}, "top"}, // touches the top edge
        {{0.0, 0.0, 0.5, 0.1}, "half of 999"},
    };
    EXPECT_EQ(documentJson(lines, 999, 5), R"({"w":999,"h":5,"lines":[)"
                                           R"({"x":249,"y":0,"w":499,"h":1,"text":"top"},)"
                                           R"({"x":0,"y":4,"w":499,"h":0,"text":"half of 999"}]})");
    EXPECT_EQ(documentJson({}, 640, 480), R"({"w":640,"h":480,"lines":[]})");
}

TEST(DocumentJson, PixelBoxesComeBackWhole) {
    // Left 15, top 1, right 19, bottom 5 of a 22 x 5 image, normalised the way the recogniser
    // does it; plain truncation would give x 14 and y 0.
    const Box box{15.0 / 22, (5.0 - 5) / 5, (19.0 - 15) / 22, (5.0 - 1) / 5};
    // The y is (1 - 0.8) * 5, which in doubles falls just below 1.
    EXPECT_EQ(documentJson({{box, "t"}}, 22, 5),
              R"({"w":22,"h":5,"lines":[{"x":15,"y":1,"w":4,"h":4,"text":"t"}]})");
}

TEST(DocumentJson, TextsAreEscapedAndStayUtf8) {
    const std::vector<RecognizedLine> lines = {{{0, 0, 1, 1}, "\"a\\b\"\n\t\x01 中文 Да /"},
                                               {{0, 0, 1, 1}, "bad \xFF byte"}};
    EXPECT_EQ(documentJson(lines, 10, 10),
              R"({"w":10,"h":10,"lines":[{"x":0,"y":0,"w":10,"h":10,"text":)"
              R"("\"a\\b\"\n\t\u0001 中文 Да /"},{"x":0,"y":0,"w":10,"h":10,"text":)"
              "\"bad \xEF\xBF\xBD byte\"}]}");
}

struct LirsaCase {
    std::vector<std::string> args;
    // What the recogniser must have been asked for, in order; empty when no image loads.
    std::vector<LanguagePass> passesRun;
    std::string want;
};

TEST(RunLirsa, OneLineOfJsonInEveryCase) {
    FakeRecognizer::Lines zh = {{{0.1, 0.6, 0.5, 0.2}, "今天"}, {{0.1, 0.2, 0.5, 0.2}, "CTAPT"}};
    FakeRecognizer::Lines ru = {{{0.1, 0.2, 0.6, 0.2}, "СТАРТ"}};
    FakeRecognizer::Lines en = {{{0.0, 0.5, 1.0, 0.5}, "Hello"}};
    const ImageLoader load = [](const std::string& path) -> std::optional<Bitmap> {
        if (path != "image.png") {
            return std::nullopt;
        }
        return Bitmap{200, 100, std::vector<std::uint8_t>(200 * 100 * 3, 255)};
    };
    const LirsaCase kCases[] = {
        {{}, {}, R"({"w":0,"h":0,"lines":[]})"},
        {{"missing.png"}, {}, R"({"w":0,"h":0,"lines":[]})"},
        {{"image.png"},
         {kChinesePass, kRussianPass},
         R"({"w":200,"h":100,"lines":[{"x":20,"y":20,"w":100,"h":20,"text":"今天"},)"
         R"({"x":20,"y":60,"w":120,"h":20,"text":"СТАРТ"}]})"},
        {{"image.png", "ja-JP"}, {{"ja-JP"}}, R"({"w":200,"h":100,"lines":[]})"},
        {{"image.png", ","},
         {{}},
         R"({"w":200,"h":100,"lines":[{"x":0,"y":0,"w":200,"h":50,"text":"Hello"}]})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
        FakeRecognizer recognizer({{"zh-Hans", zh}, {"ru-RU", ru}, {"", en}});
        EXPECT_EQ(runLirsa(c.args, load, recognizer, 2), c.want + "\n");
        EXPECT_EQ(recognizer.calls(), c.passesRun);
    }
}

} // namespace
} // namespace tavrin::ocr
