/*
 * Runs the recogniser with real Tesseract models on rendered images: one test checks text, box
 * positions and engine reuse, the other that a damaged model causes neither an exception nor
 * output on stderr. Images go through a PNG file and loadImage, so the tests exercise the loader
 * as well, and they need the Chinese, Russian and English models installed.
 */
#include "ocr/tesseract_recognizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ocr/image_loader.h"
#include "ocr/merge.h"
#include "ocr/testing/text_image.h"

namespace tavrin::ocr {
namespace {

constexpr const char* kChinese = "今天的会议改到下午三点";
// The escapes are Cyrillic А and В, which look just like Latin A and B; the comparison fails if
// the recogniser returns the Latin letters.
constexpr const char* kRussian = "Модель \u0410\u0412-12 готова к отгрузке";

Bitmap bitmapOf(const testing::TextImage& image, const std::string& name) {
    const std::string file = testing::tempDir("recognizer") + "/" + name;
    EXPECT_TRUE(testing::writePng(image.pix.get(), file));
    return loadImage(file).value_or(Bitmap{});
}

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() : path_(testing::tempDir("recognizer") + "/stderr.txt") {
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }

    ~StderrCapture() { restore(); }

    std::string text() {
        restore();
        std::ifstream in(path_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    // Runs from both text() and the destructor; setting saved_ to -1 makes the second call do
    // nothing, so descriptor 2 is put back once.
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    std::string path_;
    int saved_ = -1;
};

TEST(TesseractRecognizer, ReadsEachPassWithNormalisedBoxesAndReusesEngines) {
    const auto image = testing::renderText(700, 140, {{kChinese, 20, 20}, {kRussian, 20, 70}}, 24);
    const Bitmap bitmap = bitmapOf(image, "two_lines.png");
    ASSERT_EQ(bitmap.width, 700);

    TesseractRecognizer recognizer;
    EXPECT_EQ(recognizer.languagesFor(kChinesePass), "chi_sim+eng");
    EXPECT_EQ(recognizer.languagesFor(kRussianPass), "rus+eng");

    const auto chinese = recognizer.recognize(bitmap, kChinesePass);
    ASSERT_EQ(chinese.size(), 2u);
    EXPECT_EQ(chinese[0].text, kChinese);
    // The box holds the inked glyphs, give or take a few pixels, measured from the bottom left.
    const auto& ink = image.ink[0];
    const Box& box = chinese[0].box;
    EXPECT_NEAR(box.x * 700, ink.left, 4);
    EXPECT_NEAR((box.x + box.width) * 700, ink.right, 4);
    // Undoes the flip to a bottom-left origin: a top() of 0.75 is row (1 - 0.75) * 140 = 35 from
    // the top.
    EXPECT_NEAR((1 - box.top()) * 140, ink.top, 4);
    EXPECT_NEAR((1 - box.y) * 140, ink.bottom, 4);

    const auto russian = recognizer.recognize(bitmap, kRussianPass);
    ASSERT_EQ(russian.size(), 2u);
    EXPECT_EQ(russian[1].text, kRussian);
    EXPECT_EQ(recognizer.enginesLoaded(), 2u);

    EXPECT_EQ(recognizer.recognize(bitmap, kChinesePass), chinese);
    EXPECT_EQ(recognizer.enginesLoaded(), 2u); // the Chinese engine was used again
}

TEST(TesseractRecognizer, StaysSilentAndEmptyWhenAModelFails) {
    // A folder where the Russian model is damaged: Tesseract complains while loading it.
    const std::string tessdata = testing::tempDir("broken-tessdata");
    std::filesystem::remove(tessdata + "/eng.traineddata");
    std::filesystem::create_symlink(defaultTessdataDir() + "/eng.traineddata",
                                    tessdata + "/eng.traineddata");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // recogniser lists the folder, where it counts as installed by its name alone.
    std::ofstream(tessdata + "/rus.traineddata") << "not a model";
    const auto image = testing::renderText(400, 80, {{"Hello world 42", 20, 20}}, 24);
    const Bitmap bitmap = bitmapOf(image, "hello.png");

    StderrCapture capture;
    std::vector<RecognizedLine> russianOnly, withEnglish, broken;
    {
        // The recogniser is created and destroyed while the capture is active, so messages from
        // loading and shutdown count too.
        TesseractRecognizer recognizer(tessdata);
        russianOnly = recognizer.recognize(bitmap, {"ru-RU"});
        withEnglish = recognizer.recognize(bitmap, kRussianPass);
        // 10 x 10 pixels need 300 bytes and there are none, so this returns before an engine is
        // acquired.
        broken = recognizer.recognize(Bitmap{10, 10, {}}, kRussianPass);
    }
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(russianOnly.empty());
    ASSERT_EQ(withEnglish.size(), 1u);
    EXPECT_EQ(withEnglish[0].text, "Hello world 42");
    EXPECT_TRUE(broken.empty());
}

} // namespace
} // namespace tavrin::ocr
