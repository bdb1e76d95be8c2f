// Wall time of recognising a 1200 x 400 screenshot-like image with three lines: lirsa's default
// run (a Chinese and a Russian pass, merged) against Tesseract's own command-line tool run once
// per language set on the same image, and the two passes inside a warm process (the agent's case).
// Run it with OMP_THREAD_LIMIT=1 in the environment, as lirsa runs.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/testing/run_program.h"
#include "ocr/image_loader.h"
#include "ocr/merge.h"
#include "ocr/tesseract_recognizer.h"
#include "ocr/testing/text_image.h"

namespace {

using namespace tavrin::ocr;

const std::string& screenshot() {
    static const std::string file = [] {
        const std::string path = testing::tempDir("bench") + "/screenshot.png";
        const auto image = testing::renderText(1200, 400,
                                               {{"今天的会议改到下午三点，请准时参加。", 40, 60},
                                                {"Модель АВ-12 готова к отгрузке", 40, 170},
                                                {"Order 4517 ships on Friday", 40, 280}},
                                               24);
        testing::writePng(image.pix.get(), path);
        return path;
    }();
    return file;
}

// Wall time of one run of the program, in seconds.
double timedRun(benchmark::State& state, const std::vector<std::string>& argv,
                const std::vector<std::string>& env) {
    const auto start = std::chrono::steady_clock::now();
    if (tavrin::testing::runProgram(argv, env).status != 0) {
        state.SkipWithError("a program failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration runs lirsa as the companion application starts it (without OMP_THREAD_LIMIT:
// lirsa restarts itself), then `tesseract img stdout -l chi_sim+eng` and `-l rus+eng` with
// Tesseract's default threading, then the same two with OMP_THREAD_LIMIT=1, its best case on a
// small machine. Interleaving keeps the three comparable on a machine whose load changes. The
// reported time is lirsa's; the counters give all three, in milliseconds per iteration.
void BM_LirsaAgainstTesseractCli(benchmark::State& state) {
    const std::string cli = TESSERACT_CLI;
    if (cli.empty() || cli.ends_with("NOTFOUND")) {
        state.SkipWithError("the tesseract program is not installed");
        return;
    }
    const auto env = tavrin::testing::environmentWithout({"OMP_THREAD_LIMIT"});
    auto limited = env;
    limited.push_back("OMP_THREAD_LIMIT=1");
    double lirsa = 0, tesseract = 0, tesseractLimited = 0;
    for (auto _ : state) {
        const double run = timedRun(state, {LIRSA_PATH, screenshot()}, env);
        lirsa += run;
        for (const char* languages : {"chi_sim+eng", "rus+eng"}) {
            tesseract += timedRun(state, {cli, screenshot(), "stdout", "-l", languages}, env);
            tesseractLimited +=
                timedRun(state, {cli, screenshot(), "stdout", "-l", languages}, limited);
        }
        state.SetIterationTime(run);
    }
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state.counters["lirsa_ms"] = benchmark::Counter(lirsa * 1000, perIteration);
    state.counters["tesseract_2_runs_ms"] = benchmark::Counter(tesseract * 1000, perIteration);
    state.counters["tesseract_2_runs_limited_ms"] =
        benchmark::Counter(tesseractLimited * 1000, perIteration);
}

BENCHMARK(BM_LirsaAgainstTesseractCli)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Loading and both passes in a process whose engines are already loaded, one pass after the
// other (argument 1) or both at once (2).
void BM_WarmTwoPasses(benchmark::State& state) {
    TesseractRecognizer recognizer;
    const std::vector<LanguagePass> passes = {kChinesePass, kRussianPass};
    const unsigned parallelism = static_cast<unsigned>(state.range(0));
    recognizePasses(recognizer, *loadImage(screenshot()), passes, parallelism); // warm-up
    for (auto _ : state) {
        const auto image = loadImage(screenshot());
        auto lines = mergePasses(passes, recognizePasses(recognizer, *image, passes, parallelism));
        benchmark::DoNotOptimize(lines);
    }
}

BENCHMARK(BM_WarmTwoPasses)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

} // namespace
