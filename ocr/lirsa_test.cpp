// lirsa as its callers run it: a separate process on image files drawn by the test.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/run_program.h"
#include "ocr/lirsa_cli.h"
#include "ocr/testing/text_image.h"

namespace tavrin::ocr {
namespace {

using nlohmann::json;

constexpr const char* kChinese = "今天的会议改到下午三点";
constexpr const char* kRussian = "Модель \u0410\u0412-12 готова к отгрузке"; // Cyrillic А, В
// The piece with digits is rewritten because each of its letters has a Latin twin. "Модель" has no
// digit in it, so it stays Cyrillic.
constexpr const char* kRussianRepaired = "Модель AB-12 готова к отгрузке";   // Latin A, B
constexpr const char* kRequest = "请把文件发给我，谢谢";

std::string imagePath(const std::string& name) {
    return testing::tempDir("lirsa") + "/" + name;
}

// Each image is drawn the first time a test asks for it.
struct TwoLines {
    std::string path = imagePath("two_lines.png");
    // One box per drawn line, in drawing order, so an index here matches the index of the JSON
    // line.
    std::vector<testing::PixelBox> ink;
};

const TwoLines& twoLines() {
    // Later calls return the same object, so the path and the ink boxes stay matched to the file
    // on disk.
    static const TwoLines drawn = [] {
        TwoLines image;
        auto two = testing::renderText(700, 140, {{kChinese, 20, 20}, {kRussian, 20, 70}}, 24);
        testing::writePng(two.pix.get(), image.path);
        image.ink = two.ink;
        return image;
    }();
    return drawn;
}

struct Large {
    std::string path = imagePath("large.png");
    testing::PixelBox ink; // in the 8000 x 4000 original
};

const Large& large() {
    static const Large drawn = [] {
        Large image;
        // The program reports this image at three quarters of its size, which brings text of size
        // 64 down to 48.
        auto large = testing::renderText(8000, 4000, {{"Invoice 2024 total", 800, 1200}}, 64);
        testing::writePng(large.pix.get(), image.path);
        image.ink = large.ink[0];
        return image;
    }();
    return drawn;
}

std::string drawn(const std::string& name, int width, int height, const std::string& text) {
    const std::string path = imagePath(name);
    auto image = testing::renderText(width, height, {{text, 20, 20}}, 24);
    if (name.ends_with(".jpg")) { // stored turned a quarter left; orientation 6 turns it back
        testing::writeJpegWithOrientation(image.pix.get(), path, 6);
    } else {
        testing::writePng(image.pix.get(), path);
    }
    return path;
}

// Runs lirsa the way the companion application does: without OMP_THREAD_LIMIT set. Every run
// must print exactly one line on stdout, nothing on stderr, and exit with status 0.
std::string lirsa(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {LIRSA_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = tavrin::testing::runProgram(
        argv, tavrin::testing::environmentWithout({"OMP_THREAD_LIMIT"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(!run.out.empty() && run.out.back() == '\n' &&
                run.out.find('\n') == run.out.size() - 1)
        << run.out;
    return run.out.empty() ? "" : run.out.substr(0, run.out.size() - 1);
}

json lirsaJson(const std::vector<std::string>& args) {
    // With exceptions turned off, text that is not JSON gives a discarded value. Its is_object()
    // is false, so the caller's ASSERT_TRUE fails before any field is read.
    return json::parse(lirsa(args), nullptr, false);
}

// Records the figure in the test report and prints it whether or not it is good enough; the caller
// compares it with a limit. Keys must differ within one test, because a later value replaces an
// earlier one under the same key.
double accuracy(const std::string& want, const std::string& got, const std::string& key) {
    const double a = testing::characterAccuracy(want, got);
    std::ostringstream figure;
    figure << std::fixed << std::setprecision(3) << a;
    ::testing::Test::RecordProperty(key, figure.str());
    std::cout << "character accuracy, " << key << ": " << figure.str() << " (" << got << ")\n";
    return a;
}

TEST(Lirsa, ChineseLineAboveRussianLineWithModelNumber) {
    // No pass is named, so the default Chinese and Russian passes both read the whole image.
    // Exactly two lines must remain after their readings are merged.
    const json doc = lirsaJson({twoLines().path});
    ASSERT_TRUE(doc.is_object()) << doc;
    EXPECT_EQ(doc["w"], 700);
    EXPECT_EQ(doc["h"], 140);
    const json& lines = doc["lines"];
    ASSERT_EQ(lines.size(), 2u) << doc;
    // The Chinese line has 11 characters, so one wrong leaves about 0.91 and fails. The Russian
    // line has 30, so one wrong leaves about 0.97 and passes, which is why the model number is
    // also looked for exactly.
    EXPECT_GE(accuracy(kChinese, lines[0]["text"], "chinese_24px"), 0.95);
    EXPECT_GE(accuracy(kRussianRepaired, lines[1]["text"], "russian_24px"), 0.95);
    EXPECT_NE(lines[1]["text"].get<std::string>().find("AB-12"), std::string::npos);
    // Pixel boxes from the top left, close around the drawn glyphs.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& ink = twoLines().ink[i];
        EXPECT_NEAR(lines[i]["x"].get<int>(), ink.left, 4);
        EXPECT_NEAR(lines[i]["y"].get<int>(), ink.top, 4);
        // The right and bottom edges are compared, not width and height, so each edge has its own
        // tolerance.
        EXPECT_NEAR(lines[i]["x"].get<int>() + lines[i]["w"].get<int>(), ink.right, 4);
        EXPECT_NEAR(lines[i]["y"].get<int>() + lines[i]["h"].get<int>(), ink.bottom, 4);
    }
}

TEST(Lirsa, RotatedPhotoIsReadUpright) {
    const json doc = lirsaJson({drawn("rotated.jpg", 700, 80, kRequest), "zh-Hans,en-US"});
    ASSERT_TRUE(doc.is_object());
    // Left unturned, the stored JPEG would be reported as 80 x 700.
    EXPECT_EQ(doc["w"], 700);
    EXPECT_EQ(doc["h"], 80);
    ASSERT_EQ(doc["lines"].size(), 1u) << doc;
    EXPECT_GE(accuracy(kRequest, doc["lines"][0]["text"], "chinese_24px_rotated_jpeg"), 0.95);
}

TEST(Lirsa, LargeImageIsReportedAtItsScaledSize) {
    const json doc = lirsaJson({large().path, "en-US"});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["w"], 6000);
    EXPECT_EQ(doc["h"], 3000);
    ASSERT_EQ(doc["lines"].size(), 1u) << doc;
    const json& line = doc["lines"][0];
    EXPECT_EQ(line["text"], "Invoice 2024 total");
    const auto& ink = large().ink;
    // The ink was measured in the original image and the JSON counts pixels of the scaled one,
    // hence the factor 6000 / 8000 = 0.75.
    EXPECT_NEAR(line["x"].get<int>(), ink.left * 0.75, 4);
    EXPECT_NEAR(line["y"].get<int>(), ink.top * 0.75, 4);
    // A width carries the error of both edges, so it is allowed more than a single edge.
    EXPECT_NEAR(line["w"].get<int>(), (ink.right - ink.left) * 0.75, 6);
}

TEST(Lirsa, PassOfOnlyACommaRunsWithoutLanguages) {
    // The comma gives one pass with no tags, for which the eng model is chosen.
    const json doc = lirsaJson({drawn("hello.png", 400, 80, "Hello world 42"), ","});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["w"], 400);
    EXPECT_EQ(doc["h"], 80);
    ASSERT_EQ(doc["lines"].size(), 1u) << doc;
    EXPECT_EQ(doc["lines"][0]["text"], "Hello world 42");
}

TEST(Lirsa, NoImageGivesTheEmptyDocument) {
    const std::string dir = testing::tempDir("lirsa-failures");
    // The name promises a PNG but the content is text, so loading has to fail on the content.
    const std::string note = dir + "/note.png";
    std::ofstream(note) << "Only text, named like an image.\n";
    const std::string bomb = dir + "/bomb.png"; // 20000 x 20000: 1.6 GB once decoded
    {
        // At one bit per pixel the test needs about 50 MB for this bitmap, far less than the full
        // decoded size.
        PixPtr pix(pixCreate(20000, 20000, 1));
        // If the write failed, the case would only repeat the missing-file one and pass without
        // testing the size.
        ASSERT_EQ(pixWrite(bomb.c_str(), pix.get(), IFF_PNG), 0);
    }
    // An empty path is a separate case from no arguments: it reaches the loader, while no
    // arguments return before it.
    const std::vector<std::vector<std::string>> kCases = {
        {}, {note}, {note, "ja-JP"}, {dir + "/missing.png"}, {dir}, {bomb}, {""},
    };
    for (const auto& args : kCases) {
        SCOPED_TRACE(args.empty() ? "(no arguments)" : args.front());
        // lirsa() also requires status 0 and an empty stderr, so messages from the image library
        // must not show up there either.
        EXPECT_EQ(lirsa(args), kEmptyDocument);
    }
}

} // namespace
} // namespace tavrin::ocr
