// Latency of the bridge on loopback, against the companion fixture:
//   OneShotRoundTrip   bridgeCall to its `done`, one call at a time;
//   StreamLineLatency  from the moment the fixture hands a line (LF included) to the kernel to
//                      the moment `onObj` receives its object, both on CLOCK_MONOTONIC.
// Both report the median and the 99th percentile in microseconds as counters. The fixture is a
// Python process, so the figures include its share of the work.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/curl_transport.h"
#include "bridge/json_call.h"
#include "bridge/stream_call.h"
#include "bridge/testing/companion_fixture.h"
#include "common/poll_main_loop.h"
#include "common/testing/test_home.h"

namespace tavrin::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Setup {
    tavrin::testing::TestHome home;
    PollMainLoop loop;
    CurlTransport transport{loop};
    testing::CompanionFixture companion{home.supportFolder()};
};

Setup& setup() {
    static Setup s;
    return s;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["samples"] = static_cast<double>(micros.size());
}

void OneShotRoundTrip(benchmark::State& state) {
    Setup& s = setup();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        bool done = false;
        bridgeCall(s.transport, "/ime/commit", json{{"text", "Привет"}, {"target", "ru"}},
                   [&](std::optional<json> reply) {
                       done = true;
                       benchmark::DoNotOptimize(reply);
                   });
        s.loop.runUntil([&] { return done; }, 30s);
        const auto t1 = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (!done) {
            state.SkipWithError("no answer");
        }
    }
    report(state, micros);
}

BENCHMARK(OneShotRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void StreamLineLatency(benchmark::State& state) {
    Setup& s = setup();
    const int lines = static_cast<int>(state.range(0));
    std::vector<double> micros;
    for (auto _ : state) {
        s.companion.script("/ime/stream", {{{"parts", {{{"stamps", lines}, {"every", 0.005}}}}}});
        int got = 0;
        auto stream = StreamCall::create(
            s.transport, "/ime/stream", json{{"draft", "你好"}},
            [&](const json& obj) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                const auto sent = std::chrono::nanoseconds(obj.value("sentNs", 0LL));
                micros.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
                ++got;
            },
            [&](const std::string&) { state.SkipWithError("stream failed"); });
        s.loop.runUntil([&] { return got == lines; }, 60s);
        s.loop.runUntil([&] { return s.transport.activeTransfers() == 0; }, 10s);
    }
    report(state, micros);
}

BENCHMARK(StreamLineLatency)->Arg(200)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tavrin::bridge
