#include "companion/screen_text.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/utf8.h"
#include "companion/source_language.h"

namespace tavrin::companion {

namespace {

/// Full-width and ideographic punctuation: written without spaces, as Chinese is.
bool isWideCjk(char32_t c) {
    // Full-width letters and digits fall in these ranges too, so they join to Han without a space.
    return isHan(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

std::vector<std::u32string> trimmedLines(std::string_view text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back(codePointsOf(trimWhitespace(text.substr(start, end - start))));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string joinRecognizedLines(std::string_view text) {
    std::u32string joined;
    bool paragraphOpen = false; // the last line was text, not a break
    for (const std::u32string& line : trimmedLines(text)) {
        if (line.empty()) {
            // Closing the paragraph here makes several blank lines in a row one break, and blank
            // lines at the start none.
            if (paragraphOpen) {
                joined += U"\n\n";
                paragraphOpen = false;
            }
            continue;
        }
        if (paragraphOpen) {
            // An open paragraph means a non-empty line was just appended, so back() is valid.
            const char32_t last = joined.back();
            const char32_t beforeLast = joined.size() >= 2 ? joined[joined.size() - 2] : U' ';
            // A word split at the line's end keeps its hyphen: "well-known" must not become
            // "wellknown", and a model reads "ship-ment" as the word it is.
            const bool splitWord = last == U'-' && beforeLast != U' ' && !isWideCjk(beforeLast);
            // Both sides must be wide: "你好" and "世界" join directly, while "你好" and "OK" get a
            // space.
            const bool chinese = isWideCjk(last) && isWideCjk(line.front());
            if (!splitWord && !chinese) {
                joined += U' ';
            }
        }
        joined += line;
        paragraphOpen = true;
    }
    // Blank lines at the end of the input have left a paragraph break with nothing after it.
    while (!joined.empty() && joined.back() == U'\n') {
        joined.pop_back();
    }
    return utf8Of(joined);
}

std::vector<MonitorGrab> areaGrabs(panel::Point from, panel::Point to,
                                   const std::vector<Monitor>& monitors) {
    const panel::Rect area{std::min(from.x, to.x), std::min(from.y, to.y), std::abs(to.x - from.x),
                           std::abs(to.y - from.y)};
    std::vector<MonitorGrab> grabs;
    if (area.width < kMinAreaSide || area.height < kMinAreaSide) {
        return grabs;
    }
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& m = monitors[i];
        const panel::Rect part = area.intersection(m.logical);
        if (part.isEmpty()) {
            continue;
        }
        // Outward to whole pixels, so that no glyph on the edge is cut.
        const double left = std::floor((part.x - m.logical.x) * m.scale);
        const double top = std::floor((part.y - m.logical.y) * m.scale);
        const double right = std::ceil((part.maxX() - m.logical.x) * m.scale);
        const double bottom = std::ceil((part.maxY() - m.logical.y) * m.scale);
        grabs.push_back({i, {left, top, right - left, bottom - top}});
    }
    return grabs;
}

PictureText recognizePicture(const PictureReader& reader, const std::string& tempRoot) {
    PictureText result;
    // mkdtemp replaces the six X's in place, so they must end the name, and the string then holds
    // the real folder.
    std::string folder = (std::filesystem::path(tempRoot) / "ostrel-area-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(folder.data()) == nullptr) {
        result.outcome = PictureText::Outcome::NotSaved;
        return result;
    }
    const std::string path = folder + "/area.png";
    std::optional<std::string> lines;
    const bool saved = reader.save(path);
    if (saved) {
        lines = reader.recognize(path);
    }
    std::error_code ignored;
    // Runs before the results are judged, so the returns below need no cleanup of their own. With
    // the error code, a failed removal neither throws nor changes the outcome.
    std::filesystem::remove_all(folder, ignored);
    if (!saved) {
        result.outcome = PictureText::Outcome::NotSaved;
        return result;
    }
    // No value means the recogniser failed; an empty string is a valid answer and ends as Nothing.
    if (!lines) {
        result.outcome = PictureText::Outcome::NotRecognized;
        return result;
    }
    result.text = selectedText(joinRecognizedLines(*lines));
    // A picture often holds a Chinese line among others; the filter leaves all but Han alone.
    const std::u32string codePoints = codePointsOf(result.text.text);
    if (std::any_of(codePoints.begin(), codePoints.end(), isHan)) {
        result.text.text = reader.toSimplified(result.text.text);
    }
    // Judged last, on the final text, so Text is reported only when there is something to show.
    result.outcome =
        result.text.text.empty() ? PictureText::Outcome::Nothing : PictureText::Outcome::Text;
    return result;
}

std::string pictureTextNotice(PictureText::Outcome outcome) {
    switch (outcome) {
    case PictureText::Outcome::Text:
        return {};
    case PictureText::Outcome::Nothing:
        return "没有识别到文字";
    case PictureText::Outcome::NotRecognized:
        return "识别失败或超时，请换一块小一点的区域再试";
    case PictureText::Outcome::NotSaved:
        return "无法保存截图";
    }
    return {};
}

} // namespace tavrin::companion
