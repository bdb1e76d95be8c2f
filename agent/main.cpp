// kovit: global hotkeys, selection reports and synthetic input for the companion application.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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

// "ocr" and the warm-up run Debian's Tesseract, whose OpenMP thread pool makes recognition
// several times slower on a small machine. libgomp reads its limit only while the process loads,
// so the variable must be there before we start; the new image finds it set and goes on. The
// process id stays the same, so the caller and getppid() see no difference.
void restartWithThreadLimit(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") || setenv("OMP_THREAD_LIMIT", "1", 1) != 0) {
        return;
    }
    execv("/proc/self/exe", argv);
    // Still here: the restart failed, and recognition runs with the default threading, slower.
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
    restartWithThreadLimit(argv);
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

    std::thread commands([] {
        runCommandLoop(stdin, runner, out);
        // End of input is the only orderly end. _exit skips static destructors, which a
        // recognition still running on the warm-up thread, or the event loop, could trip over;
        // so no key is left down and no key's auto-repeat left off, release them here.
        if (xlib) {
            xlib->releaseHeldKeys();
        }
        std::fflush(stdout);
        _exit(0);
    });
    if (xlib) {
        static Events events(hotkeys, out, monitor.get());
        xlib->runEvents(events);
    }
    commands.join();
    return 0;
}
