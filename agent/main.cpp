// kovit: global hotkeys, selection reports and synthetic input for the companion application.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/command_line.h"
#include "agent/command_loop.h"
#include "agent/event_line.h"
#include "agent/ocr_command.h"
#include "agent/selection.h"
#include "agent/start_up.h"
#include "agent/x11/xlib_backend.h"
#include "agent/x11_backend.h"
#include "ocr/image_loader.h"
#include "ocr/tesseract_recognizer.h"

using namespace tavrin::agent;

namespace {

constexpr const char* kUsage =
    "usage: kovit [--watch-select] [NAME:KEYCODE:MODIFIERS ...]\n"
    "       kovit --help\n"
    "\n"
    "The global hotkey and selection agent of a desktop application, which starts it as a child:\n"
    "commands one per line on standard input, replies and event lines on standard output, until\n"
    "standard input closes.\n"
    "\n"
    "  --watch-select          report left-button presses and mouse selections\n"
    "  NAME:KEYCODE:MODIFIERS  a global hotkey: a macOS virtual key code (49 = Space) and a\n"
    "                          Carbon modifier mask (256 Super, 512 Shift, 2048 Alt, 4096\n"
    "                          Control, summed); its event line is NAME\n"
    "\n"
    "Other arguments are ignored. Start-up lines: registered:NAME or failed:NAME:CODE per hotkey,\n"
    "trusted:true or trusted:false, ready. Commands: front, selected, nudge, activate PID,\n"
    "waitmods MS, press KEY FLAGS, tapmod KEY FLAGS, click X Y N, hold KEY FLAGS MS,\n"
    "drag X1 Y1 X2 Y2, ocr PATH; their replies are in agent/README.md of the sources.\n";

// "ocr" and the warm-up run Debian's Tesseract, whose OpenMP thread pool makes recognition
// several times slower on a small machine. libgomp reads its limit only while the process loads,
// so the variable must be there before we start; the new image finds it set and goes on. The
// process id stays the same, so the caller and getppid() see no difference.
void restartWithThreadLimit(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") || setenv("OMP_THREAD_LIMIT", "1", 1) != 0) {
        return;
    }
    // By its real path: exec'd through /proc/self/exe the process would be named "exe", and
    // `pgrep kovit` would not find it.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return;
    }
    path[length] = '\0';
    execv(path, argv);
    // Still here: the restart failed, and recognition runs with the default threading, slower.
}

// The signals that ask the agent to end (a caller's kill, Ctrl+C in a terminal, a closed
// terminal). They are blocked in every thread and read from a descriptor by the main thread,
// which can then release what a command holds down; a handler could do none of that safely.
// A signal the starter set to be ignored (nohup, a background job) stays ignored: blocked, it
// would be queued instead. Nothing when the descriptor cannot be made, and the signals keep
// their default action.
std::optional<int> blockEndSignals(sigset_t& signals) {
    sigemptyset(&signals);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};

        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            sigaddset(&signals, s);
        }
    }
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return std::nullopt;
    }
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (fd < 0) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return std::nullopt;
    }
    return fd;
}

// Waits for one of the blocked signals and ends the process by it, after `cleanUp`, so the
// caller sees the agent killed by that signal as before.
[[noreturn]] void endBySignal(int fd, const sigset_t& signals, void (*cleanUp)()) {
    signalfd_siginfo info{};
    ssize_t n = 0;
    do {
        n = read(fd, &info, sizeof info);
    } while (n < 0 && errno == EINTR);
    // A descriptor that fails cannot tell which signal came; the first of the set stands in.
    const int signal = n == sizeof info ? static_cast<int>(info.ssi_signo) : SIGTERM;
    cleanUp();
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    raise(signal);
    _exit(128 + signal); // not reached
}

class Events final : public x11::EventSink {
public:
    Events(const Hotkeys& hotkeys, LineWriter& out, MouseMonitor* monitor)
        : hotkeys_(hotkeys), out_(out), monitor_(monitor) {}

    void hotkeyPressed(std::uint32_t id) override {
        if (const auto line = hotkeyLine(hotkeys_, id)) {
            out_.say(*line);
        }
    }

    void leftButton(bool down, Point at) override {
        if (!monitor_) {
            return;
        }
        if (down) {
            monitor_->buttonDown(at, std::chrono::steady_clock::now());
        } else {
            monitor_->buttonUp(at);
        }
    }

private:
    const Hotkeys& hotkeys_;
    LineWriter& out_;
    MouseMonitor* monitor_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    restartWithThreadLimit(argv);
    // Before any thread starts, so that every thread inherits the blocked signals.
    sigset_t endSignals;
    const std::optional<int> endFd = blockEndSignals(endSignals);
    // The caller reads lines as events; each must reach the pipe as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    static LineWriter out(fileSink(stdout));
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));

    // Without a display the agent still speaks its protocol, with nothing to observe.
    static NoDisplayBackend noDisplay;
    static std::unique_ptr<x11::XlibBackend> xlib = x11::XlibBackend::open(nullptr);
    static X11Backend& backend = xlib ? static_cast<X11Backend&>(*xlib) : noDisplay;

    static const Hotkeys hotkeys = registerHotkeys(line, backend, out);
    const auto selfPid = static_cast<std::int32_t>(getppid());

    static tavrin::ocr::TesseractRecognizer recognizer;
    static ThreadSleeper sleeper;
    static CommandRunner runner(backend, sleeper, [](const std::string& path) {
        return recognizeText(recognizer, tavrin::ocr::loadImage(path));
    });
    static std::unique_ptr<MouseMonitor> monitor;
    if (xlib && line.watchSelect && xlib->watchMouse()) {
        monitor = std::make_unique<MouseMonitor>(backend, runner, sleeper, out, selfPid);
    }
    out.say("ready");

    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpDelaySeconds));
        warmUp(recognizer);
    }).detach();

    std::thread([] {
        runCommandLoop(stdin, runner, out);
        // End of input is the caller's way to end the agent. _exit skips static destructors, which
        // a recognition still running on the warm-up thread, or the event loop, could trip over; so
        // no key is left down and no key's auto-repeat left off, release them here.
        if (xlib) {
            xlib->releaseHeldInput();
        }
        std::fflush(stdout);
        _exit(0);
    }).detach();
    if (xlib) {
        static Events events(hotkeys, out, monitor.get());
        xlib->runEvents(events, endFd.value_or(-1));
    }
    // The events have ended (a signal, or the server went away): only a signal is left to wait
    // for, while the command loop may still end the process at end of input.
    if (endFd) {
        endBySignal(*endFd, endSignals, [] {
            if (xlib) {
                xlib->releaseHeldInput();
            }
        });
    }
    for (;;) {
        pause();
    }
}
