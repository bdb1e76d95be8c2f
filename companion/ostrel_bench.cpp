// What ostrel adds to a translation, what it keeps of streams the client dropped, and what a line
// through its nomet child costs.
// Run: cmake --preset release && cmake --build build/release -j2 --target ostrel_bench ostrel
//      && build/release/bench/ostrel_bench
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "common/testing/test_home.h"
#include "companion/line_filter_child.h"
#include "companion/testing/ostrel_harness.h"

namespace tavrin::companion {
namespace {

using namespace testing;
using Json = nlohmann::json;

long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

long openDescriptors(pid_t pid) {
    long count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count - 2;
}

Json configFor(const FakeModelServer& model, const std::string& name) {
    return {{"backend", "openai"}, {"url", model.url() + "/v1"}, {"model", name}};
}

/// Time to the first event at the client, less the time the model server took to its first byte.
void BM_AddedLatencyToFirstEvent(benchmark::State& state) {
    tavrin::testing::TestHome home;
    FakeModelServer model;
    OstrelProcess ostrel(configFor(model, "fixture-fast"));
    // The first answer shows Ostrel how the model begins; until then it holds partial text back.
    streamAndDrop(ostrel.bridge().port, Json{{"draft", "预热"}}.dump(), ostrel.bridge().token);
    std::vector<double> added;
    int i = 0;
    for (auto _ : state) {
        // A new text each time: a remembered one would not reach the model server.
        const std::string draft = "你好 " + std::to_string(i++);
        const std::string body = Json{{"draft", draft}, {"target", "ru"}}.dump();
        const int64_t sent = monotonicNs();
        const DroppedStream stream =
            streamAndDrop(ostrel.bridge().port, body, ostrel.bridge().token);
        Json entry;
        for (const Json& seen : model.log()) {
            if (seen["text"] == draft && seen["target"] == "ru") {
                entry = seen;
            }
        }
        const int64_t modelNs =
            entry["first_byte_ns"].get<int64_t>() - entry["received_ns"].get<int64_t>();
        added.push_back(static_cast<double>(stream.droppedNs - sent - modelNs) / 1e6);
    }
    std::sort(added.begin(), added.end());
    state.counters["median_ms"] = added[added.size() / 2];
    state.counters["p99_ms"] = added[std::min(added.size() - 1, added.size() * 99 / 100)];
}

BENCHMARK(BM_AddedLatencyToFirstEvent)->Iterations(500)->Unit(benchmark::kMillisecond);

/// 500 streams the client leaves after the first event: what is left afterwards.
void BM_DroppedStreamsLeaveNothing(benchmark::State& state) {
    tavrin::testing::TestHome home;
    FakeModelServer model;
    OstrelProcess ostrel(configFor(model, "fixture-slow"));
    // Warm up: the first requests grow the pool and the allocator's arenas.
    for (int i = 0; i < 20; ++i) {
        streamAndDrop(ostrel.bridge().port, Json{{"draft", "预热"}}.dump(), ostrel.bridge().token);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long fdsBefore = openDescriptors(ostrel.pid());
    const long threadsBefore = statusField(ostrel.pid(), "Threads");
    const long rssBefore = statusField(ostrel.pid(), "VmRSS");
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            streamAndDrop(ostrel.bridge().port,
                          Json{{"draft", "你好 " + std::to_string(i)}, {"target", "ru"}}.dump(),
                          ostrel.bridge().token);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long running = 0;
    for (const Json& entry : model.log()) {
        running += entry.contains("aborted_ns") || entry.contains("completed") ? 0 : 1;
    }
    state.counters["fds_left"] = static_cast<double>(openDescriptors(ostrel.pid()) - fdsBefore);
    state.counters["threads_left"] =
        static_cast<double>(statusField(ostrel.pid(), "Threads") - threadsBefore);
    state.counters["upstream_left"] = static_cast<double>(running);
    state.counters["rss_growth_kB"] =
        static_cast<double>(statusField(ostrel.pid(), "VmRSS") - rssBefore);
}

BENCHMARK(BM_DroppedStreamsLeaveNothing)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleResidentMemory(benchmark::State& state) {
    tavrin::testing::TestHome home;
    FakeModelServer model;
    OstrelProcess ostrel(configFor(model, "fixture"));
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    state.counters["idle_rss_MB"] =
        static_cast<double>(statusField(ostrel.pid(), "VmRSS")) / 1024.0;
}

BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Time from the request to the target's first event, to its "done" and to the English (which
/// starts with the target's first words), with the model's reading on (argument 0: 1) or off (0),
/// on a model server that serves one request at a time (argument 1: 1) or many (0).
void BM_FirstEventWithReadingAndLanguages(benchmark::State& state) {
    const bool reading = state.range(0) != 0;
    const bool oneSlot = state.range(1) != 0;
    tavrin::testing::TestHome home;
    FakeModelServer model;
    Json config = configFor(model, oneSlot ? "fixture-oneslot" : "fixture");
    config["reading"] = reading;
    config["langs"] = {"ru", "en", "zh"};
    OstrelProcess ostrel(config);
    streamAndDrop(ostrel.bridge().port, Json{{"draft", "预热"}}.dump(), ostrel.bridge().token);
    std::vector<double> first, done, english;
    int i = 0;
    for (auto _ : state) {
        const std::string confirmed = "我想" + std::to_string(i++);
        const Json body = {{"draft", confirmed + "买一见衣服"},
                           {"confirmed", confirmed},
                           {"pinyin", "mai'yi'jian'yi'fu"},
                           {"target", "ru"}};
        const int64_t sent = monotonicNs();
        const auto events = timedStream(ostrel.bridge().port, body.dump(), ostrel.bridge().token);
        for (const auto& [at, event] : events) {
            if (first.size() < done.size() + 1 && event.contains("ru")) {
                first.push_back(static_cast<double>(at - sent) / 1e6);
            }
            if (event.contains("done")) {
                done.push_back(static_cast<double>(at - sent) / 1e6);
            }
            if (event.contains("en")) {
                english.push_back(static_cast<double>(at - sent) / 1e6);
            }
        }
    }
    const auto median = [](std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        return times.empty() ? -1.0 : times[times.size() / 2];
    };
    state.counters["first_ms"] = median(first);
    state.counters["done_ms"] = median(done);
    state.counters["english_ms"] = median(english); // what a Tab after the commit can offer
}

BENCHMARK(BM_FirstEventWithReadingAndLanguages)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

/// One recognised line of a customer's Traditional Chinese through the running nomet child: what
/// each picture or selection in Traditional characters pays. The repetitions' median is the
/// figure.
void BM_NometChildPerLine(benchmark::State& state) {
    LineFilterChild nomet(NOMET_PATH);
    const std::string line = "您好，請問這個產品還有貨嗎？我們下週要訂五百件，運費怎麼算？";
    if (!nomet.filter(line, std::chrono::seconds(5))) { // started before the timing
        state.SkipWithError("nomet did not answer");
        return;
    }
    for (auto _ : state) {
        auto simplified = nomet.filter(line, std::chrono::seconds(1));
        benchmark::DoNotOptimize(simplified);
    }
}

BENCHMARK(BM_NometChildPerLine)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace tavrin::companion
