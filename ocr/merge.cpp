#include "ocr/merge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/graphemes.h"
#include "ocr/line_repair.h"
#include "ocr/lookalike.h"
#include "ocr/scripts.h"

namespace tavrin::ocr {
namespace {

constexpr double kAreaFloor = 1e-6;
constexpr std::size_t kMinReplacementLength = 4;

enum class MergeStyle { Tool, Agent };

double area(const Box& b) {
    return b.width * b.height;
}

double centreY(const Box& b) {
    return b.y + b.height / 2;
}

// Spaces and tabs, not line breaks: tab and the Unicode space separators (Zs).
bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (begin < end) {
        auto next = static_cast<std::int32_t>(begin);
        UChar32 c;
        U8_NEXT(bytes, next, static_cast<std::int32_t>(end), c);
        if (c < 0 || !isBlank(c)) {
            break;
        }
        begin = static_cast<std::size_t>(next);
    }
    while (end > begin) {
        auto previous = static_cast<std::int32_t>(end);
        UChar32 c;
        U8_PREV(bytes, static_cast<std::int32_t>(begin), previous, c);
        if (c < 0 || !isBlank(c)) {
            break;
        }
        end = static_cast<std::size_t>(previous);
    }
    return text.substr(begin, end - begin);
}

bool longEnough(std::string_view text) {
    return graphemeCount(trimBlanks(text)) >= kMinReplacementLength;
}

std::string repaired(const std::string& text) {
    return hasCyr(text) ? fixModelNumbers(text) : text;
}

// A later pass's reading is in its script unless it is a Latin line that the Russian model
// sprinkled with Cyrillic look-alikes: such a reading neither replaces a line nor adds one. What
// the model-number repair makes Latin ("НК$88 per person") is no longer Cyrillic to count.
bool inScript(ScriptPredicate script, const std::string& reading) {
    return script(reading) && !isLatinWithStrayCyrillic(fixModelNumbers(reading));
}

// Tesseract's slips that no second pass mends: full-width marks read as ASCII ones, and the
// dollar sign after NT, US and HK.
void repairSlips(std::vector<RecognizedLine>& lines) {
    for (RecognizedLine& line : lines) {
        line.text = fixCurrencySigns(fixChinesePunctuation(line.text));
    }
}

// The unused line of `later` that overlaps `box` most (the first of equals), if any overlaps.
std::optional<std::size_t> bestPartner(const Box& box, const std::vector<RecognizedLine>& later,
                                       const std::vector<bool>& used) {
    std::optional<std::size_t> best;
    double bestOverlap = 0;
    for (std::size_t j = 0; j < later.size(); ++j) {
        if (used[j]) {
            continue;
        }
        const double o = overlap(box, later[j].box);
        if (o > bestOverlap) {
            bestOverlap = o;
            best = j;
        }
    }
    if (best && bestOverlap > kMatchThreshold) {
        return best;
    }
    return std::nullopt;
}

// Folds one later pass into `lines`. `first` is the first pass's script, `script` this pass's.
void mergeLater(std::vector<RecognizedLine>& lines, const std::vector<RecognizedLine>& later,
                ScriptPredicate first, ScriptPredicate script, MergeStyle style) {
    std::vector<bool> used(later.size(), false);
    const std::size_t earlier = lines.size();
    for (std::size_t i = 0; i < earlier; ++i) {
        RecognizedLine& line = lines[i];
        const auto partner = bestPartner(line.box, later, used);
        if (!partner) {
            continue;
        }
        used[*partner] = true;
        const RecognizedLine& reading = later[*partner];
        const std::string& old = line.text;
        if (style == MergeStyle::Agent) {
            // The agent keeps the Chinese pass's boxes and never grows them.
            if (!first(old) && inScript(script, reading.text) && longEnough(reading.text)) {
                line.text = fixModelNumbers(reading.text);
            }
            continue;
        }
        if (inScript(script, reading.text) && !script(old) && !first(old) &&
            longEnough(reading.text)) {
            line = {unite(line.box, reading.box), repaired(reading.text)};
        } else if (!first(old)) {
            line.box = unite(line.box, reading.box);
        }
    }
    for (std::size_t j = 0; j < later.size(); ++j) {
        if (!used[j] && inScript(script, later[j].text)) {
            lines.push_back({later[j].box, repaired(later[j].text)});
        }
    }
}

} // namespace

double overlap(const Box& a, const Box& b) {
    const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double height = std::min(a.top(), b.top()) - std::max(a.y, b.y);
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return width * height / std::max(kAreaFloor, std::min(area(a), area(b)));
}

Box unite(const Box& a, const Box& b) {
    const double left = std::min(a.x, b.x);
    const double bottom = std::min(a.y, b.y);
    const double right = std::max(a.x + a.width, b.x + b.width);
    const double top = std::max(a.top(), b.top());
    return {left, bottom, right - left, top - bottom};
}

bool comesBefore(const RecognizedLine& a, const RecognizedLine& b) {
    const double ca = centreY(a.box);
    const double cb = centreY(b.box);
    if (std::abs(ca - cb) > kRowTolerance) {
        return ca > cb;
    }
    return a.box.x < b.box.x;
}

void sortLines(std::vector<RecognizedLine>& lines) {
    // The row test is not transitive (rows chain through the tolerance), so the sort must not
    // rely on a strict weak order: a stable insertion sort stays well defined and lines are few.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && comesBefore(lines[i], lines[j - 1])) {
            --j;
        }
        if (j != i) {
            std::rotate(lines.begin() + static_cast<std::ptrdiff_t>(j),
                        lines.begin() + static_cast<std::ptrdiff_t>(i),
                        lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
}

std::vector<std::vector<RecognizedLine>> recognizePasses(Recognizer& recognizer,
                                                         const Bitmap& image,
                                                         const std::vector<LanguagePass>& passes,
                                                         unsigned parallelism) {
    std::vector<std::vector<RecognizedLine>> results(passes.size());
    std::atomic<std::size_t> nextPass{0};
    const auto work = [&] {
        for (std::size_t k; (k = nextPass++) < passes.size();) {
            try {
                results[k] = recognizer.recognize(image, passes[k]);
            } catch (...) { // a recogniser that throws anyway: its pass found nothing
                results[k].clear();
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::max(parallelism, 1u), passes.size());
    if (threads <= 1) {
        work();
        return results;
    }
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }
    workers.clear(); // joins
    return results;
}

std::vector<RecognizedLine> mergePasses(const std::vector<LanguagePass>& passes,
                                        std::vector<std::vector<RecognizedLine>> results) {
    if (passes.empty() || results.empty()) {
        return {};
    }
    ScriptPredicate first = scriptOf(passes.front());
    if (first == hasHan) {
        first = readsAsHan; // a stray Han character does not make a foreign line Chinese
    }
    std::vector<RecognizedLine> lines = std::move(results.front());
    for (std::size_t k = 1; k < passes.size() && k < results.size(); ++k) {
        mergeLater(lines, results[k], first, scriptOf(passes[k]), MergeStyle::Tool);
    }
    repairSlips(lines);
    sortLines(lines);
    return lines;
}

std::vector<RecognizedLine> mergeAgentPasses(std::vector<RecognizedLine> chinese,
                                             const std::vector<RecognizedLine>& russian) {
    mergeLater(chinese, russian, readsAsHan, hasCyr, MergeStyle::Agent);
    repairSlips(chinese);
    sortLines(chinese);
    return chinese;
}

std::string joinTexts(const std::vector<RecognizedLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (&line != &lines.front()) {
            out += '\n';
        }
        out += line.text;
    }
    return out;
}

} // namespace tavrin::ocr
