// What Ostrel makes of a screen area's text and of the desktop portal's answer, both written by
// other programs: recognised lines joined by script lose, add and reorder nothing but white space,
// and joining again changes nothing; a dragged rectangle is cut into parts inside each monitor's
// pixels; a file URI names an absolute path without NUL, and any such path escaped into a URI
// comes back as it was.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/utf8.h"
#include "companion/screen_portal.h"
#include "companion/screen_text.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace tavrin::companion;
using tavrin::fuzz::check;
namespace panel = tavrin::panel;

// Control characters up to U+0020, NUL among them, and U+FEFF count as white space, so losing one
// passes the check. U+200B lies just past the U+2000 to U+200A range and has to survive joining.
bool isSpace(char32_t c) {
    return c <= 0x20 || c == 0x7F || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Drops by code point, not by byte, so U+3000, three bytes in UTF-8, goes as one character.
std::u32string withoutSpaces(std::string_view text) {
    std::u32string out;
    for (const char32_t c : tavrin::codePointsOf(text)) {
        if (!isSpace(c)) {
            out += c;
        }
    }
    return out;
}

// The input may be any bytes, yet the result has to be valid UTF-8. Both texts go through the same
// decoder before they are compared.
void checkJoinedLines(const std::string& recognised) {
    const std::string joined = joinRecognizedLines(recognised);
    check(tavrin::isValidUtf8(joined), "joined lines are not UTF-8");
    check(withoutSpaces(joined) == withoutSpaces(recognised),
          "joining the lines lost, added or reordered more than white space");
    check(joined.find("\n\n\n") == std::string::npos,
          "more than one blank line between paragraphs");
    check(joined.empty() || joined.back() != '\n', "joined text ends with a line break");
    check(joinRecognizedLines(joined) == joined, "joining joined lines again changed them");
}

void checkAreaGrabs(FuzzedDataProvider& in) {
    std::vector<Monitor> monitors;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        Monitor m;
        m.logical = {double(in.ConsumeIntegralInRange(-4000, 8000)),
                     double(in.ConsumeIntegralInRange(-4000, 8000)),
                     double(in.ConsumeIntegralInRange(0, 8000)),
                     double(in.ConsumeIntegralInRange(0, 8000))};
        // Quarter steps from 1.0 to 3.0: 5 gives 1.25. These and their products with whole sizes
        // are exact in a double, so the ceil() limits below carry no rounding error.
        m.scale = in.ConsumeIntegralInRange(4, 12) / 4.0;
        monitors.push_back(m);
    }
    // Monitors reach from -4000 to at most 16000, so the corners can lie beyond all of them, and
    // `from` may be right of or below `to`.
    const panel::Point from{in.ConsumeFloatingPointInRange(-9000.0, 17000.0),
                            in.ConsumeFloatingPointInRange(-9000.0, 17000.0)};
    const panel::Point to{in.ConsumeFloatingPointInRange(-9000.0, 17000.0),
                          in.ConsumeFloatingPointInRange(-9000.0, 17000.0)};
    for (const MonitorGrab& grab : areaGrabs(from, to, monitors)) {
        check(grab.monitor < monitors.size(), "a grab from a monitor that does not exist");
        const Monitor& m = monitors[grab.monitor];
        const panel::Rect& p = grab.pixels;
        check(p.width > 0 && p.height > 0, "an empty grab");
        check(p.x >= 0 && p.y >= 0 && p.x == std::floor(p.x) && p.y == std::floor(p.y),
              "a grab starts off its monitor or between pixels");
        // A monitor 1001 wide at scale 1.25 has 1251.25 pixels, so a grab may reach 1252, taking
        // in the partly covered last one.
        check(p.x + p.width <= std::ceil(m.logical.width * m.scale) &&
                  p.y + p.height <= std::ceil(m.logical.height * m.scale),
              "a grab runs past its monitor's pixels");
    }
}

// Writes a byte outside the listed set as %XX: a space becomes %20, U+00E9 becomes %C3%A9. '%'
// itself becomes %25, so the escaping can be undone. Bytes are read as unsigned, since a negative
// value would be undefined for isalnum() and would index outside kHex.
std::string escapedPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void checkPortalAnswer(FuzzedDataProvider& in) {
    const std::string uri = in.ConsumeRandomLengthString(128);
    if (const auto path = localPathOfFileUri(uri)) {
        check(!path->empty() && path->front() == '/',
              "a file URI gave a path that is not absolute");
        check(path->find('\0') == std::string::npos, "a file URI gave a path with a NUL");
    }
    const PortalOutcome outcome =
        screenshotOutcome(in.ConsumeIntegralInRange<uint32_t>(0, 3), std::string_view(uri));
    check(outcome.kind != PortalOutcome::Kind::Picture || localPathOfFileUri(uri) == outcome.path,
          "a picture that is not the URI's local file");

    std::string path = "/" + in.ConsumeRandomLengthString(64);
    if (path.find('\0') == std::string::npos) {
        check(localPathOfFileUri("file://" + escapedPath(path)) == path,
              "an escaped absolute path did not come back from its URI");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        checkJoinedLines(in.ConsumeRemainingBytesAsString());
        break;
    case 1:
        checkAreaGrabs(in);
        break;
    default:
        checkPortalAnswer(in);
        break;
    }
    return 0;
}
