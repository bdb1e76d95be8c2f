// What one candidate pick costs the main thread with 20,000 learned words, on the shipped
// dictionary and a preference file in a temporary folder:
//   BM_PickRewritingTheFile  the whole map read, counted, stored and fsynced, and handed whole to
//                            the engine, at every pick (how picks used to be counted);
//   BM_PickLearnedWords      LearnedWords over FilePreferences, whose writer thread merges and
//                            writes the file in the background; here after 5 ms instead of
//                            500 and with picks 0.2 ms apart, so that it writes all through the
//                            run and the picks meet it.
// Arg 0 picks known words; arg 1 a new word at every pick, each then dropped by the prune at the
// limit. Counters p50_us and p99_us are per pick. BM_DeactivateAfterAPick times what a host
// calls on deactivate: arg 0 flush(), which waits for the write; arg 1 writeSoon(), which hands it
// to the writer thread.
//   BM_StartUpAndFirstPick   a host's start (the store and LearnedWords read the file) and its
//                            first pick, over a file of 20,000 learned words and over one of
//                            2.2 million (37 MB, such as a runaway hand-made import leaves).
// Build with -DTAVRIN_BUILD_BENCHMARKS=ON and run <build>/bench/preferences_bench.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/pinyin_engine.h"
#include "ime/file_preferences.h"
#include "ime/learned_words.h"

namespace tavrin::ime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kLearned = 20000;

engine::PinyinEngine& loadedEngine() {
    static engine::PinyinEngine* engine = [] {
        auto* e = new engine::PinyinEngine;
        e->load(std::string(TAVRIN_BUILD_DATA_DIR) + "/pinyin.dict");
        return e;
    }();
    return *engine;
}

// A preference file in a fresh folder holding kLearned counts of 2 (no prune drops them) and the
// other keys a user has; removed with the object.
class PreferenceFolder {
public:
    PreferenceFolder() {
        std::string dir = (fs::temp_directory_path() / "tavrin_pick_XXXXXX").string();
        dir_ = ::mkdtemp(dir.data()) ? dir : std::string();
        Json doc = {{"tone", "formal"}, {"target", "en"}, {"target.org.app", "ru"}};
        for (int i = 0; i < kLearned; ++i) {
            doc["learned"]["词" + std::to_string(i)] = 2;
        }
        std::ofstream(path()) << doc.dump(2);
    }

    ~PreferenceFolder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path() const { return dir_ + "/defaults.json"; }

private:
    std::string dir_;
};

// The preference file as it used to be: every change rewrites and fsyncs the whole file before
// returning.
class WriteThroughPreferences final : public Preferences {
public:
    explicit WriteThroughPreferences(std::string path) : path_(std::move(path)) {
        std::ifstream in(path_);
        values_ = Json::parse(in, nullptr, false);
    }

    std::optional<Json> value(const std::string& key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional<Json>(*it);
    }

    void setValue(const std::string& key, Json value) override {
        values_[key] = std::move(value);
        const std::string bytes = values_.dump(2) + "\n";
        std::string temp = path_ + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const bool ok =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
        ::close(fd);
        if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) {
            ::unlink(temp.c_str());
        }
    }

private:
    std::string path_;
    Json values_;
};

// How a pick was counted before LearnedWords.
void learnRewritingEverything(Preferences& prefs, engine::PinyinEngine& engine,
                              const std::string& word) {
    std::map<std::string, double> m = readCounts(prefs, "learned");
    m[word] += 1;
    if (m.size() > LearnedWords::kLimit) {
        std::erase_if(m, [](const auto& entry) { return entry.second <= 1; });
    }
    prefs.setValue("learned", m);
    engine.setLearned(engine::LearnedWeights(m.begin(), m.end()));
}

std::string pickedWord(bool newWords, std::int64_t i) {
    return newWords ? "新" + std::to_string(i) : "词" + std::to_string(i % kLearned);
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// Picks `pause` apart (not timed), so that a background writer gets to run between them.
template <typename Pick>
void timePicks(benchmark::State& state, Pick pick, std::chrono::microseconds pause = {}) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    std::int64_t i = 0;
    for (auto _ : state) {
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        const auto start = Clock::now();
        pick(pickedWord(state.range(0) == 1, i++));
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        state.SetIterationTime(took.count() / 1e6);
        micros.push_back(took.count());
    }
    reportPercentiles(state, micros);
}

void BM_PickRewritingTheFile(benchmark::State& state) {
    engine::PinyinEngine& engine = loadedEngine();
    if (!engine.loaded()) {
        state.SkipWithError("no dictionary at the build data folder");
        return;
    }
    const PreferenceFolder folder;
    WriteThroughPreferences prefs(folder.path());
    engine.setLearned({});
    timePicks(state,
              [&](const std::string& word) { learnRewritingEverything(prefs, engine, word); });
}

void BM_PickLearnedWords(benchmark::State& state) {
    engine::PinyinEngine& engine = loadedEngine();
    if (!engine.loaded()) {
        state.SkipWithError("no dictionary at the build data folder");
        return;
    }
    const PreferenceFolder folder;
    FilePreferences prefs(folder.path(), std::chrono::milliseconds(5));
    LearnedWords learned(prefs, engine);
    engine.setLearned(learned.counts());
    timePicks(
        state, [&](const std::string& word) { learned.record(word); },
        std::chrono::microseconds(200));
    state.counters["file_writes"] = prefs.writes();
}

// What deactivation costs the host after a pick: flush() waits for one merge and write,
// writeSoon() does not.
void BM_DeactivateAfterAPick(benchmark::State& state) {
    engine::PinyinEngine& engine = loadedEngine();
    const PreferenceFolder folder;
    FilePreferences prefs(folder.path(), std::chrono::hours(1));
    LearnedWords learned(prefs, engine);
    std::vector<double> micros;
    std::int64_t i = 0;
    for (auto _ : state) {
        learned.record(pickedWord(false, i++));
        const auto start = Clock::now();
        if (state.range(0) == 0) {
            prefs.flush();
        } else {
            prefs.writeSoon();
        }
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        state.SetIterationTime(took.count() / 1e6);
        micros.push_back(took.count());
    }
    reportPercentiles(state, micros);
}

// `words` counts, a third of them 1 (what the old prune dropped), the rest up to 9.
void writeLearnedFile(const std::string& path, std::int64_t words) {
    std::string text = R"({"tone": "formal", "target": "en", "target.org.app": "ru", "learned": {)";
    text.reserve(static_cast<std::size_t>(words) * 18 + 128);
    for (std::int64_t i = 0; i < words; ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += "  \"词" + std::to_string(i) + "\": " + std::to_string(1 + i % 3 * (i % 4 + 1));
    }
    text += "\n}}\n";
    std::ofstream(path, std::ios::binary) << text;
}

void BM_StartUpAndFirstPick(benchmark::State& state) {
    engine::PinyinEngine& engine = loadedEngine();
    const PreferenceFolder folder;
    double loadMs = 0;
    double pickMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeLearnedFile(folder.path(), state.range(0));
        state.counters["file_mb"] = static_cast<double>(fs::file_size(folder.path())) / 1e6;
        state.ResumeTiming();
        const auto start = Clock::now();
        FilePreferences prefs(folder.path(), std::chrono::hours(1));
        LearnedWords learned(prefs, engine);
        const auto loaded = Clock::now();
        learned.record("新词");
        const auto picked = Clock::now();
        loadMs = std::chrono::duration<double, std::milli>(loaded - start).count();
        pickMs = std::chrono::duration<double, std::milli>(picked - loaded).count();
        state.SetIterationTime(std::chrono::duration<double>(picked - start).count());
        state.counters["words"] = static_cast<double>(learned.counts().size());
    }
    state.counters["load_ms"] = loadMs;
    state.counters["first_pick_ms"] = pickMs;
}

// The deactivation after a pick over a file of 3 million counts (50 MB), whose first write
// re-reads and merges the whole file: arg 0 flush(), arg 1 writeSoon().
void BM_DeactivateOverABigFile(benchmark::State& state) {
    engine::PinyinEngine& engine = loadedEngine();
    const PreferenceFolder folder;
    double firstMs = -1;
    for (auto _ : state) {
        state.PauseTiming();
        writeLearnedFile(folder.path(), 3'000'000);
        FilePreferences prefs(folder.path(), std::chrono::hours(1));
        LearnedWords learned(prefs, engine);
        learned.record("新词");
        state.ResumeTiming();
        const auto start = Clock::now();
        if (state.range(0) == 0) {
            prefs.flush();
        } else {
            prefs.writeSoon();
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        if (firstMs < 0) {
            firstMs = took.count() * 1e3;
        }
    }
    state.counters["deactivate_ms"] = firstMs;
}

BENCHMARK(BM_DeactivateOverABigFile)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpAndFirstPick)
    ->Arg(kLearned)
    ->Arg(2'200'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickRewritingTheFile)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeactivateAfterAPick)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickLearnedWords)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tavrin::ime
