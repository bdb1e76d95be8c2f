#include "panel/render/panel_render.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ime/languages.h"
#include "panel/chip_view.h"
#include "panel/panel_image.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::panel {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kUsage =
    "usage: tavrin-panel-render (--model FILE.json | --chip TEXT) [--langs ru,en,zh] "
    "[--out FILE.png]\n";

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

bool readInt(const Json& value, int& out) {
    if (!value.is_number_integer()) {
        return false;
    }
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
    out.clear();
    for (const Json& item : value) {
        if (!item.is_string()) {
            return false;
        }
        out.push_back(item.get<std::string>());
    }
    return true;
}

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

// The language list of one run: the tool leaves the process's tables as it found them.
class LangsOverride {
public:
    explicit LangsOverride(std::vector<std::string> langs) : saved_(std::move(ime::LANGS)) {
        ime::LANGS = std::move(langs);
    }

    ~LangsOverride() { ime::LANGS = std::move(saved_); }

    LangsOverride(const LangsOverride&) = delete;
    LangsOverride& operator=(const LangsOverride&) = delete;

private:
    std::vector<std::string> saved_;
};

std::optional<std::string> readFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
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
    const Json doc = Json::parse(json, nullptr, false);
    if (doc.is_discarded()) {
        error = "not valid JSON";
        return std::nullopt;
    }
    if (!doc.is_object()) {
        error = "the model must be a JSON object";
        return std::nullopt;
    }
    PanelModel m;
    for (const auto& [key, value] : doc.items()) {
        bool ok = false;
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
        } else {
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
            out << kUsage;
            return 0;
        }
        if (arg != "--model" && arg != "--chip" && arg != "--langs" && arg != "--out") {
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

    const LangsOverride langs(options.contains("--langs") ? splitCommas(options["--langs"])
                                                          : ime::LANGS);
    const PangoMeasurer measurer;
    PanelView panel(measurer);
    ChipView chipView(measurer);
    panel.model = model;
    chipView.text = chip ? options["--chip"] : "";
    const View& view = chip ? static_cast<const View&>(chipView) : panel;
    const Size size = chip ? chipView.measure() : panel.measure();
    const std::optional<PanelImage> image = PanelImage::render(view, size, measurer, true);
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
