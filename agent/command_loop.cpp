/*
 * Reads command lines on one thread and carries them out on another, so that the end of input is
 * noticed while a command still runs. The reader puts lines into a bounded queue; the calling
 * thread takes them out, parses each into a `Command`, runs it and writes the reply. When input
 * ends, the reader first calls off the waits and then closes the queue, and the lines already
 * queued are still run. Calling off shortens waits and loops but skips no release, so a pressed
 * key or button comes up.
 */
#include "agent/command_loop.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "agent/command_line.h"

namespace tavrin::agent {

// The pieces are views into `line` and are valid only as long as its text is.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        // Trailing spaces end the scan with nothing collected, and must not add an empty word, as
        // the word count selects the command.
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

std::vector<std::string_view> headSplit(std::string_view line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    const auto space = line.find(' ', start);
    if (space == std::string_view::npos) {
        return {line.substr(start)};
    }
    std::vector<std::string_view> out{line.substr(start, space - start)};
    // In "ocr " the space is the last character, so there is no second piece, and `parseCommand`
    // refuses the line for want of a path.
    if (space + 1 < line.size()) {
        out.push_back(line.substr(space + 1));
    }
    return out;
}

namespace {

// The range is checked before narrowing: 70000 gives nothing, where a bare cast would turn it into
// 4464.
std::optional<std::uint16_t> keyCodeArg(std::string_view w) {
    const auto v = parseUnsigned(w, UINT16_MAX);
    return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}

std::optional<std::uint64_t> flagsArg(std::string_view w) {
    return parseUnsigned(w, UINT64_MAX);
}

std::optional<Command> keyCommand(std::string_view keyword, std::string_view code,
                                  std::string_view flagText) {
    // Both numbers are read before the keyword matters, so "press" and "tapmod" refuse the same
    // malformed words. The caller passes only these two keywords, hence the single comparison
    // below.
    const auto key = keyCodeArg(code);
    const auto flags = flagsArg(flagText);
    if (!key || !flags) {
        return std::nullopt;
    }
    if (keyword == "press") {
        return Press{*key, *flags};
    }
    // Only the modifier keys (right Command 54 to Function 63) can be tapped: any other key
    // would type a character.
    if (*key < 54 || *key > 63) {
        return std::nullopt;
    }
    return Tapmod{*key, *flags};
}

// Nothing here is not yet a refusal: `parseCommand` goes on to try "ocr" and "hold". The word
// count is settled before any word is read, so the indexes stay within the vector.
std::optional<Command> byWordCount(const std::vector<std::string_view>& w) {
    switch (w.size()) {
    case 1:
        if (w[0] == "front") {
            return Front{};
        }
        if (w[0] == "selected") {
            return Selected{};
        }
        if (w[0] == "nudge") {
            return Nudge{};
        }
        return std::nullopt;
    case 2:
        if (w[0] == "activate") {
            // Just the 32-bit range is checked; a negative number passes and is left to the
            // backend.
            if (auto pid = parseSigned(w[1], INT32_MIN, INT32_MAX)) {
                return Activate{static_cast<std::int32_t>(*pid)};
            }
        }
        if (w[0] == "waitmods") {
            if (auto limit = parseSigned(w[1], INT64_MIN, INT64_MAX)) {
                return Waitmods{*limit};
            }
        }
        return std::nullopt;
    case 3:
        if (w[0] == "press" || w[0] == "tapmod") {
            return keyCommand(w[0], w[1], w[2]);
        }
        return std::nullopt;
    case 4:
        if (w[0] == "click") {
            const auto x = parseDouble(w[1]);
            const auto y = parseDouble(w[2]);
            // Only the upper end is limited here. Zero and negative counts are accepted and become
            // one click in `run`.
            const auto count = parseSigned(w[3], INT64_MIN, kMaxClickCount);
            if (x && y && count) {
                return Click{*x, *y, *count};
            }
        }
        return std::nullopt; // "hold" is tried only after "ocr"
    case 5:
        if (w[0] == "drag") {
            const auto x1 = parseDouble(w[1]);
            const auto y1 = parseDouble(w[2]);
            const auto x2 = parseDouble(w[3]);
            const auto y2 = parseDouble(w[4]);
            if (x1 && y1 && x2 && y2) {
                return Drag{*x1, *y1, *x2, *y2};
            }
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<Command> hold(const std::vector<std::string_view>& w) {
    // The size is tested first, since an empty line has no `w[0]`.
    if (w.size() != 4 || w[0] != "hold") {
        return std::nullopt;
    }
    const auto key = keyCodeArg(w[1]);
    const auto flags = flagsArg(w[2]);
    // Beyond this the duration cannot be waited as 32-bit microseconds; refusing the command
    // keeps every key-down paired with its key-up.
    const auto ms = parseUnsigned(w[3], kMaxHoldMs);
    if (!key || !flags || !ms) {
        return std::nullopt;
    }
    return Hold{*key, *flags, static_cast<std::uint32_t>(*ms)};
}

} // namespace

std::optional<Command> parseCommand(std::string_view line) {
    const auto w = words(line);
    if (auto command = byWordCount(w)) {
        return command;
    }
    // The path comes from the raw line, as joining the words again would lose repeated spaces.
    // "ocr 56 0 500" has four words but matches none of the four-word commands, so it gets here
    // and its path is "56 0 500". The path is copied, so the command does not depend on `line`
    // afterwards.
    const auto head = headSplit(line);
    if (head.size() == 2 && head[0] == "ocr") {
        return Ocr{std::string(head[1])};
    }
    return hold(w);
}

// The backend and the sleeper are held by reference and must outlive the runner.
CommandRunner::CommandRunner(X11Backend& backend, Sleeper& sleeper, OcrFunction ocr)
    : backend_(backend), sleeper_(sleeper), ocr_(std::move(ocr)) {}

std::string CommandRunner::selectedText() {
    std::string text = backend_.readSel();
    // With pid 0 no application has the focus, so an empty reading is final and costs no retries.
    if (!text.empty() || backend_.frontmost().pid == 0) {
        return text;
    }
    // Cancellation is tested before each wait, not after it, so a wait cut short is still followed
    // by one reading. Uncancelled, the retries add at most 5 * 120 = 600 ms.
    for (int attempt = 0; attempt < 5 && text.empty() && !sleeper_.isCancelled(); ++attempt) {
        sleeper_.sleepMs(120);
        text = backend_.readSel();
    }
    return text;
}

// Called from the reader thread while `run` may be inside a wait on the other one. The runner
// offers no way to take it back.
void CommandRunner::stopWaiting() {
    sleeper_.cancel();
}

std::string CommandRunner::front() {
    const FrontApp app = backend_.frontmost();
    return "front:" + std::to_string(app.pid) + ":" + b64(app.name);
}

std::string CommandRunner::activate(std::int32_t pid) {
    // Adds up the waits asked for, not the time that passed: a wait cut short still counts as 20.
    // It stays 0 when the backend turns the request down or the application is already in front.
    int waited = 0;
    if (backend_.activate(pid)) {
        // At most 40 checks, at 0, 20, ..., 780 ms; the wait that reaches 800 ends the poll.
        while (!sleeper_.isCancelled() && backend_.frontmost().pid != pid) {
            sleeper_.sleepMs(20);
            waited += 20;
            if (waited >= 800) {
                break;
            }
        }
    }
    // Read afresh, so the reply names whichever application is in front now; the caller compares
    // the pid to learn whether the switch took place.
    const FrontApp app = backend_.frontmost();
    return "front:" + std::to_string(app.pid) + ":" + b64(std::to_string(waited));
}

std::string CommandRunner::waitmods(std::int64_t limit) {
    constexpr std::uint64_t kHeld = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;
    std::int64_t waited = 0;
    // The limit is compared before each wait, so the result can pass it: with 25 and a key held
    // throughout, waits start at 0, 10 and 20 and the reply is "mods:30". A limit of zero or below
    // replies "mods:0" without asking the backend.
    while (waited < limit && !sleeper_.isCancelled() && (backend_.heldModifiers() & kHeld) != 0) {
        sleeper_.sleepMs(10);
        waited += 10;
    }
    return "mods:" + std::to_string(waited);
}

std::string CommandRunner::run(const Command& command) {
    static const std::string kPressed = "pressed";
    if (std::holds_alternative<Front>(command)) {
        return front();
    }
    if (std::holds_alternative<Selected>(command)) {
        // The selection comes first because its retries take time; the name is then the one in
        // front when the reply is made.
        const std::string text = selectedText();
        return "selected:" + b64(text) + ":" + b64(backend_.frontmost().name);
    }
    if (std::holds_alternative<Nudge>(command)) {
        // The position read here is also the one returned to. Without a pointer nothing is posted,
        // yet the reply is the same.
        if (const auto p = backend_.pointer()) {
            backend_.postMouse(MouseEventType::Moved, {p->x + 1, p->y}, 0);
            sleeper_.sleepMs(20);
            backend_.postMouse(MouseEventType::Moved, *p, 0);
        }
        return kPressed;
    }
    if (const auto* a = std::get_if<Activate>(&command)) {
        return activate(a->pid);
    }
    if (const auto* w = std::get_if<Waitmods>(&command)) {
        return waitmods(w->limit);
    }
    if (const auto* p = std::get_if<Press>(&command)) {
        backend_.postKey(p->keyCode, p->flags, true, false);
        sleeper_.sleepMs(8);
        backend_.postKey(p->keyCode, p->flags, false, false);
        // This second wait keeps the events of the next command apart from this key-up.
        sleeper_.sleepMs(8);
        return kPressed;
    }
    if (const auto* t = std::get_if<Tapmod>(&command)) {
        backend_.postKey(t->keyCode, t->flags, true, true);
        sleeper_.sleepMs(60);
        // The flags are 0 here, unlike on the way down, so the release does not report the
        // modifier as still held.
        backend_.postKey(t->keyCode, 0, false, true);
        return kPressed;
    }
    if (const auto* h = std::get_if<Hold>(&command)) {
        backend_.postKey(h->keyCode, h->flags, true, false);
        sleeper_.sleepMs(h->ms);
        backend_.postKey(h->keyCode, h->flags, false, false);
        return kPressed;
    }
    if (const auto* c = std::get_if<Click>(&command)) {
        const Point at{c->x, c->y};
        backend_.postMouse(MouseEventType::Moved, at, 0);
        sleeper_.sleepMs(50);
        const std::int64_t n = c->count < 1 ? 1 : c->count;
        for (std::int64_t i = 1; i <= n; ++i) {
            // `i` goes along as the click count: the second press of a double click carries 2,
            // which sets it apart from two single clicks.
            backend_.postMouse(MouseEventType::LeftDown, at, i);
            sleeper_.sleepMs(30);
            backend_.postMouse(MouseEventType::LeftUp, at, i);
            sleeper_.sleepMs(30);
            // Tested after the release, so stopping early cannot leave the button down.
            if (sleeper_.isCancelled()) {
                break;
            }
        }
        return kPressed;
    }
    if (const auto* d = std::get_if<Drag>(&command)) {
        const Point from{d->x1, d->y1};
        backend_.postMouse(MouseEventType::Moved, from, 0);
        sleeper_.sleepMs(80);
        backend_.postMouse(MouseEventType::LeftDown, from, 0);
        sleeper_.sleepMs(80);
        // Cut short, the drag still ends with its release, at the end point.
        for (int i = 1; i <= 20 && !sleeper_.isCancelled(); ++i) {
            // Runs from 0.05 to exactly 1, so the last step lands on the end point before the
            // release there. From (0, 0) to (40, 20) the first step is (2, 1).
            const double f = i / 20.0;
            backend_.postMouse(MouseEventType::LeftDragged,
                               {d->x1 + (d->x2 - d->x1) * f, d->y1 + (d->y2 - d->y1) * f}, 0);
            sleeper_.sleepMs(20);
        }
        backend_.postMouse(MouseEventType::LeftUp, {d->x2, d->y2}, 0);
        return kPressed;
    }
    // The last alternative left. A new command type needs its own branch above, as `std::get`
    // throws for one that gets this far.
    const auto& ocr = std::get<Ocr>(command);
    // Calling an empty `std::function` would throw; without a recogniser the reply is just "ocr:"
    // and the encoding of an empty text.
    return "ocr:" + b64(ocr_ ? ocr_(ocr.path) : std::string());
}

namespace {

// Lines read ahead of the command that runs. Bounded, so that a caller writing faster than the
// commands run cannot grow it without limit; the reader then waits for room.
class LineQueue {
public:
    static constexpr std::size_t kMaxBytes = kMaxCommandLine;

    void push(std::string line) {
        std::unique_lock lock(mutex_);
        // An empty queue takes a line of any size; otherwise a line above the limit would wait for
        // room that cannot come.
        changed_.wait(lock, [&] { return lines_.empty() || bytes_ + line.size() <= kMaxBytes; });
        bytes_ += line.size();
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }

    // Nothing once the queue is closed and empty.
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !lines_.empty() || closed_; });
        // Closing does not discard lines: those still queued are handed out first, and only then
        // does the caller get nothing.
        if (lines_.empty()) {
            return std::nullopt;
        }
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        // Counted from the local string, since the queue's own element is gone by now.
        bytes_ -= line.size();
        changed_.notify_all();
        return line;
    }

    void close() {
        // The flag changes under the mutex, so a `pop` between its test and its sleep cannot miss
        // the notification.
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Serves both directions: `push` waits on it for room, `pop` for a line or the close.
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    // Total size of the lines in the queue, without the one being run; guarded by `mutex_`, like
    // `lines_` and `closed_`.
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

// The next line without its terminator, skipping lines longer than `kMaxCommandLine`; nothing
// at end of input. A last line without "\n" still counts. Only the reader thread reads `in`.
std::optional<std::string> readLine(std::FILE* in) {
    std::string line;
    bool tooLong = false;
    for (;;) {
        const int c = getc_unlocked(in);
        if (c == EOF && line.empty() && !tooLong) {
            return std::nullopt;
        }
        if (c == EOF || c == '\n') {
            // Removed before the length is judged, so a line of exactly the limit is accepted with
            // either ending.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!tooLong && line.size() <= kMaxCommandLine) {
                return line;
            }
            // Dropped whole: a cut line could read as another command.
            line.clear();
            tooLong = false;
            if (c == EOF) {
                return std::nullopt;
            }
            continue;
        }
        // One byte of room beyond the limit for the "\r" of a "\r\n" ending.
        if (line.size() > kMaxCommandLine) {
            tooLong = true;
            line.clear();
        }
        if (!tooLong) {
            line += static_cast<char>(c);
        }
    }
}

} // namespace

void runCommandLoop(std::FILE* in, CommandRunner& runner, LineWriter& out) {
    LineQueue queue;
    // The thread works on this function's locals by reference, so it has to be joined before they
    // go out of scope.
    std::thread reader([&] {
        while (auto line = readLine(in)) {
            queue.push(std::move(*line));
        }
        // The caller has gone or said all it had to say; it waits for nothing more, and a long
        // command must not keep the agent alive.
        runner.stopWaiting();
        queue.close();
    });
    while (const auto line = queue.pop()) {
        if (const auto command = parseCommand(*line)) {
            out.say(runner.run(*command));
        }
    }
    // The queue gave nothing, so it is closed, which is the reader's last act: the join has next
    // to nothing to wait for.
    reader.join();
}

} // namespace tavrin::agent
