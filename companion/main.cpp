// ostrel: the companion application of the Tavrin input method. Writes the bridge file, answers
// the input method's five paths on 127.0.0.1 and translates through a model server the user runs.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "bridge/bridge_file.h"
#include "common/support_folder.h"
#include "companion/api_key.h"
#include "companion/backend.h"
#include "companion/bridge_writer.h"
#include "companion/companion_config.h"
#include "companion/companion_log.h"
#include "companion/companion_service.h"
#include "companion/curl_upstream.h"
#include "companion/http_server.h"

namespace {

using namespace tavrin::companion;

constexpr const char* kUsage =
    "usage: ostrel [--config FILE] [--port N] [--verbose]\n"
    "       ostrel --init [--config FILE]    write a starting configuration\n"
    "       ostrel --check [--config FILE]   try the configured translation server\n";

struct Options {
    std::string configPath;
    int port = 0;
    bool verbose = false;
    bool init = false;
    bool check = false;
};

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/ostrel";
    }
    const std::string home = tavrin::homeFolder();
    return home.empty() ? std::string{} : home + "/.config/ostrel";
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            options.configPath = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 1 || port > 65535) {
                return false;
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--init") {
            options.init = true;
        } else if (arg == "--check") {
            options.check = true;
        } else {
            return false;
        }
    }
    if (options.configPath.empty()) {
        const std::string folder = configFolder();
        options.configPath = folder.empty() ? std::string{} : folder + "/ostrel.json";
    }
    return true;
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

int initConfig(const std::string& path) {
    struct stat info {};

    if (::stat(path.c_str(), &info) == 0) {
        std::cout << path << " already exists; left as it is\n";
        return 0;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        ::mkdir(folder.c_str(), 0755); // its parent, ~/.config, exists on any desktop
        for (const char* name : {"/terms.txt", "/phrases.tsv"}) {
            const std::string file = folder + name;
            if (::stat(file.c_str(), &info) != 0) {
                std::ofstream(file)
                    << (std::string(name) == "/terms.txt"
                            ? "# One term a line: words the pinyin engine should offer.\n"
                            : "# key<TAB>text a line: typing the key offers the text first.\n");
            }
        }
    }
    std::ofstream out(path);
    out << initialConfigText();
    if (!out.flush()) {
        std::cerr << "ostrel: cannot write " << path << "\n";
        return 1;
    }
    std::cout << "wrote " << path
              << "\nIt points at an Ollama server on this machine; edit \"url\" and \"model\" for "
                 "another one, then run: ostrel --check\n";
    return 0;
}

CompanionConfig loadConfig(const std::string& path, CompanionLog& log) {
    std::string text;
    if (path.empty() || !readText(path, text)) {
        log.line("no configuration at " + path +
                 ": translation is off until one is written (ostrel --init)");
        return {};
    }
    const auto parsed = parseConfig(text);
    if (!parsed) {
        log.line(path + " is not a JSON object: translation is off");
        return {};
    }
    for (const std::string& warning : parsed->warnings) {
        log.line(path + ": " + warning);
    }
    return parsed->config;
}

/// The bridge file names a companion that answers: one is already running.
bool companionRunning(const std::string& bridgePath) {
    const auto file = tavrin::bridge::readBridgeFile(bridgePath);
    if (!file) {
        return false;
    }
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(file->port) + "/ime/langs";
    const std::string tokenHeader = "X-IME-Token: " + file->token;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, tokenHeader.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return code == CURLE_OK && body.find("\"langs\"") != std::string::npos;
}

class ForeverWatch : public Watch {
public:
    bool keepGoing() override { return true; }
};

int check(const CompanionConfig& config, const std::string& apiKey) {
    std::cout << "backend: " << backendName(config.backend) << "\n";
    if (config.backend == BackendKind::None) {
        std::cout << "no translation server configured: run ostrel --init, then edit the file\n";
        return 1;
    }
    std::cout << "url: " << config.url << "\n";
    if (config.backend == BackendKind::OpenAi) {
        std::cout << "model: " << config.model << "\n";
    }
    std::cout << "api key: " << (apiKey.empty() ? "none" : "set") << "\n";
    CurlUpstream client;
    const auto backend = makeBackend(config, client, apiKey);
    ForeverWatch watch;
    int failures = 0;
    for (const Language& lang : config.langs) {
        if (lang.code == "zh") {
            continue;
        }
        TranslationJob job;
        job.draft = "你好，我们明天发货。";
        job.target = lang;
        const auto started = std::chrono::steady_clock::now();
        const TranslationOutcome outcome = backend->translate(
            job, [](const std::string&) {}, watch);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        if (outcome.error.empty()) {
            std::cout << "ok   " << lang.code << " (" << ms << " ms): " << outcome.text << "\n";
        } else {
            std::cout << "FAIL " << lang.code << " (" << ms << " ms): " << outcome.error << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (options.init) {
        return initConfig(options.configPath);
    }

    // Signals are taken by one thread with sigwait; writes to a client that went away must fail
    // with EPIPE, not end the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    CompanionLog log(std::cerr, options.verbose);
    const CompanionConfig config = loadConfig(options.configPath, log);
    std::string keyProblem;
    const std::string apiKey = loadApiKey(config, keyProblem);
    if (!keyProblem.empty()) {
        log.line("api key: " + keyProblem);
    }
    if (options.check) {
        return check(config, apiKey);
    }

    const std::string support = tavrin::supportFolder();
    const std::string bridgePath = support.empty() ? std::string{} : support + "/bridge.json";
    if (companionRunning(bridgePath)) {
        std::cerr << "ostrel: another Ostrel already answers at the port in " << bridgePath << "\n";
        return 1;
    }
    const std::string token = newToken();
    if (token.empty()) {
        std::cerr << "ostrel: no random bytes from the kernel for the token\n";
        return 1;
    }

    const auto folder = std::filesystem::path(options.configPath).parent_path().string();
    UserVocabulary vocabulary(folder + "/terms.txt", folder + "/phrases.tsv");
    TranslationMemory memory(static_cast<size_t>(config.memoryEntries));
    UpstreamSlots slots(config.maxParallel);
    CurlUpstream client;
    SetupHolder setup(std::make_shared<const ActiveSetup>(
        ActiveSetup{config, std::shared_ptr<Backend>(makeBackend(config, client, apiKey))}));
    std::atomic<bool> stopping{false};
    CompanionService service({setup, vocabulary, memory, slots, log, stopping}, token);
    CompanionHttpServer server(service, log, 16);

    const int port = server.bind(options.port);
    if (port <= 0) {
        std::cerr << "ostrel: cannot listen on 127.0.0.1"
                  << (options.port > 0 ? ":" + std::to_string(options.port) : std::string{})
                  << "\n";
        return 1;
    }
    std::string error;
    if (!writeBridgeFile(support, port, token, error)) {
        std::cerr << "ostrel: " << error << "\n";
        return 1;
    }
    log.line("listening on 127.0.0.1:" + std::to_string(port) + ", backend " +
             std::string(backendName(config.backend)) +
             (config.backend == BackendKind::None
                  ? std::string{}
                  : " at " + config.url +
                        (config.model.empty() ? std::string{} : " (" + config.model + ")")));

    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        log.line(std::string("stopping on ") + ::strsignal(signal));
        stopping = true;
        server.stop();
    });
    server.run();
    if (!stopping.exchange(true)) {
        // The server ended on its own: wake the signal thread so it can be joined.
        ::kill(::getpid(), SIGTERM);
    }
    signals.join();
    removeBridgeFileIfOurs(bridgePath, token);
    curl_global_cleanup();
    return 0;
}
