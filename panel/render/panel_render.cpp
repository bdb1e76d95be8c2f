#include "panel/render/panel_render.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "panel/chip_view.h"
#include "panel/panel_image.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::panel {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kUsage =
    "usage: tavrin-panel-render (--model FILE.json | --chip TEXT) [--langs ru,en,zh] "
    "[--scale 0.5..4] [--out FILE.png]\n";

constexpr std::string_view kHelp =
    "\n"
    "Draws the candidate panel of the Tavrin input method, or its hint chip, to a PNG exactly the\n"
    "panel's size.\n"
    "\n"
    "  --model FILE.json  a JSON object with any of the panel's fields (cands, highlight, page,\n"
    "                     predict, target, text, pending, isError, tone, vertical, header,\n"
    "                     composition, langs); the others keep their defaults\n"
    "  --chip TEXT        a hint chip instead of a panel\n"
    "  --langs CODES      the language tags' codes, comma-separated (default ru,en,zh)\n"
    "  --scale N          pixels per point, 0.5 to 4 (default 1)\n"
    "  --out FILE.png     where the PNG goes (default: standard output, unless a terminal)\n"
    "\n"
    "A usage error, an unreadable file or a malformed model: a message on stderr and exit\n"
    "status 2; a PNG that cannot be written: status 1.\n";

// Nothing is converted: a number is refused, not turned into text, and `out` then keeps its value.
bool readString(const Json& value, std::string& out) {
    if (!value.is_string()) {
        return false;
    }
    out = value.get<std::string>();
    return true;
}

bool readBool(const Json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

// Accepts integers that fit an int. 1.0 is refused because JSON stores it as a floating-point
// number, and 2147483648 is refused instead of wrapping round.
bool readInt(const Json& value, int& out) {
    if (!value.is_number_integer()) {
        return false;
    }
    // Unsigned values need their own check: read as signed, 18446744073709551615 would become -1
    // and pass the range test below.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            return false;
        }
        out = static_cast<int>(n);
        return true;
    }
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

bool readStrings(const Json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    // The list is replaced, not extended. A failure on a later item leaves it partly filled, so
    // the result is usable only when true is returned.
    out.clear();
    for (const Json& item : value) {
        if (!item.is_string()) {
            return false;
        }
        out.push_back(item.get<std::string>());
    }
    return true;
}

// Empty items are dropped, so "ru,,en," gives "ru" and "en" and an empty list gives nothing.
// Spaces are kept as part of an item.
std::vector<std::string> splitCommas(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

// The language row for the codes of --langs: each code with its built-in tag, or the code itself
// when it has none, as the input method draws a code its tables do not know.
std::vector<LangTag> tagsFor(const std::vector<std::string>& codes) {
    const std::vector<LangTag> builtIn = defaultLangTags();
    std::vector<LangTag> tags;
    for (const std::string& code : codes) {
        const auto it = std::find_if(builtIn.begin(), builtIn.end(),
                                     [&](const LangTag& t) { return t.code == code; });
        // Order and repeats are kept, so the row has exactly one tag for each code given.
        tags.push_back({code, it == builtIn.end() ? code : it->tag});
    }
    return tags;
}

// "langs": [{"code": "ru", "tag": "Ру"}, ...]; a missing tag is drawn as the code.
bool readLangs(const Json& value, std::vector<LangTag>& out) {
    if (!value.is_array()) {
        return false;
    }
    out.clear();
    for (const Json& item : value) {
        if (!item.is_object()) {
            return false;
        }
        const auto code = item.find("code");
        const auto tag = item.find("tag");
        // Counts the accepted keys that are present. Any further key makes the object larger than
        // this count and is refused: {"code", "x"} has 1 known key but a size of 2.
        const std::size_t known = (code != item.end() ? 1 : 0) + (tag != item.end() ? 1 : 0);
        LangTag lang;
        if (code == item.end() || known != item.size() || !readString(*code, lang.code) ||
            (tag != item.end() && !readString(*tag, lang.tag))) {
            return false;
        }
        // Only an absent tag falls back to the code; a tag given as an empty string stays empty.
        if (tag == item.end()) {
            lang.tag = lang.code;
        }
        out.push_back(std::move(lang));
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is read straight after the failed open, before another call can change it.
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return text.str();
}

} // namespace

std::optional<PanelModel> parsePanelModel(std::string_view json, std::string& error) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const Json doc = Json::parse(json, nullptr, false);
    if (doc.is_discarded()) {
        error = "not valid JSON";
        return std::nullopt;
    }
    if (!doc.is_object()) {
        error = "the model must be a JSON object";
        return std::nullopt;
    }
    // Fields absent from the document keep the defaults of PanelModel.
    PanelModel m;
    for (const auto& [key, value] : doc.items()) {
        bool ok = false;
        // The string fields rely on this wording; a branch that reads another type sets its own.
        const char* want = "a string";
        if (key == "cands") {
            ok = readStrings(value, m.cands);
            want = "an array of strings";
        } else if (key == "highlight") {
            ok = readInt(value, m.highlight);
            want = "an integer";
        } else if (key == "page") {
            ok = readString(value, m.page);
        } else if (key == "predict") {
            ok = readBool(value, m.predict);
            want = "true or false";
        } else if (key == "target") {
            ok = readString(value, m.target);
        } else if (key == "text") {
            ok = readString(value, m.text);
        } else if (key == "pending") {
            ok = readBool(value, m.pending);
            want = "true or false";
        } else if (key == "isError") {
            ok = readBool(value, m.isError);
            want = "true or false";
        } else if (key == "tone") {
            ok = readString(value, m.tone);
        } else if (key == "vertical") {
            ok = readBool(value, m.vertical);
            want = "true or false";
        } else if (key == "header") {
            ok = readString(value, m.header);
        } else if (key == "composition") {
            ok = readString(value, m.composition);
        } else if (key == "langs") {
            ok = readLangs(value, m.langs);
            want = "an array of {\"code\", \"tag\"} objects of strings";
        } else {
            // Refusing unknown names means a misspelt field is reported instead of being silently
            // left at its default.
            error = "unknown field \"" + key + "\"";
            return std::nullopt;
        }
        if (!ok) {
            error = "field \"" + key + "\" must be " + want;
            return std::nullopt;
        }
    }
    return m;
}

int runPanelRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool outIsTerminal) {
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage << kHelp;
            return 0;
        }
        if (arg != "--model" && arg != "--chip" && arg != "--langs" && arg != "--scale" &&
            arg != "--out") {
            err << "tavrin-panel-render: unknown argument \"" << arg << "\"\n" << kUsage;
            return 2;
        }
        if (i + 1 >= args.size()) {
            err << "tavrin-panel-render: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        if (options.contains(arg)) {
            err << "tavrin-panel-render: " << arg << " given twice\n" << kUsage;
            return 2;
        }
        options[arg] = args[++i];
    }
    const bool chip = options.contains("--chip");
    if (chip == options.contains("--model")) {
        err << "tavrin-panel-render: give either --model or --chip\n" << kUsage;
        return 2;
    }
    const std::string outPath = options.contains("--out") ? options["--out"] : "-";
    if (outPath == "-" && outIsTerminal) {
        err << "tavrin-panel-render: not writing a PNG to a terminal; use --out FILE.png\n";
        return 2;
    }

    double scale = 1;
    if (options.contains("--scale")) {
        std::istringstream in(options["--scale"]);
        in.imbue(std::locale::classic());
        if (!(in >> scale) || !in.eof() || !(scale >= 0.5 && scale <= 4)) {
            err << "tavrin-panel-render: --scale must be a number from 0.5 to 4\n";
            return 2;
        }
    }

    PanelModel model;
    if (!chip) {
        const std::string& path = options["--model"];
        std::string error;
        const std::optional<std::string> json = readFile(path, error);
        if (!json) {
            err << "tavrin-panel-render: cannot read " << path << ": " << error << "\n";
            return 2;
        }
        const std::optional<PanelModel> parsed = parsePanelModel(*json, error);
        if (!parsed) {
            err << "tavrin-panel-render: " << path << ": " << error << "\n";
            return 2;
        }
        model = *parsed;
    }

    if (options.contains("--langs")) {
        model.langs = tagsFor(splitCommas(options["--langs"]));
    }
    const PangoMeasurer measurer;
    PanelView panel(measurer);
    ChipView chipView(measurer);
    panel.model = model;
    chipView.text = chip ? options["--chip"] : "";
    const View& view = chip ? static_cast<const View&>(chipView) : panel;
    const Size size = chip ? chipView.measure() : panel.measure();
    const std::optional<PanelImage> image = PanelImage::render(view, size, measurer, true, scale);
    if (!image) {
        err << "tavrin-panel-render: a panel of " << size.width << "x" << size.height
            << " points is too large for an image (at most " << PanelImage::kMaxSide
            << " a side)\n";
        return 2;
    }
    const bool written = outPath == "-" ? image->writePng(out) : image->writePng(outPath);
    if (!written) {
        err << "tavrin-panel-render: cannot write " << (outPath == "-" ? "the output" : outPath)
            << "\n";
        return 1;
    }
    return 0;
}

} // namespace tavrin::panel
