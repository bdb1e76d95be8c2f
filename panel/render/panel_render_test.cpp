/*
 * Runs the whole tool in-process through runPanelRender with string streams in place of the
 * terminal, then checks the exit status, the messages and the PNG. Expected sizes come from
 * PanelView, ChipView and PangoMeasurer called directly on the same model, so the pictures are
 * held against the layout code and not against stored images. Models come from fixture files or
 * from JSON written to the test temp folder. The last test calls parsePanelModel alone and
 * compares complete models.
 */
#include "panel/render/panel_render.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "panel/chip_view.h"
#include "panel/panel_image.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::panel {
namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Both streams are local, so no output carries over from one call to the next. With `terminal`
// left false the PNG bytes may go to `out`.
ToolRun run(const std::vector<std::string>& args, bool terminal = false) {
    std::ostringstream out, err;
    const int status = runPanelRender(args, out, err, terminal);
    return {status, out.str(), err.str()};
}

// Binary mode keeps PNG bytes and malformed UTF-8 exactly as given. The unnamed stream is
// destroyed at the end of its statement, so the file is flushed and closed before the path is
// returned. A second call with the same name overwrites the first file.
std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// TAVRIN_TESTDATA_DIR has to be defined by the build as a string literal.
std::string fixture(const std::string& name) {
    return std::string(TAVRIN_TESTDATA_DIR) + "/" + name;
}

// For models that must parse: value() throws on nullopt, which fails the calling test, and the
// message in `error` is dropped.
PanelModel parsed(const std::string& jsonPath) {
    std::ifstream in(jsonPath);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    return parsePanelModel(text.str(), error).value();
}

// The size worked out without the tool. The measurer is declared before the view so that it is
// destroyed after it.
Size measured(const PanelModel& model) {
    const PangoMeasurer measurer;
    PanelView view(measurer);
    view.model = model;
    return view.measure();
}

Size measured(const std::string& jsonPath) {
    return measured(parsed(jsonPath));
}

TEST(PanelRenderTool, WritesAPngOfTheMeasuredSize) {
    for (const char* name : {"typing.json", "typing-no-candidates.json", "error.json",
                             "predictions.json", "replies.json"}) {
        SCOPED_TRACE(name);
        const std::string png = ::testing::TempDir() + "/tool.png";
        const ToolRun r = run({"--model", fixture(name), "--out", png});
        // The fixtures share one output path, so a failed run has to stop here; otherwise the
        // checks below could read the picture left by the previous fixture.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::optional<PanelImage> image = PanelImage::readPng(png);
        ASSERT_TRUE(image.has_value());
        const Size want = measured(fixture(name));
        EXPECT_EQ(image->width(), want.width);
        EXPECT_EQ(image->height(), want.height);
    }
}

// The empty item between the two commas must be skipped, which leaves five languages. "de" and
// "fr" have no built-in tag and so appear as their codes in the expected row.
TEST(PanelRenderTool, LanguagesForOneRunAndThePngOnStandardOutput) {
    const std::string model = fixture("typing-no-candidates.json");
    const ToolRun r = run({"--model", model, "--langs", "ru,en,zh,,de,fr"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(r.out.size(), 8u);
    // The eight-byte PNG signature. It contains both a CR LF pair and a lone LF, so a text-mode
    // conversion of the output would show up here.
    EXPECT_EQ(r.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // readPng is given a path, so the captured bytes go back through a file.
    const std::string png = tempFile("stdout.png", r.out);
    const std::optional<PanelImage> image = PanelImage::readPng(png);
    ASSERT_TRUE(image.has_value());
    PanelModel five = parsed(model);
    five.langs = {{"ru", "Ру"}, {"en", "En"}, {"zh", "中"}, {"de", "de"}, {"fr", "fr"}};
    EXPECT_EQ(image->width(), measured(five).width);
}

TEST(PanelRenderTool, ScaledForAHiDpiScreen) {
    const std::string one = ::testing::TempDir() + "/one.png";
    const std::string two = ::testing::TempDir() + "/two.png";
    ASSERT_EQ(run({"--model", fixture("typing.json"), "--out", one}).status, 0);
    ASSERT_EQ(run({"--model", fixture("typing.json"), "--scale", "2", "--out", two}).status, 0);
    const std::optional<PanelImage> small = PanelImage::readPng(one);
    const std::optional<PanelImage> large = PanelImage::readPng(two);
    ASSERT_TRUE(small && large);
    const Size want = measured(fixture("typing.json"));
    EXPECT_EQ(large->width(), 2 * want.width);
    EXPECT_EQ(large->height(), 2 * want.height);
    // The same picture, each point two pixels: the highlight capsule and the separator.
    const PangoMeasurer measurer;
    PanelView view(measurer);
    view.model = parsed(fixture("typing.json"));
    // Needs a fixture whose first run is highlighted, as the highlight is dereferenced unchecked.
    const Rect h = *view.typingLayout(want.width).runs[0].highlight;
    // Two points in from the left edge at half height; the casts drop the fraction to give a whole
    // point.
    const int x = static_cast<int>(h.x) + 2, y = static_cast<int>(h.y + h.height / 2);
    // At scale 2 point (x, y) covers pixels 2x to 2x+1 and 2y to 2y+1. This line checks the top
    // left pixel of that block and the next one the bottom right.
    EXPECT_EQ(large->pixel(2 * x, 2 * y), small->pixel(x, y));
    EXPECT_EQ(large->pixel(2 * x + 1, 2 * y + 1), small->pixel(x, y));
    // Pixel row 71 is 2 * 35 + 1, the second row of point row 35, so a separator only one pixel
    // thick at scale 2 would not match. The coordinates are fixed and must follow any change to
    // the fixture's layout.
    EXPECT_EQ(large->pixel(40, 71), small->pixel(20, 35));
}

TEST(PanelRenderTool, RendersAChip) {
    const std::string png = ::testing::TempDir() + "/chip.png";
    const ToolRun r = run({"--chip", "⇥ 换成English", "--out", png});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<PanelImage> image = PanelImage::readPng(png);
    ASSERT_TRUE(image.has_value());
    const PangoMeasurer measurer;
    ChipView chip(measurer);
    chip.text = "⇥ 换成English";
    // The text width is rounded up before the fixed 16 is added: a text 70.3 wide gives 71 + 16 =
    // 87.
    EXPECT_EQ(image->width(), std::ceil(measurer.lineSize(chip.attr()).width) + 16);
    EXPECT_EQ(image->height(), 22);
}

TEST(PanelRenderTool, RefusesBadArgumentsAndModels) {
    const std::string good = fixture("typing.json");
    const std::string png = ::testing::TempDir() + "/bad.png";
    // Well-formed JSON with 2000 candidates, so that this case gets past the parser and fails on
    // the size of the picture.
    std::string many = R"({"vertical": true, "cands": [)";
    for (int i = 0; i < 2000; ++i) {
        many += i == 0 ? "\"x\"" : ",\"x\"";
    }
    many += "]}";

    // `err` is a fragment that must occur somewhere in the message, not the full text. The
    // tempFile calls run while the array is built, so every model file exists before the first
    // case starts. The number 99999999999 does not fit a 32-bit int, and the byte 0xff cannot
    // occur in UTF-8. Only the unwritable output path expects status 1; the other rows expect 2.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } kCases[] = {
        {{}, 2, "give either --model or --chip"},
        {{"--model", good, "--chip", "x"}, 2, "give either --model or --chip"},
        {{"--model"}, 2, "--model needs a value"},
        {{"--model", good, "--model", good}, 2, "--model given twice"},
        {{"--size", "2"}, 2, "unknown argument \"--size\""},
        {{"--model", good, "--scale", "0"}, 2, "--scale must be a number from 0.5 to 4"},
        {{"--model", good, "--scale", "2x"}, 2, "--scale must be a number from 0.5 to 4"},
        {{"--model", good, "--scale", "8"}, 2, "--scale must be a number from 0.5 to 4"},
        {{"--model", "/nonexistent/model.json"}, 2, "cannot read /nonexistent/model.json"},
        {{"--model", tempFile("broken.json", "{\"cands\": [")}, 2, "not valid JSON"},
        {{"--model", tempFile("array.json", "[1, 2]")}, 2, "must be a JSON object"},
        {{"--model", tempFile("unknown.json", R"({"colour": 1})")}, 2, "unknown field \"colour\""},
        {{"--model", tempFile("type1.json", R"({"highlight": "2"})")},
         2,
         "field \"highlight\" must be an integer"},
        {{"--model", tempFile("type2.json", R"({"highlight": 99999999999})")},
         2,
         "field \"highlight\" must be an integer"},
        {{"--model", tempFile("type3.json", R"({"cands": ["a", 1]})")},
         2,
         "field \"cands\" must be an array of strings"},
        {{"--model", tempFile("type4.json", R"({"pending": 1})")},
         2,
         "field \"pending\" must be true or false"},
        {{"--model", tempFile("type5.json", R"({"text": null})")},
         2,
         "field \"text\" must be a string"},
        {{"--model", tempFile("utf8.json", "{\"text\": \"\xff\"}")}, 2, "not valid JSON"},
        {{"--model", tempFile("langs1.json", R"({"langs": ["ru"]})")},
         2,
         "field \"langs\" must be"},
        {{"--model", tempFile("langs2.json", R"({"langs": [{"tag": "Ру"}]})")},
         2,
         "field \"langs\" must be"},
        {{"--model", tempFile("langs3.json", R"({"langs": [{"code": "ru", "tag": 1}]})")},
         2,
         "field \"langs\" must be"},
        {{"--model", tempFile("langs4.json", R"({"langs": [{"code": "ru", "name": "x"}]})")},
         2,
         "field \"langs\" must be"},
        {{"--model", tempFile("many.json", many)}, 2, "too large for an image"},
        {{"--model", good, "--out", "/nonexistent/dir/x.png"}, 1, "cannot write"},
    };

    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace names
    // the arguments of the failing one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // A terminal is refused only as the destination of the PNG: the same model with --out succeeds
    // below.
    const ToolRun terminal = run({"--model", good}, true);
    EXPECT_EQ(terminal.status, 2);
    EXPECT_NE(terminal.err.find("use --out"), std::string::npos);
    EXPECT_EQ(run({"--model", good, "--out", png}, true).status, 0);

    // Requested help is a success and goes to `out`, unlike the usage errors above.
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tavrin-panel-render"), std::string::npos);
}

TEST(PanelRenderTool, ParsesEveryField) {
    std::string error;
    const std::optional<PanelModel> m = parsePanelModel(
        R"({"cands": ["你好", "你"], "highlight": 1, "page": "1/2", "predict": true,
            "target": "en", "text": "Hi", "pending": true, "isError": true, "tone": "正式",
            "vertical": true, "header": "h", "composition": "ni'hao"})",
        error);
    ASSERT_TRUE(m.has_value()) << error;
    // The values are matched to fields by declaration order, so a field inserted into PanelModel
    // before `header` shifts them. `composition` is set by name.
    PanelModel want{{"你好", "你"}, 1, "1/2", true, "en", "Hi", true, true, "正式", true, "h"};
    want.composition = "ni'hao";
    EXPECT_EQ(*m, want);
    // An empty optional never equals a model, so this also checks that "{}" is accepted.
    EXPECT_EQ(parsePanelModel("{}", error), PanelModel{});

    // The language row: without it the usual three; a tag left out is drawn as the code.
    const std::optional<PanelModel> langs = parsePanelModel(
        R"({"langs": [{"code": "zh", "tag": "中"}, {"code": "de"}, {"code": "ja", "tag": ""}]})",
        error);
    ASSERT_TRUE(langs.has_value()) << error;
    // A tag given as "" stays empty; only a missing one is replaced by the code.
    EXPECT_EQ(langs->langs, (std::vector<LangTag>{{"zh", "中"}, {"de", "de"}, {"ja", ""}}));
    // An explicit empty array means no languages, not the usual three.
    EXPECT_TRUE(parsePanelModel(R"({"langs": []})", error)->langs.empty());
}

} // namespace
} // namespace tavrin::panel
