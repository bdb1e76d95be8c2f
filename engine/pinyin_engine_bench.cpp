// Engine costs on the shipped dictionary. Build with -DTAVRIN_BUILD_BENCHMARKS=ON (the "release"
// preset) and run build/release/bench/engine_bench.

#include "engine/pinyin_engine.h"

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "engine/lm/libime_sentence_model.h"

namespace tavrin::engine {
namespace {

// The directory comes from a macro defined by the build, so the benchmarks read the built
// dictionary whatever the working directory is.
const std::string kPath = std::string(TAVRIN_BUILD_DATA_DIR) + "/pinyin.dict";

// Realistic typed sentences, 30 and 40 letters.
const std::string kThirty = "womenyiqiqubeijingkankanchangc"; // 我们一起去北京看看长城
const std::string kForty = "jintiantianqihenhaowomenqugongyuansanbu"; // 今天天气很好我们去公园散步

// The engine is created and loaded on the first call, by the initialiser of a function-local
// static, so later callers don't pay for the load. It is held by pointer and not deleted, which
// keeps its destructor from running at exit.
PinyinEngine& loadedEngine() {
    static PinyinEngine* engine = [] {
        auto* e = new PinyinEngine;
        e->load(kPath);
        return e;
    }();
    return *engine;
}

void BM_Load(benchmark::State& state) {
    // Each iteration needs a new engine, because `load` does nothing once an engine is loaded. The
    // engine goes out of scope inside the loop, so its destruction is timed too.
    for (auto _ : state) {
        PinyinEngine engine;
        engine.load(kPath);
        benchmark::DoNotOptimize(engine.loaded());
    }
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// The first two fields of statm are total and resident size, counted in pages. The product assumes
// pages of 4096 bytes and gives decimal megabytes: 25,000 resident pages come out as 102.4.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096 / 1e6;
}

double heapMegabytes() {
    const struct mallinfo2 info = mallinfo2();
    // `uordblks` covers blocks in use inside malloc's arenas and `hblkhd` those it mapped
    // separately. Large arrays usually land in the second, so leaving it out would undercount a
    // loaded engine.
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// What a loaded engine keeps: heap in use and resident set growth (MB), ICU's data included.
void BM_LoadedEngineMemory(benchmark::State& state) {
    for (auto _ : state) {
        const double heapBefore = heapMegabytes();
        const double residentBefore = residentMegabytes();
        auto* engine = new PinyinEngine;
        engine->load(kPath);
        // One query runs before the counters are read, so memory that a first query takes is part
        // of the result.
        const auto cands = engine->candidates(engine->tokenize("nihao"));
        benchmark::DoNotOptimize(cands.data());
        // The counters must be read before the `delete` below, while the engine still holds its
        // memory.
        state.counters["heap_MB"] = heapMegabytes() - heapBefore;
        state.counters["rss_growth_MB"] = residentMegabytes() - residentBefore;
        state.counters["rss_total_MB"] = residentMegabytes();
        delete engine;
    }
}

// One iteration only: a second would find memory and library data left by the first, and its
// growth would look smaller.
BENCHMARK(BM_LoadedEngineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One keystroke's engine work for the prefix of `text` with state.range(0) letters.
void keystroke(benchmark::State& state, PinyinEngine& engine, const std::string& text) {
    const std::string prefix = text.substr(0, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Replacing the (empty) weights drops the remembered sentence: every iteration pays for
        // a keystroke's full search, as a new prefix would.
        engine.setLearned({});
        const auto toks = engine.tokenize(prefix);
        const auto cands = engine.candidates(toks, 90);
        const auto sentence = engine.sentence(toks);
        const auto next = engine.predict(sentence);
        benchmark::DoNotOptimize(cands.data());
        benchmark::DoNotOptimize(next.data());
    }
}

void BM_Keystroke30(benchmark::State& state) {
    keystroke(state, loadedEngine(), kThirty);
}

// Registers a separate run for each prefix length, so the timings show how the cost grows letter
// by letter.
BENCHMARK(BM_Keystroke30)->DenseRange(1, 30)->Unit(benchmark::kMicrosecond);

void BM_Keystroke40(benchmark::State& state) {
    keystroke(state, loadedEngine(), kForty);
}

BENCHMARK(BM_Keystroke40)->DenseRange(1, 40)->Unit(benchmark::kMicrosecond);

// The same keystrokes with libime's language model weighing the sentence. libime's own decoder
// on the corpus's keystrokes: tavrin-sentence-eval --keystrokes.
PinyinEngine& modelEngine() {
    static PinyinEngine* engine = [] {
        auto* e = new PinyinEngine;
        e->load(kPath);
        e->setSentenceModel(openLibimeModel());
        return e;
    }();
    return *engine;
}

void keystrokeWithModel(benchmark::State& state, const std::string& text) {
    PinyinEngine& engine = modelEngine();
    if (!engine.hasSentenceModel()) {
        state.SkipWithError("libime-data-language-model is not installed");
        return;
    }
    keystroke(state, engine, text);
}

void BM_KeystrokeWithModel30(benchmark::State& state) {
    keystrokeWithModel(state, kThirty);
}

BENCHMARK(BM_KeystrokeWithModel30)->DenseRange(1, 30)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeWithModel40(benchmark::State& state) {
    keystrokeWithModel(state, kForty);
}

BENCHMARK(BM_KeystrokeWithModel40)->DenseRange(1, 40)->Unit(benchmark::kMicrosecond);

// Opening the model and typing two sentences with it, the dictionary already loaded: the time to
// open, and what the heap and the resident set grow by against the file's size. Run it alone
// (--benchmark_filter), so that no earlier benchmark has mapped the model.
void BM_ModelStartupAndMemory(benchmark::State& state) {
    PinyinEngine& engine = loadedEngine();
    for (auto _ : state) {
        const double residentBefore = residentMegabytes();
        const double heapBefore = heapMegabytes();
        const auto start = std::chrono::steady_clock::now();
        auto model = openLibimeModel();
        const double openMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!model) {
            state.SkipWithError("libime-data-language-model is not installed");
            return;
        }
        state.counters["open_ms"] = openMs;
        // KenLM maps the file and populates the mapping: the resident set grows by about its
        // size in clean pages the kernel may drop and share, the heap by almost nothing.
        state.counters["rss_after_open_MB"] = residentMegabytes() - residentBefore;
        state.counters["heap_after_open_MB"] = heapMegabytes() - heapBefore;
        engine.setSentenceModel(model);
        for (const std::string* text : {&kThirty, &kForty}) {
            for (std::size_t n = 1; n <= text->size(); ++n) {
                benchmark::DoNotOptimize(engine.candidates(engine.tokenize(text->substr(0, n))));
            }
        }
        engine.setSentenceModel(nullptr);
        state.counters["rss_after_typing_MB"] = residentMegabytes() - residentBefore;
        state.counters["heap_MB"] = heapMegabytes() - heapBefore;
        state.counters["file_MB"] =
            static_cast<double>(std::filesystem::file_size(libimeModelPath())) / 1e6;
    }
}

BENCHMARK(BM_ModelStartupAndMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AddThousandTerms(benchmark::State& state) {
    std::vector<std::string> terms;
    const char* pieces[] = {"微信", "支付", "订单", "客户", "物流",
                            "发货", "退款", "价格", "质量", "包装"};
    // The three decimal digits of `i` pick the pieces, lowest digit first: 123 gives 客户, 订单, 支付.
    // Every piece has two characters, so the 1000 terms are all different.
    for (int i = 0; i < 1000; ++i) {
        terms.push_back(std::string(pieces[i % 10]) + pieces[(i / 10) % 10] +
                        pieces[(i / 100) % 10]);
    }
    // Terms stay in an engine once added, so each iteration starts from a newly loaded one.
    // Loading and deleting happen while the timer is paused, leaving only `addTerms` in the
    // result.
    for (auto _ : state) {
        state.PauseTiming();
        auto* engine = new PinyinEngine;
        engine->load(kPath);
        state.ResumeTiming();
        engine->addTerms(terms);
        state.PauseTiming();
        delete engine;
        state.ResumeTiming();
    }
}

BENCHMARK(BM_AddThousandTerms)->Unit(benchmark::kMillisecond)->Iterations(5);

// One pick when the user has 20,000 learned words (the dictionary's first 20,000, each
// picked a few times): handing over the whole map against setting the one word.
constexpr std::size_t kLearnedWords = 20000;

// `weights` plays the caller's own map. `words` lists the same keys in a fixed order, so the loops
// can step through them by index.
struct LearnedSetup {
    PinyinEngine engine;
    LearnedWeights weights;
    std::vector<std::string> words;
};

LearnedSetup& learnedSetup() {
    static LearnedSetup* setup = [] {
        auto* s = new LearnedSetup;
        s->engine.load(kPath);
        std::ifstream in(kPath);
        std::string line;
        while (s->words.size() < kLearnedWords && std::getline(in, line)) {
            const std::size_t tab = line.find('\t');
            std::string word = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
            if (s->weights.emplace(word, 1 + static_cast<double>(s->words.size() % 5)).second) {
                s->words.push_back(std::move(word));
            }
        }
        s->engine.setLearned(s->weights);
        return s;
    }();
    return *setup;
}

void BM_PickSetLearned(benchmark::State& state) {
    LearnedSetup& s = learnedSetup();
    std::size_t i = 0;
    for (auto _ : state) {
        s.weights[s.words[i++ % s.words.size()]] += 1;
        // `setLearned` takes its map by value, so the copy of the whole map is part of the
        // measured cost.
        s.engine.setLearned(s.weights);
    }
    state.counters["learned"] = static_cast<double>(s.weights.size());
}

BENCHMARK(BM_PickSetLearned)->Unit(benchmark::kMicrosecond);

void BM_PickSetLearnedWeight(benchmark::State& state) {
    LearnedSetup& s = learnedSetup();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& word = s.words[i++ % s.words.size()];
        // `setLearnedWeight` sets a weight and doesn't add to it, so it is given the new total
        // that `+=` yields.
        s.engine.setLearnedWeight(word, s.weights[word] += 1);
    }
    state.counters["learned"] = static_cast<double>(s.weights.size());
}

BENCHMARK(BM_PickSetLearnedWeight)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tavrin::engine
