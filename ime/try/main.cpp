// tavrin-try: the input method in a terminal, on a document held in memory — interactively, or
// driven by a script that prints the state after every event.
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/curl_transport.h"
#include "common/data_files.h"
#include "common/poll_main_loop.h"
#include "engine/lm/libime_sentence_model.h"
#include "ime/dictionary_load.h"
#include "ime/file_preferences.h"
#include "ime/try/session.h"
#include "ime/try/terminal.h"

namespace {

using namespace tavrin;
using namespace tavrin::ime;
using namespace tavrin::ime::tryout;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: tavrin-try [--dict PATH] [--clipboard TEXT] [--sentence-model lm|off] [--script "
    "FILE|-]\n"
    "  without --script: an interactive session in this terminal\n"
    "  --script FILE: one event per line (- reads standard input); prints the state after each\n"
    "  --sentence-model lm: sentences weighed by libime's language model\n"
    "       (package libime-data-language-model); off, the default: by word frequencies\n"
    "       tavrin-try --help\n";

struct Options {
    std::optional<std::string> script;
    std::string dict;
    std::optional<std::string> clipboard;
    bool languageModel = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    options.dict = findDataFile(kDictionaryFile);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        if (arg == "--script") {
            options.script = argv[++i];
        } else if (arg == "--dict") {
            options.dict = argv[++i];
        } else if (arg == "--clipboard") {
            options.clipboard = argv[++i];
        } else if (arg == "--sentence-model") {
            const std::string_view value = argv[++i];
            if (value != "lm" && value != "off") {
                return std::nullopt;
            }
            options.languageModel = value == "lm";
        } else {
            return std::nullopt;
        }
    }
    return options;
}

int runScript(std::istream& in, TrySession& session, PollMainLoop& loop) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const auto event = parseScriptLine(line);
        if (!event) {
            std::cerr << "tavrin-try: line " << number << " is not an event: " << line << '\n';
            return 2;
        }
        const auto consumed = session.apply(*event);
        loop.runReady();
        Json out{{"event", line}, {"consumed", consumed ? Json(*consumed) : Json(nullptr)}};
        out.update(session.state());
        std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    }
    return 0;
}

// Raw input for as long as it lives: keys arrive one by one, unechoed, Ctrl+C as a byte.
class RawTerminal {
public:
    RawTerminal() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
    }

    ~RawTerminal() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }

    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

int runInteractive(TrySession& session, PollMainLoop& loop) {
    RawTerminal raw;
    std::string shown;
    const auto redraw = [&] {
        const std::string screen = screenText(session, true);
        if (screen == shown) {
            return;
        }
        shown = screen;
        std::cout << "\x1b[H\x1b[J" << screen << std::flush;
    };
    session.apply(textEvent(ScriptEvent::Kind::Activate, ""));
    std::string unfinished; // a character the last read cut in two
    ScopedHandle input = loop.watch(STDIN_FILENO, kIoRead, [&](unsigned) {
        char bytes[256];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) {
            return loop.quit();
        }
        unfinished.append(bytes, static_cast<std::size_t>(n));
        TerminalInput decoded = decodeTerminalInput(unfinished);
        unfinished = std::move(decoded.unfinished);
        for (const ScriptEvent& event : decoded.events) {
            session.apply(event);
        }
        if (decoded.quit) {
            return loop.quit();
        }
        redraw();
    });
    // Translations, chips and their timers change the screen between keys.
    ScopedHandle tick;
    std::function<void()> refresh = [&] {
        redraw();
        tick = loop.after(std::chrono::milliseconds(50), refresh);
    };
    refresh();
    loop.run();
    std::cout << "\x1b[H\x1b[J" << session.document().text() << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << kUsage;
        return 0;
    }
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    std::ifstream file;
    if (options->script && *options->script != "-") {
        file.open(*options->script);
        if (!file) {
            std::cerr << "tavrin-try: cannot read " << *options->script << '\n';
            return 2;
        }
    } else if (!options->script && !isatty(STDIN_FILENO)) {
        std::cerr << "tavrin-try: standard input is not a terminal; give --script FILE (or -)\n";
        return 2;
    }

    PollMainLoop loop;
    bridge::CurlTransport transport(loop);
    FilePreferences prefs(FilePreferences::defaultPath());
    engine::PinyinEngine engine;
    if (options->languageModel) {
        std::string notice;
        auto model = engine::openChosenSentenceModel(notice);
        if (!model) {
            std::cerr << "tavrin-try: " << notice << "\n";
        }
        engine.setSentenceModel(std::move(model));
    }
    TrySession session(engine, loop, prefs, transport,
                       [&loop](MainLoop::Duration span) { loop.runFor(span); });
    std::jthread loader = launchInputMethod(engine, session.learnedCounts(), options->dict);
    // A script sees the loaded dictionary from its first key, so its output does not depend on
    // how fast the machine reads it.
    if (options->script) {
        loader.join();
    }
    if (options->clipboard) {
        session.apply(textEvent(ScriptEvent::Kind::Clipboard, *options->clipboard));
    }

    if (!options->script) {
        return runInteractive(session, loop);
    }
    return runScript(file.is_open() ? file : std::cin, session, loop);
}
