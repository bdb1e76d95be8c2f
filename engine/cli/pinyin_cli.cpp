#include "engine/cli/pinyin_cli.h"

#include <charconv>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>

#include "engine/lm/libime_sentence_model.h"
#include "engine/pinyin_engine.h"

namespace tavrin::engine {
namespace {

using nlohmann::json;

enum class Mode { Tokens, Candidates, Sentence, Predict };

struct Options {
    std::optional<std::string> dict;
    bool help = false;
    std::optional<std::string> learnedFile;
    std::optional<std::string> termsFile;
    Mode mode = Mode::Sentence;
    std::optional<int> limit;
    bool languageModel = false;
};

constexpr const char* kUsage = "usage: tavrin-pinyin [--dict PATH] [--learned FILE] [--terms FILE] "
                               "[--sentence-model lm|off] "
                               "tokens|candidates|sentence|predict [--limit N]\n"
                               "       tavrin-pinyin --help\n";

constexpr const char* kHelp =
    "\n"
    "Reads one input per line on standard input and writes exactly one line per input line.\n"
    "\n"
    "  tokens      typed pinyin -> JSON array of {\"text\",\"full\",\"start\",\"end\"}\n"
    "  candidates  typed pinyin -> JSON array of {\"word\",\"k\",\"sentence\"} (limit 90)\n"
    "  sentence    typed pinyin -> the assembled sentence as plain text\n"
    "  predict     converted text -> JSON array of continuations (limit 9)\n"
    "  --dict PATH     the dictionary (default: the installed one)\n"
    "  --learned FILE  a JSON object word -> pick count\n"
    "  --terms FILE    user terms, one per line\n"
    "  --limit N       how many candidates or predictions at most\n"
    "  --sentence-model lm|off\n"
    "                  lm: the sentence is the path libime's language model likes best\n"
    "                  (package libime-data-language-model); off, the default: word frequencies\n"
    "\n"
    "A bad argument or an unreadable file is an error on stderr with exit status 2; answers that\n"
    "cannot be written end the program with exit status 1.\n";

std::optional<Mode> parseMode(const std::string& s) {
    if (s == "tokens") {
        return Mode::Tokens;
    }
    if (s == "candidates") {
        return Mode::Candidates;
    }
    if (s == "sentence") {
        return Mode::Sentence;
    }
    if (s == "predict") {
        return Mode::Predict;
    }
    return std::nullopt;
}

std::optional<Options> parseArgs(const std::vector<std::string>& args, std::ostream& err) {
    Options o;
    bool haveMode = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--dict" || a == "--learned" || a == "--terms" ||
                                a == "--limit" || a == "--sentence-model";
        if (takesValue && i + 1 >= args.size()) {
            err << "tavrin-pinyin: " << a << " needs a value\n" << kUsage;
            return std::nullopt;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a == "--dict") {
            o.dict = args[++i];
        } else if (a == "--learned") {
            o.learnedFile = args[++i];
        } else if (a == "--terms") {
            o.termsFile = args[++i];
        } else if (a == "--sentence-model") {
            const std::string& v = args[++i];
            if (v != "lm" && v != "off") {
                err << "tavrin-pinyin: --sentence-model is lm or off, not \"" << v << "\"\n";
                return std::nullopt;
            }
            o.languageModel = v == "lm";
        } else if (a == "--limit") {
            const std::string& v = args[++i];
            int n = 0;
            const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || p != v.data() + v.size()) {
                err << "tavrin-pinyin: --limit wants an integer, not \"" << v << "\"\n";
                return std::nullopt;
            }
            o.limit = n;
        } else if (!haveMode && parseMode(a)) {
            o.mode = *parseMode(a);
            haveMode = true;
        } else {
            err << "tavrin-pinyin: unexpected argument \"" << a << "\"\n" << kUsage;
            return std::nullopt;
        }
    }
    if (!haveMode) {
        err << kUsage;
        return std::nullopt;
    }
    return o;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

std::optional<LearnedWeights> readLearned(const std::string& path, std::ostream& err) {
    const auto text = readFile(path);
    if (!text) {
        err << "tavrin-pinyin: cannot read learned weights from " << path << "\n";
        return std::nullopt;
    }
    const json doc = json::parse(*text, nullptr, false);
    if (!doc.is_object()) {
        err << "tavrin-pinyin: " << path << " is not a JSON object of word to count\n";
        return std::nullopt;
    }
    LearnedWeights learned;
    for (const auto& [word, count] : doc.items()) {
        if (count.is_number()) {
            learned[word] = count.get<double>();
        }
    }
    return learned;
}

std::optional<std::vector<std::string>> readTerms(const std::string& path, std::ostream& err) {
    const auto text = readFile(path);
    if (!text) {
        err << "tavrin-pinyin: cannot read terms from " << path << "\n";
        return std::nullopt;
    }
    std::vector<std::string> terms;
    std::size_t begin = 0;
    while (begin < text->size()) {
        std::size_t end = text->find('\n', begin);
        if (end == std::string::npos) {
            end = text->size();
        }
        std::string term = text->substr(begin, end - begin);
        if (!term.empty() && term.back() == '\r') {
            term.pop_back();
        }
        if (!term.empty()) {
            terms.push_back(std::move(term));
        }
        begin = end + 1;
    }
    return terms;
}

// The indent of -1 keeps the JSON on one line, and line breaks inside strings are escaped, so an
// answer cannot spread over two output lines.
std::string dump(const json& value) {
    // Input lines need not be UTF-8; never fail on them.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string answer(PinyinEngine& engine, const Options& o, const std::string& input) {
    switch (o.mode) {
    case Mode::Tokens: {
        json out = json::array();
        for (const PyToken& t : engine.tokenize(input)) {
            out.push_back({{"text", t.text}, {"full", t.full}, {"start", t.start}, {"end", t.end}});
        }
        return dump(out);
    }
    case Mode::Candidates: {
        json out = json::array();
        for (const Cand& c : engine.candidates(engine.tokenize(input), o.limit.value_or(90))) {
            out.push_back({{"word", c.word}, {"k", c.k}, {"sentence", c.sentence}});
        }
        return dump(out);
    }
    // Sentence mode writes plain text where the other modes write JSON.
    case Mode::Sentence:
        return engine.sentence(engine.tokenize(input));
    case Mode::Predict:
        return dump(engine.predict(input, o.limit.value_or(9)));
    }
    return {};
}

} // namespace

int runPinyinCli(const std::vector<std::string>& args, const std::string& defaultDictionary,
                 std::istream& in, std::ostream& out, std::ostream& err) {
    auto options = parseArgs(args, err);
    if (!options) {
        return 2;
    }
    if (options->help) {
        out << kUsage << kHelp << std::flush;
        return out ? 0 : 1;
    }
    std::optional<LearnedWeights> learned;
    std::optional<std::vector<std::string>> terms;
    if (options->learnedFile && !(learned = readLearned(*options->learnedFile, err))) {
        return 2;
    }
    if (options->termsFile && !(terms = readTerms(*options->termsFile, err))) {
        return 2;
    }

    PinyinEngine engine;
    engine.load(options->dict.value_or(defaultDictionary));
    // Without --dict a missing dictionary leaves the letters as typed, as the input method does
    // before its dictionary has loaded; one named on the command line must be there.
    if (options->dict && !engine.loaded()) {
        err << "tavrin-pinyin: cannot load the dictionary " << *options->dict << "\n";
        return 2;
    }
    engine.setLearned(learned.value_or(LearnedWeights{}));
    if (terms) {
        engine.addTerms(*terms);
    }
    if (options->languageModel) {
        std::string notice;
        auto model = openChosenSentenceModel(notice);
        if (!model) {
            // The answers still come, as the input method gives them without the model.
            err << "tavrin-pinyin: " << notice << "\n";
        }
        engine.setSentenceModel(std::move(model));
    }

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!(out << answer(engine, *options, line) << '\n' << std::flush)) {
            err << "tavrin-pinyin: cannot write the answers\n";
            return 1;
        }
    }
    return 0;
}

} // namespace tavrin::engine
