// kovit as its caller runs it: arguments, commands on standard input, lines on standard output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/event_line.h"
#include "agent/testing/agent_process.h"
#include "common/testing/run_program.h"
#include "ocr/testing/text_image.h"

namespace {

namespace fs = std::filesystem;
using tavrin::testing::environmentWithout;
using tavrin::testing::runProgram;

struct KovitRun {
    tavrin::testing::ProgramRun result;
    double seconds = 0;
};

// Feeds `input` from a file, so standard input closes as soon as it has been read.
KovitRun runKovit(const std::vector<std::string>& args, const std::string& input) {
    const fs::path inputFile =
        fs::temp_directory_path() / ("kovit_input_" + std::to_string(::getpid()));
    std::ofstream(inputFile, std::ios::binary) << input;
    std::string command = "exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) {
        command += " \"$" + std::to_string(i + 1) + "\"";
    }
    command += " < '" + inputFile.string() + "'";
    std::vector<std::string> argv = {"/bin/sh", "-c", command, KOVIT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());

    const auto start = std::chrono::steady_clock::now();
    KovitRun run{runProgram(argv, environmentWithout({"DISPLAY", "WAYLAND_DISPLAY"})), 0};
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(inputFile);
    return run;
}

TEST(KovitWithoutDisplay, StartsReportsFailuresAndAnswersEveryCommand) {
    const KovitRun run = runKovit({"bad", "a:49:256", "--watch-select", "b::36:512", "c:1:0x1"},
                                  "front\n"
                                  "\n"
                                  "waitmods 0\n"
                                  "press 36 0\n"
                                  "press 36\n"
                                  "activate 999999\n"
                                  "selected\n"
                                  "nudge\n"
                                  "click 100 200 2\n"
                                  "hold 56 0 5000000\n"
                                  "ocr /nonexistent/a b.png\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "failed:a:-1\n"
                              "failed:b:-1\n"
                              "trusted:false\n"
                              "ready\n"
                              "front:0:\n"
                              "mods:0\n"
                              "pressed\n"
                              "front:0:MA==\n"
                              "selected::\n"
                              "pressed\n"
                              "pressed\n"
                              "ocr:\n");
}

TEST(KovitWithoutDisplay, NoArgumentsGiveTrustAndReadyOnly) {
    const KovitRun run = runKovit({}, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "trusted:false\nready\n");
}

TEST(KovitWithoutDisplay, EndOfInputEndsTheProcessAtOnce) {
    // Well below the 20 s warm-up delay, which must not hold the process; the 100 ms target
    // itself is measured by the benchmark, not here.
    const KovitRun run = runKovit({"a:49:256", "b:36:512"}, "front\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_LT(run.seconds, 10.0);
}

TEST(KovitWithoutDisplay, EndOfInputEndsEvenALongCommand) {
    for (const char* command : {"hold 56 0 4000000", "click 1 2 100"}) {
        SCOPED_TRACE(command);
        auto kovit = tavrin::agent::testing::AgentProcess::start(
            {KOVIT_PATH}, environmentWithout({"DISPLAY", "WAYLAND_DISPLAY"}));
        ASSERT_TRUE(kovit);
        EXPECT_EQ(kovit->readLine(std::chrono::seconds(10)), "trusted:false");
        EXPECT_EQ(kovit->readLine(std::chrono::seconds(10)), "ready");
        kovit->send(command);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well into the command
        kovit->closeInput();
        // 100 ms is the goal; the margin is for a loaded machine.
        EXPECT_EQ(kovit->wait(std::chrono::seconds(2)), 0);
    }
}

// The value of `name` in the environment the process `pid` was started with; empty when unset.
std::string startEnvironment(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry.rfind(name + "=", 0) == 0) {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

TEST(KovitWithoutDisplay, RestartsItselfWithOneRecognitionThreadUnlessTheCallerChose) {
    struct LimitCase {
        const char* given; // nullptr: not in the caller's environment
        std::string want;
    };

    const LimitCase kCases[] = {{nullptr, "1"}, {"3", "3"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.given ? c.given : "unset");
        auto env = environmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "OMP_THREAD_LIMIT"});
        if (c.given) {
            env.push_back(std::string("OMP_THREAD_LIMIT=") + c.given);
        }
        auto kovit = tavrin::agent::testing::AgentProcess::start({KOVIT_PATH, "a:49:256"}, env);
        ASSERT_TRUE(kovit);
        // The restarted process keeps its arguments and its pipes.
        EXPECT_EQ(kovit->readLine(std::chrono::seconds(10)), "failed:a:-1");
        EXPECT_EQ(kovit->readLine(std::chrono::seconds(10)), "trusted:false");
        EXPECT_EQ(kovit->readLine(std::chrono::seconds(10)), "ready");
        EXPECT_EQ(startEnvironment(kovit->pid(), "OMP_THREAD_LIMIT"), c.want);
        kovit->send("front");
        EXPECT_EQ(kovit->readLine(std::chrono::seconds(10)), "front:0:");
        kovit->closeInput();
        EXPECT_EQ(kovit->wait(std::chrono::seconds(10)), 0);
    }
}

} // namespace

namespace {

TEST(KovitOcr, ChineseLineAboveRussianLine) {
    const std::string dir = tavrin::ocr::testing::tempDir("kovit_ocr");
    const std::string path = dir + "/two lines.png"; // a space inside the path
    auto image = tavrin::ocr::testing::renderText(
        700, 140, {{"你好世界", 20, 20}, {"Привет мир", 20, 80}}, 24);
    ASSERT_TRUE(tavrin::ocr::testing::writePng(image.pix.get(), path));

    // Two spaces make the path begin with a space; a NUL makes it name no file at all.
    const KovitRun run = runKovit({}, "ocr " + path + "\nocr  " + path + "\nocr " + path +
                                          std::string("\0x", 2) + "\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "trusted:false\nready\nocr:" +
                                  tavrin::agent::b64("你好世界\nПривет мир") + "\nocr:\nocr:\n");
}

} // namespace
