// What reaches the pixels: models rendered to PNG files by tavrin-panel-render's core, read back
// and checked at the places the layout gives.

#include "panel/render/panel_render.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "panel/panel_image.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::panel {
namespace {

// The channels promote to int, so the differences may be negative before std::abs.
bool isAccent(Rgba8 p) {
    return p.a == 255 && p.r <= 3 && std::abs(p.g - 102) <= 3 && std::abs(p.b - 204) <= 3;
}

// The tolerance of 1 absorbs the rounding of premultiplied storage at an alpha of 245.
bool isMaterial(Rgba8 p) {
    return std::abs(p.r - 246) <= 1 && std::abs(p.g - 246) <= 1 && std::abs(p.b - 246) <= 1 &&
           std::abs(p.a - 245) <= 1;
}

// The accent tint of the vertical list: clearly bluer than the grey material.
bool isTinted(Rgba8 p) {
    return p.b - p.r > 30;
}

// Loose bounds, so that antialiased glyph pixels count as red as well.
bool isRed(Rgba8 p) {
    return p.r > 180 && p.g < 130 && p.b < 130;
}

// Keeps the model and the measured size beside the image, so a test can recompute the same layout
// and know which pixels to look at.
struct Rendered {
    PanelImage image;
    PanelModel model;
    Size size;
};

class PanelRender : public ::testing::Test {
protected:
    const PangoMeasurer measurer;

    // Goes the whole way through files: writes the JSON, runs the renderer on it, and reads the
    // PNG back. The same JSON is parsed a second time here to get the model, whose measured size
    // must equal the image's, one pixel per point.
    Rendered render(const std::string& json) {
        const std::string dir = ::testing::TempDir();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string modelPath = dir + "/" + name + std::to_string(count_) + ".json";
        // The increment comes with the second path, so the JSON and the PNG of one call share a
        // number and the next call gets new files.
        const std::string pngPath = dir + "/" + name + std::to_string(count_++) + ".png";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the renderer opens it.
        std::ofstream(modelPath) << json;
        std::ostringstream out, err;
        const int status =
            runPanelRender({"--model", modelPath, "--out", pngPath}, out, err, false);
        EXPECT_EQ(status, 0) << err.str();
        std::optional<PanelImage> image = PanelImage::readPng(pngPath);
        EXPECT_TRUE(image.has_value());
        std::string error;
        const PanelModel model = parsePanelModel(json, error).value_or(PanelModel{});
        PanelView view(measurer);
        view.model = model;
        const Size size = view.measure();
        EXPECT_EQ(image->width(), size.width);
        EXPECT_EQ(image->height(), size.height);
        return {std::move(*image), model, size};
    }

    // Lays the model out at the measured width, the width the picture was drawn at, so these
    // rectangles can be used as pixel positions.
    TypingLayout typing(const Rendered& r) const {
        PanelView view(measurer);
        view.model = r.model;
        return view.typingLayout(r.size.width);
    }

    VerticalLayout vertical(const Rendered& r) const {
        PanelView view(measurer);
        view.model = r.model;
        return view.verticalLayout(r.size.width);
    }

private:
    // Tells apart several renders within one test. GoogleTest builds a new fixture for each test,
    // so it restarts at 0 and the test's name keeps the files distinct.
    int count_ = 0;
};

// Left without its closing brace on purpose: each test appends its own fields and closes the
// object.
constexpr const char* kFiveCands = R"({"cands": ["你", "好", "吗", "呢", "啊"], "highlight": 2)";

TEST_F(PanelRender, AccentHighlightSitsExactlyBehindTheHighlightedRun) {
    const Rendered r = render(std::string(kFiveCands) + R"(, "text": "Hi"})");
    const Rect h = *typing(r).runs[2].highlight;
    // The first and last pixel columns wholly inside the capsule: edges at 60.4 and 90.7 would
    // give 61 and 89.
    const int left = static_cast<int>(std::ceil(h.minX()));
    const int right = static_cast<int>(std::floor(h.maxX())) - 1;
    const int mid = static_cast<int>(h.minY() + h.height / 2);
    // Inside the capsule, clear of the white texts: accent, fully opaque.
    EXPECT_TRUE(isAccent(r.image.pixel(left + 1, mid)));
    EXPECT_TRUE(isAccent(r.image.pixel(right - 1, mid)));
    // Row 8 is inside the capsule, which starts at 7, but above the word, whose top is at 9.
    EXPECT_TRUE(isAccent(r.image.pixel(static_cast<int>(h.midX()), 8)));
    // Just outside: the window's material.
    EXPECT_TRUE(isMaterial(r.image.pixel(left - 2, mid)));
    EXPECT_TRUE(isMaterial(r.image.pixel(right + 2, mid)));
    // No accent anywhere else in the candidate row.
    for (int y = 0; y < 35; ++y) {
        for (int x = 0; x < r.image.width(); ++x) {
            if (isAccent(r.image.pixel(x, y))) {
                // The capsule is 26 points high from 7, so it fills rows 7 to 32. One column of
                // slack on each side allows for partly covered edges.
                ASSERT_TRUE(x >= left - 1 && x <= right + 1 && y >= 7 && y < 33)
                    << "accent at " << x << "," << y;
            }
        }
    }
}

TEST_F(PanelRender, PredictionsHaveNoAccent) {
    // The target matches no tag, because a current tag's capsule has the accent colour too and
    // would fail the scan. The highlight index of 2 is still in the model, so this shows that
    // predict overrides it.
    const Rendered r = render(std::string(kFiveCands) + R"(, "predict": true, "target": "none"})");
    for (int y = 0; y < r.image.height(); ++y) {
        for (int x = 0; x < r.image.width(); ++x) {
            ASSERT_FALSE(isAccent(r.image.pixel(x, y))) << x << "," << y;
        }
    }
}

TEST_F(PanelRender, SeparatorOnlyUnderACandidateRow) {
    const Rendered with = render(R"({"cands": ["你好"], "text": "Hello"})");
    const Rendered without = render(R"({"text": "Hello"})");
    // Near both ends and in the middle of the separator, which runs from 10 to the width less 10.
    for (const int x :
         {12, static_cast<int>(with.size.width) / 2, static_cast<int>(with.size.width) - 12}) {
        SCOPED_TRACE(x);
        const Rgba8 line = with.image.pixel(x, 35);
        EXPECT_LT(line.r, 230); // 10 % black over the material
        EXPECT_TRUE(isMaterial(with.image.pixel(x, 34)));
        EXPECT_TRUE(isMaterial(without.image.pixel(x, 35)));
    }
    // Without candidates the tags start 10 points from the top.
    EXPECT_EQ(typing(without).tags[0].rect.y, 10);
}

TEST_F(PanelRender, TagCapsuleOnlyForTheTarget) {
    const struct {
        const char* target;
        // Index in the default language row, which the JSON leaves as it is: ru, en, zh. No tag
        // has the code "de", so no capsule is expected there.
        int capsule; // -1: none
    } kCases[] = {{"ru", 0}, {"en", 1}, {"zh", 2}, {"de", -1}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        const Rendered r =
            render(std::string(R"({"text": "Hello", "target": ")") + c.target + R"("})");
        const TypingLayout layout = typing(r);
        ASSERT_EQ(layout.tags.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const Rect& tag = layout.tags[static_cast<std::size_t>(k)].rect;
            // One point in from the left edge at mid-height: inside the capsule, clear of its
            // rounded corners and left of the centred label.
            const Rgba8 p = r.image.pixel(static_cast<int>(tag.x) + 1,
                                          static_cast<int>(tag.y + tag.height / 2));
            EXPECT_EQ(isAccent(p), k == c.capsule) << k;
            if (k == c.capsule) {
                // White letters on the capsule.
                bool white = false;
                for (int x = static_cast<int>(tag.x); x < tag.maxX(); ++x) {
                    for (int y = static_cast<int>(tag.y); y < tag.maxY(); ++y) {
                        const Rgba8 q = r.image.pixel(x, y);
                        white = white || (q.r > 240 && q.g > 240 && q.b > 240);
                    }
                }
                EXPECT_TRUE(white);
            }
        }
    }
}

TEST_F(PanelRender, ErrorTextIsRed) {
    for (const bool error : {true, false}) {
        SCOPED_TRACE(error);
        // Both passes use the same text, so only the flag can change the colour.
        const Rendered r = render(std::string(R"({"text": "请先打开“Ostrel”软件", "isError": )") +
                                  (error ? "true" : "false") + "}");
        const Rect box = typing(r).textBox;
        int red = 0, dark = 0;
        for (int y = static_cast<int>(box.y); y < box.maxY(); ++y) {
            for (int x = static_cast<int>(box.x); x < box.maxX(); ++x) {
                const Rgba8 p = r.image.pixel(x, y);
                red += isRed(p) ? 1 : 0;
                // All three channels must be low, so red glyphs don't count as dark.
                dark += p.r < 100 && p.g < 100 && p.b < 100 ? 1 : 0;
            }
        }
        // More than 20 pixels are asked for, so a few stray edge pixels can't decide the result.
        // Each pass checks both colours: the expected one is there and the other is not.
        EXPECT_EQ(red > 20, error) << red;
        EXPECT_EQ(dark > 20, !error) << dark;
    }
}

TEST_F(PanelRender, VerticalHighlightBehindTheFirstReplyNotTheHeader) {
    const Rendered r = render(R"({"vertical": true, "header": "客户：什么时候发货？",
        "cands": ["您好，48小时内发货。", "Здравствуйте!", "OK"], "highlight": 0,
        "text": "status"})");
    const VerticalLayout layout = vertical(r);
    // The header, three candidates and the status line. Highlight 0 counts candidates only, so it
    // falls on row 1.
    ASSERT_EQ(layout.rows.size(), 5u);
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Rect& box = layout.rows[i].box;
        // Column 7 lies between the tint's left edge at 5 and the text's at 10, so no glyph can
        // disturb the sample.
        const Rgba8 p = r.image.pixel(7, static_cast<int>(box.y + box.height / 2));
        EXPECT_EQ(isTinted(p), i == 1);
    }
    // The tint covers the row from 2 above to 2 below, and stops there.
    const Rect& first = layout.rows[1].box;
    // Column 20 is past the corner radius, which ends at 11, so the tint's top edge is straight
    // here.
    EXPECT_TRUE(isTinted(r.image.pixel(20, static_cast<int>(first.y) - 2)));
    EXPECT_FALSE(isTinted(r.image.pixel(20, static_cast<int>(first.y) - 4)));
}

TEST_F(PanelRender, WindowBackgroundHasClearRoundedCorners) {
    // An empty object gives the default model, with no candidates and no text, so the panel is
    // only its info row.
    const Rendered r = render("{}");
    EXPECT_EQ(r.image.pixel(0, 0).a, 0);
    EXPECT_EQ(r.image.pixel(r.image.width() - 1, r.image.height() - 1).a, 0);
    // Three rows up from the bottom, in the margin below the text and clear of the border.
    EXPECT_TRUE(isMaterial(r.image.pixel(r.image.width() / 2, r.image.height() - 3)));
    // The 0.5-point border darkens the outermost pixels a little.
    const Rgba8 edge = r.image.pixel(r.image.width() / 2, 0);
    EXPECT_LT(edge.r, 246);
}

} // namespace
} // namespace tavrin::panel
