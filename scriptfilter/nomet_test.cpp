// nomet as its caller sees it: a child process with files or pipes on its standard streams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tavrin::scriptfilter {
namespace {

using namespace std::string_literals;

const std::string kNomet = TAVRIN_BIN_DIR "/nomet";

std::string tempPath(std::string_view name) {
    static std::atomic<int> serial{0};
    const auto dir = std::filesystem::path(::testing::TempDir()) /
                     ("tavrin_nomet_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / (std::to_string(serial++) + "_" + std::string(name))).string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProcessResult {
    std::string out;
    int status = -1; // exit status, or -1 when the program did not exit normally
};

// Runs `argv` (looked up on PATH) with standard input read from `inputFile`.
ProcessResult runWithInput(const std::vector<std::string>& argv, const std::string& inputFile) {
    const std::string outputFile = tempPath("out.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        return result;
    }
    result.out = readFile(outputFile);
    std::filesystem::remove(outputFile);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult runNomet(const std::string& input, std::vector<std::string> args = {}) {
    const std::string inputFile = tempPath("in.txt");
    std::ofstream(inputFile, std::ios::binary) << input;
    args.insert(args.begin(), kNomet);
    ProcessResult result = runWithInput(args, inputFile);
    std::filesystem::remove(inputFile);
    return result;
}

// A running nomet with a pipe on its standard output and, unless it reads `inputFile`, on its
// standard input too, as the companion application keeps one.
class NometProcess {
public:
    explicit NometProcess(const std::string& inputFile = "") {
        // A nomet that died must fail the test, not end it with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        int toChild[2] = {-1, -1}, fromChild[2];
        if ((inputFile.empty() && ::pipe(toChild) != 0) || ::pipe(fromChild) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inputFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
            if (fd >= 0) {
                posix_spawn_file_actions_addclose(&actions, fd);
            }
        }
        char* argv[] = {const_cast<char*>(kNomet.c_str()), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (inputFile.empty()) {
            ::close(toChild[0]);
        }
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }

    NometProcess(const NometProcess&) = delete;
    NometProcess& operator=(const NometProcess&) = delete;

    ~NometProcess() {
        closeInput();
        if (out_ >= 0) {
            ::close(out_);
        }
        exitStatus();
    }

    bool isRunning() const { return pid_ > 0; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(in_, bytes.data(), bytes.size());
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void closeInput() {
        if (in_ >= 0) {
            ::close(in_);
        }
        in_ = -1;
    }

    // The next line with its LF; what came before the end of output or before 10 s without any,
    // so that a missing answer fails the test instead of hanging it.
    std::string readLine() {
        for (;;) {
            if (const auto lf = buffered_.find('\n'); lf != std::string::npos) {
                std::string line = buffered_.substr(0, lf + 1);
                buffered_.erase(0, lf + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            char chunk[65536];
            const ssize_t n = ::poll(&p, 1, 10'000) == 1 ? ::read(out_, chunk, sizeof chunk) : -1;
            if (n <= 0) {
                return std::exchange(buffered_, "");
            }
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Peak resident memory so far, from the kernel's record of the running process.
    long peakMemoryKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:")) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }

    // Waits for the end; -1 unless it exited normally.
    int exitStatus() {
        if (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buffered_;
};

TEST(Nomet, AnswersEveryLineAndEndsWithStatusZero) {
    const struct {
        std::string input;
        std::string want;
    } kCases[] = {
        {"", ""},
        {"\n", "\n"},
        {"漢語輸入法，繁體中文。\n", "汉语输入法，繁体中文。\n"},
        {"Latin кириллица 简体中文\n", "Latin кириллица 简体中文\n"},
        {"臺灣\r\n香港\r\n", "台湾\n香港\n"},
        {"第一行\n沒有換行的最後一行", "第一行\n没有换行的最后一行\n"},
        {"漢\0語\n"s, "汉\0语\n"s},
        {"漢\xC0\xAF語\n臺\n", "漢\xC0\xAF語\n台\n"}, // an overlong "/" is not UTF-8
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        const ProcessResult r = runNomet(c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.want);
    }

    // Arguments are not read.
    const ProcessResult r = runNomet("繁體\n", {"--help", "Hans-Hant"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "繁体\n");
}

TEST(Nomet, AnswersEachLineBeforeTheNextIsWritten) {
    NometProcess nomet;
    ASSERT_TRUE(nomet.isRunning());

    const struct {
        std::string send;
        std::string want;
    } kExchanges[] = {
        {"漢語\n", "汉语\n"}, {"\n", "\n"}, {"臺灣\r\n", "台湾\n"}, {"ok\n", "ok\n"},
        {"\xFF\n", "\xFF\n"}, {"鐘錶", ""}, // half a line, answered when its LF follows
        {"\n", "钟表\n"},
    };

    for (const auto& e : kExchanges) {
        SCOPED_TRACE(e.send);
        ASSERT_TRUE(nomet.send(e.send));
        if (!e.want.empty()) {
            EXPECT_EQ(nomet.readLine(), e.want);
        }
    }
    nomet.closeInput();
    EXPECT_EQ(nomet.readLine(), "") << "nothing after the last answer";
    EXPECT_EQ(nomet.exitStatus(), 0);
}

// Whole phrases of the fixture (Traditional and Simplified Chinese, Latin, Cyrillic, emoji,
// combining marks), joined in random order into lines. The phrases stay whole because uconv
// ends each piece of text it transliterates after any character whose code has all the bits of
// U+2028 set (a mask test meant for U+2028 and U+2029), so it never applies a rule across such a
// character where the transliterator does (整齊畫一, see HantHansConverter's tests).
std::string mixedText(std::size_t bytes) {
    const std::set<std::string> kPhraseEnds = {" ",  "\t", "，", "。", "、",
                                               "；", "：", "？", "！", "　"};
    std::vector<std::string> phrases;
    std::istringstream fixture(readFile(TAVRIN_TESTDATA_DIR "/mixed.txt"));
    for (std::string line; std::getline(fixture, line);) {
        std::string phrase;
        for (std::size_t i = 0; i < line.size();) {
            std::size_t n = 1;
            while (i + n < line.size() &&
                   (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) {
                ++n;
            }
            const std::string codePoint = line.substr(i, n);
            i += n;
            phrase += codePoint;
            if (kPhraseEnds.contains(codePoint)) {
                phrases.push_back(std::exchange(phrase, ""));
            }
        }
        if (!phrase.empty()) {
            phrases.push_back(phrase);
        }
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, phrases.size() - 1);
    std::uniform_int_distribution<int> count(0, 16);
    std::string text;
    while (text.size() < bytes) {
        for (int n = count(random); n > 0; --n) {
            text += phrases[pick(random)];
        }
        text += '\n';
    }
    return text;
}

TEST(Nomet, MatchesUconvByteForByte) {
    if (std::system("command -v uconv >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "uconv (Debian's icu-devtools) is not installed";
    }
    const std::string input = tempPath("mixed.txt");
    std::ofstream(input, std::ios::binary) << mixedText(3'000'000);

    const ProcessResult ours = runWithInput({kNomet}, input);
    const ProcessResult icu =
        runWithInput({"uconv", "-f", "UTF-8", "-t", "UTF-8", "-x", "Hant-Hans"}, input);
    ASSERT_EQ(icu.status, 0);
    EXPECT_EQ(ours.status, 0);
    EXPECT_NE(icu.out, readFile(input)) << "the text holds Traditional characters";
    std::filesystem::remove(input);
    EXPECT_TRUE(ours.out == icu.out) << "nomet and uconv differ";
}

TEST(Nomet, HandlesLongLinesAndLongRunsInBoundedMemory) {
    std::string line;
    std::string want;
    while (line.size() < 10'000'000) {
        line += "漢語輸入法 Кириллица 😀 ";
        want += "汉语输入法 Кириллица 😀 ";
    }
    const ProcessResult longLines = runNomet(line + "\n" + line);
    EXPECT_EQ(longLines.status, 0);
    EXPECT_TRUE(longLines.out == want + "\n" + want + "\n");

    constexpr int kLines = 1'000'000;
    const std::string input = tempPath("million.txt");
    {
        std::ofstream lines(input, std::ios::binary);
        for (int i = 0; i < kLines; ++i) {
            lines << "繁體第" << i << "行，共一百萬行\r\n";
        }
    }
    NometProcess nomet(input);
    std::filesystem::remove(input); // nomet has it open
    ASSERT_TRUE(nomet.isRunning());
    ASSERT_EQ(nomet.readLine(), "繁体第0行，共一百万行\n");
    const long startKiB = nomet.peakMemoryKiB();
    long grownKiB = -1;
    for (int i = 1; i < kLines; ++i) {
        const std::string answer = nomet.readLine();
        if (answer != "繁体第" + std::to_string(i) + "行，共一百万行\n") {
            ADD_FAILURE() << "line " << i << " answered " << answer;
            break;
        }
        // nomet is still running here, held up by the full pipe.
        if (i == kLines - 100'000) {
            grownKiB = nomet.peakMemoryKiB() - startKiB;
        }
    }
    // About 34 MB have gone through by then; keeping them would have grown it as much.
    EXPECT_LT(grownKiB, 4 * 1024);
    EXPECT_EQ(nomet.readLine(), "");
    EXPECT_EQ(nomet.exitStatus(), 0);
}

} // namespace
} // namespace tavrin::scriptfilter
