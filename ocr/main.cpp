// lirsa: prints the text lines of an image file, with their boxes, as one line of JSON.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ocr/image_loader.h"
#include "ocr/lirsa_cli.h"
#include "ocr/lookalike.h"
#include "ocr/tesseract_recognizer.h"

namespace {

constexpr std::string_view kUsage =
    "usage: lirsa IMAGE [PASS ...]\n"
    "       lirsa --help\n"
    "\n"
    "Prints the text lines of IMAGE, with their boxes in pixels, as one line of JSON:\n"
    "{\"w\":W,\"h\":H,\"lines\":[{\"x\":X,\"y\":Y,\"w\":W,\"h\":H,\"text\":\"...\"}, ...]}\n"
    "\n"
    "Each PASS is one recognition run, BCP 47 tags separated by \",\" (zh-Hant,en-US); without\n"
    "passes there are two, zh-Hans,en-US and ru-RU,en-US. A missing or unreadable image gives\n"
    "{\"w\":0,\"h\":0,\"lines\":[]}. The exit status is always 0; nothing goes to stderr.\n";

// Debian's Tesseract runs on OpenMP, whose thread pool makes recognition several times slower
// on a small machine; libgomp reads its limit only while the process loads, so the variable
// must be there before we start. Setting it first makes the new image skip this step.
void restartWithThreadLimit(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") || setenv("OMP_THREAD_LIMIT", "1", 1) != 0) {
        return;
    }
    execv("/proc/self/exe", argv);
    // Still here: the restart failed, and we run with the default threading, only slower.
}

// Our only output is the one line on stdout; the libraries' warnings must not reach the caller.
void discardStderr() {
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDERR_FILENO);
        close(devNull);
    }
}

void writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        writeAll(kUsage);
        return 0;
    }
    restartWithThreadLimit(argv);
    discardStderr();
    std::signal(SIGPIPE, SIG_IGN); // a reader that went away costs the line, not the status

    std::string line;
    try {
        tavrin::ocr::lookAlike();
        const std::vector<std::string> args(argv + 1, argv + argc);
        tavrin::ocr::TesseractRecognizer recognizer;
        line = tavrin::ocr::runLirsa(args, tavrin::ocr::loadImage, recognizer,
                                     std::max(1u, std::thread::hardware_concurrency()));
    } catch (...) {
        line = std::string(tavrin::ocr::kEmptyDocument) + "\n";
    }
    writeAll(line);
    return 0;
}
