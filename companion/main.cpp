// ostrel: the companion application of the Tavrin input method. Writes the bridge file, answers
// the input method's five paths on 127.0.0.1 and translates through a model server the user runs.
// This file wires the process; the pieces live in the companion libraries.
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "common/file_text.h"
#include "common/support_folder.h"
#include "companion/api_key.h"
#include "companion/backend.h"
#include "companion/bridge_writer.h"
#include "companion/companion_config.h"
#include "companion/companion_log.h"
#include "companion/companion_service.h"
#include "companion/config_watch.h"
#include "companion/curl_upstream.h"
#include "companion/desktop/dbus_service.h"
#include "companion/desktop/desktop_app.h"
#include "companion/http_server.h"
#include "companion/instance_lock.h"
#include "companion/kovit_client.h"
#include "companion/ostrel_check.h"
#include "companion/ostrel_options.h"
#include "companion/ostrel_setup.h"

namespace {

using namespace tavrin::companion;
namespace desktop = tavrin::companion::desktop;

// Editors save in several steps (a new file, a rename, a chmod): read once they are done.
constexpr std::chrono::milliseconds kSettle{150};

bool exists(const std::string& path) {
    struct stat info {};

    return ::stat(path.c_str(), &info) == 0;
}

int initConfig(const std::string& path) {
    if (exists(path)) {
        std::cout << path << " already exists; left as it is\n";
        return 0;
    }
    std::string error;
    if (!tavrin::writeFileAtomically(path, initialConfigText(), 0600, error)) {
        std::cerr << "ostrel: " << error << "\n";
        return 1;
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::pair<const char*, const char*> kVocabulary[] = {
        {"/terms.txt", "# One term a line: words the pinyin engine should offer.\n"},
        {"/phrases.tsv", "# key<TAB>text a line: typing the key offers the text first.\n"},
    };
    for (const auto& [name, text] : kVocabulary) {
        if (!exists(folder + name) &&
            !tavrin::writeFileAtomically(folder + name, text, 0644, error)) {
            std::cerr << "ostrel: " << error << "\n";
        }
    }
    std::cout << "wrote " << path
              << "\nIt points at an Ollama server on this machine; edit \"url\" and \"model\" for "
                 "another one, then run: ostrel --check\n";
    return 0;
}

int check(const std::string& path) {
    const LoadedConfig loaded = loadConfigFile(path);
    std::string keyProblem;
    const std::string apiKey = loaded.problem.empty() ? loadApiKey(loaded.config, keyProblem) : "";
    CurlUpstream client;
    const auto backend = makeBackend(loaded.config, client, apiKey);
    return runCheck(path, loaded, apiKey, keyProblem, *backend, std::cout);
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

/// The session-bus method of an action's option ("--show" → "Show").
std::string methodOf(const std::string& option) {
    const DesktopActionName* action = actionByOption(option);
    return action != nullptr ? std::string(action->method) : std::string("Show");
}

/// Asks the Ostrel that holds the lock to show itself or run the action; 0 when it did.
int askRunningOstrel(const OstrelOptions& options, int argc, char** argv, std::string& error) {
    QCoreApplication bus(argc, argv);
    return tavrin::companion::desktop::callRunningOstrel(methodOf(options.action), error);
}

/// The tray application around the running server: returns when the user quits or a signal
/// comes. The server keeps its own thread, so nothing drawn here ever delays the input method.
void runDesktop(const OstrelOptions& options, int argc, char** argv, CompanionService& service,
                SetupHolder& setup, CompanionLog& log, std::function<void(QObject*)> onStart) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ostrel");
    QApplication::setDesktopFileName("ostrel");
    QApplication::setQuitOnLastWindowClosed(false);
    const char* display = std::getenv("DISPLAY");
    const bool x11 = display != nullptr && display[0] != '\0';
    desktop::DesktopApp desk({service, setup, log, options.configPath, imePreferencesPath(),
                              x11 ? findHelperProgram("kovit") : std::string{}});
    desktop::DbusService bus(desk);
    std::string error;
    if (!bus.publish(error)) {
        log.line("desktop: " + error + "; `ostrel --ACTION` cannot reach this instance");
    }
    desk.start();
    onStart(&desk);
    if (const DesktopActionName* action = actionByOption(options.action)) {
        desk.runAction(action->action);
    }
    QApplication::exec();
}

int serve(const OstrelOptions& options, int argc, char** argv) {
    // Signals are taken by one thread with sigwait; writes to a client that went away must fail
    // with EPIPE, not end the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    CompanionLog log(std::cerr, options.verbose);
    const std::string support = tavrin::supportFolder();
    std::string error;
    if (support.empty() || !tavrin::makePrivateFolder(support, error)) {
        std::cerr << "ostrel: " << (support.empty() ? "no home folder" : error) << "\n";
        return 1;
    }
    InstanceLock lock;
    const std::string lockPath = support + "/ostrel.lock";
    switch (lock.take(lockPath, error)) {
    case InstanceLock::Outcome::Taken:
        break;
    case InstanceLock::Outcome::HeldElsewhere:
        // A second start (the menu entry clicked again) shows the first one's window.
        if (!options.headless && hasDisplay() &&
            askRunningOstrel(options, argc, argv, error) == 0) {
            return 0;
        }
        std::cerr << "ostrel: another Ostrel is already running for this user (it holds "
                  << lockPath << ")" << (error.empty() ? "" : "; " + error) << "\n";
        return 1;
    case InstanceLock::Outcome::Failed:
        std::cerr << "ostrel: " << error << "\n";
        return 1;
    }
    const std::string token = newToken();
    if (token.empty()) {
        std::cerr << "ostrel: no random bytes from the kernel for the token\n";
        return 1;
    }

    CurlUpstream client;
    ConfigReloader reloader(options.configPath, client, log);
    const CompanionConfig& config = reloader.setup()->config;
    const auto folder = std::filesystem::path(options.configPath).parent_path().string();
    UserVocabulary vocabulary(folder + "/terms.txt", folder + "/phrases.tsv");
    TranslationMemory memory(static_cast<std::size_t>(config.memoryEntries));
    UpstreamSlots slots(config.maxParallel);
    SetupHolder setup(reloader.setup());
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
    if (!writeBridgeFile(support, port, token, error)) {
        std::cerr << "ostrel: " << error << "\n";
        return 1;
    }
    log.line("listening on 127.0.0.1:" + std::to_string(port) + ", " + describeConfig(config));
    std::atomic<QObject*> desktopApp{nullptr};
    ConfigWatch watch(options.configPath, kSettle, [&] {
        // What another server or model translated is not what this one would.
        if (reloader.reload(setup)) {
            memory.clear();
            if (auto* desk = static_cast<desktop::DesktopApp*>(desktopApp.load())) {
                QMetaObject::invokeMethod(
                    desk, [desk] { desk->reconfigure(); }, Qt::QueuedConnection);
            }
        }
    });
    if (!watch.isWatching()) {
        log.line("cannot watch " + options.configPath + ": edits apply at the next start");
    }

    const bool withDesktop = !options.headless && hasDisplay();
    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        log.line(std::string("stopping on ") + ::strsignal(signal));
        stopping = true;
        server.stop();
        if (withDesktop) {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    });
    if (withDesktop) {
        std::thread serving([&] { server.run(); });
        runDesktop(options, argc, argv, service, setup, log,
                   [&](QObject* desk) { desktopApp = desk; });
        desktopApp = nullptr;
        server.stop(); // the user quit from the tray, or a signal came
        serving.join();
    } else {
        if (!options.action.empty()) {
            std::cerr << "ostrel: " << options.action << " needs a desktop (no display here)\n";
        }
        server.run();
    }
    if (!stopping.exchange(true)) {
        // The server or the desktop ended on its own: wake the signal thread so it can be
        // joined.
        ::kill(::getpid(), SIGTERM);
    }
    signals.join();
    removeBridgeFileIfOurs(support + "/bridge.json", token);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parseOstrelOptions({argv + 1, argv + argc});
    if (!parsed.error.empty()) {
        std::cerr << "ostrel: " << parsed.error << "\n" << ostrelUsage();
        return 2;
    }
    OstrelOptions options = parsed.options;
    if (options.help) {
        std::cout << ostrelUsage();
        return 0;
    }
    if (options.configPath.empty()) {
        options.configPath = defaultConfigPath();
    }
    if (options.init) {
        return initConfig(options.configPath);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);

    if (!options.action.empty() && hasDisplay()) {
        // An action is for the Ostrel already running; only without one does this one start.
        std::string error;
        if (askRunningOstrel(options, argc, argv, error) == 0) {
            curl_global_cleanup();
            return 0;
        }
    }
    const int status = options.check ? check(options.configPath) : serve(options, argc, argv);
    curl_global_cleanup();
    return status;
}
