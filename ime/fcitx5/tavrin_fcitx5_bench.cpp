// Keystroke to preedit through fcitx5: one key event into a real fcitx5 instance in this process
// (fcitx5's key pipeline, the addon, the controller with the engine and the panel model) until
// the input context holds the new preedit, which happens before the key event returns. No
// companion application. "no display": the panel windows are not drawn; "Xvfb": they are, on a
// private X server. Build with -DTAVRIN_BUILD_BENCHMARKS=ON and run bench/tavrin_fcitx5_bench.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/testing/test_home.h"
#include "common/testing/x_server.h"
#include "ime/fcitx5/testing/fcitx_harness.h"

namespace tavrin::ime::fcitx5 {
namespace {

// 今天天气很好我们去公园: twenty letters, then Escape, over and over.
const std::string kLetters = "jintiantianqihenhaow";

void keystrokes(benchmark::State& state, bool withDisplay) {
    std::unique_ptr<tavrin::testing::XServer> server;
    if (withDisplay) {
        std::string why;
        server = tavrin::testing::XServer::start("1280x800x24", why);
        if (!server) {
            state.SkipWithError(("no X server: " + why).c_str());
            return;
        }
    } else {
        unsetenv("DISPLAY");
    }
    tavrin::testing::TestHome home;
    testing::FcitxHarness fcitx;
    auto& ic = fcitx.field();
    std::vector<double> micros;
    std::size_t next = 0;
    for (auto _ : state) {
        fcitx::KeyEvent event(&ic, fcitx::Key(std::string(1, kLetters[next])), false);
        const auto start = std::chrono::steady_clock::now();
        ic.keyEvent(event);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ic.preedit());
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (++next == kLetters.size()) {
            state.PauseTiming();
            fcitx.press(ic, "Escape");
            next = 0;
            state.ResumeTiming();
        }
    }
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) {
        return;
    }
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}

BENCHMARK_CAPTURE(keystrokes, no_display, false)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(keystrokes, xvfb, true)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tavrin::ime::fcitx5
