// The merges over real recognitions: one line of text drawn at a screen size, saved as a JPEG of
// the quality a shared screenshot has, read by both passes of Tesseract and merged as the agent
// and lirsa merge them.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ocr/image_loader.h"
#include "ocr/merge.h"
#include "ocr/tesseract_recognizer.h"
#include "ocr/testing/text_image.h"

namespace tavrin::ocr {
namespace {

struct JpegLine {
    const char* name;
    std::string text; // drawn, and what both merges must give back
    double fontPx;
    int quality;
};

void PrintTo(const JpegLine& line, std::ostream* out) {
    *out << line.text << " at " << line.fontPx << " px, quality " << line.quality;
}

// Each row's size and quality are ones at which Tesseract made the slip its name tells (found by
// drawing the line at 14–28 px and saving it at qualities 60, 70 and 85).
const JpegLine kLines[] = {
    // The Russian pass read "оп ог" and "те ... оп" in these English lines.
    {"EnglishKeepsItsLatinOnAndOr", "The package ships on or before Monday", 20, 60},
    {"EnglishKeepsItsLatinMeAndOn", "Meet me at 10:30 on Tuesday", 20, 85},
    // Russian lines that the Chinese pass read in Latin letters still take the Russian reading.
    {"RussianGreetingTakesTheRussianReading", "Здравствуйте", 20, 60},
    {"RussianWithLatinNamesTakesTheRussianReading", "Заказ iPhone 15 Pro доставлен", 20, 60},
    {"RussianModelNumberComesBackInLatin", "Модель XP-500 в наличии", 20, 60},
    // The Chinese pass gave "吗?", "注意: 会议改到10:30; 请准时。" and "时间: 10:30，地点: 三楼".
    {"ChineseQuestionMarkIsFullWidth", "您好，请问这个产品还有货吗？", 24, 60},
    {"ChineseColonAndSemicolonAreFullWidth", "注意：会议改到10:30；请准时。", 16, 85},
    {"ChineseExclamationMarkIsFullWidth", "太好了！我们明天见。", 20, 85},
    {"TimesBesideChineseKeepTheirColon", "时间：10:30，地点：三楼", 20, 60},
    // "NTS1,280", "NTS 1,280"; and "NTS$1,280" in the Chinese pass with "№Т$1,280" in the Russian.
    {"DollarReadAsS", "Price: NT$1,280", 16, 60},
    {"DollarReadAsSBeforeASpace", "Total NT$ 1,280", 20, 60},
    {"DollarAfterAnExtraS", "NT$1,280", 24, 60},
    // The Chinese pass gave "HK588", the Russian pass "НК$88", which the model-number repair mends.
    {"DollarFromTheRussianReading", "HK$88 per person", 14, 60},
};

class MergedJpegLine : public ::testing::TestWithParam<JpegLine> {
protected:
    static void SetUpTestSuite() { recognizer_ = std::make_unique<TesseractRecognizer>(); }

    static void TearDownTestSuite() { recognizer_.reset(); }

    static std::unique_ptr<TesseractRecognizer> recognizer_;
};

std::unique_ptr<TesseractRecognizer> MergedJpegLine::recognizer_;

// The line alone on a white strip about as wide as it needs.
Bitmap jpegOf(const JpegLine& line) {
    const int width = std::max(
        200, 40 + static_cast<int>(line.fontPx * 0.75 * static_cast<double>(line.text.size())));
    const auto fontPx = static_cast<int>(line.fontPx);
    const auto image = testing::renderText(width, fontPx * 3, {{line.text, 20, fontPx}}, fontPx);
    const std::string path = testing::tempDir("merged-jpeg") + "/" + line.name + ".jpg";
    EXPECT_TRUE(testing::writeJpeg(image.pix.get(), path, line.quality));
    return loadImage(path).value_or(Bitmap{});
}

TEST_P(MergedJpegLine, BothMergesGiveTheDrawnText) {
    const JpegLine& line = GetParam();
    const Bitmap bitmap = jpegOf(line);
    ASSERT_GT(bitmap.width, 0);
    const auto chinese = recognizer_->recognize(bitmap, kChinesePass);
    const auto russian = recognizer_->recognize(bitmap, kRussianPass);
    SCOPED_TRACE("Chinese pass: " + joinTexts(chinese) + "; Russian pass: " + joinTexts(russian));

    EXPECT_EQ(joinTexts(mergeAgentPasses(chinese, russian)), line.text);
    EXPECT_EQ(joinTexts(mergePasses({kChinesePass, kRussianPass}, {chinese, russian})), line.text);
}

INSTANTIATE_TEST_SUITE_P(Slips, MergedJpegLine, ::testing::ValuesIn(kLines),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace tavrin::ocr
