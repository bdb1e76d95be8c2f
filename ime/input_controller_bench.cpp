// One composition keystroke through the controller (engine, candidates, predictions, panel model;
// no network, a panel host that draws nothing) on the shipped dictionary. Build with
// -DTAVRIN_BUILD_BENCHMARKS=ON (the "release" preset) and run build/release/bench/ime_bench.

#include "ime/input_controller.h"

#include <benchmark/benchmark.h>

#include "bridge/testing/scripted_transport.h"
#include "common/virtual_main_loop.h"
#include "ime/memory_pasteboard.h"
#include "ime/memory_text_client.h"
#include "ime/testing/in_memory_preferences.h"

namespace tavrin::ime {
namespace {

const std::string kPath = std::string(TAVRIN_BUILD_DATA_DIR) + "/pinyin.dict";
const std::string kForty = "jintiantianqihenhaowomenqugongyuansanbu"; // 今天天气很好我们去公园散步

class NullPanelHost final : public PanelHost {
public:
    void showPanel(const panel::PanelModel& model, panel::Rect) override {
        benchmark::DoNotOptimize(model.cands.data());
    }

    void hidePanel() override {}

    void showChip(const std::string&, panel::Rect) override {}

    void hideChip() override {}

    panel::Point pointer() const override { return {}; }

    bool isMouseButtonDown() const override { return false; }
};

engine::PinyinEngine& loadedEngine() {
    static engine::PinyinEngine* engine = [] {
        auto* e = new engine::PinyinEngine;
        e->load(kPath);
        return e;
    }();
    return *engine;
}

// Each iteration types the n-th letter after n - 1 letters and deletes it again: two keystrokes.
void BM_CompositionKeystroke(benchmark::State& state) {
    engine::PinyinEngine& engine = loadedEngine();
    if (!engine.loaded()) {
        state.SkipWithError("no dictionary at the build data folder");
        return;
    }
    const auto letters = static_cast<std::size_t>(state.range(0));
    const std::string typed = (kForty + kForty).substr(0, letters);
    VirtualMainLoop loop;
    testing::InMemoryPreferences prefs;
    NullPanelHost panels;
    MemoryPasteboard pasteboard;
    bridge::testing::ScriptedTransport transport(loop);
    ImeProcess process(engine, loop, prefs, panels, pasteboard, transport);
    MemoryTextClient client;
    auto ctl = std::make_shared<TavrinInputController>(process, &client);
    for (std::size_t i = 0; i + 1 < letters; ++i) {
        ctl->handle(KeyEvent{kKeyDown, 0, 0, std::string(1, typed[i])}, &client);
    }
    const KeyEvent last{kKeyDown, 0, 0, std::string(1, typed.back())};
    const KeyEvent del{kKeyDown, key::kDelete, 0, "\x7f"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ctl->handle(last, &client));
        benchmark::DoNotOptimize(ctl->handle(del, &client));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}

BENCHMARK(BM_CompositionKeystroke)->Arg(5)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tavrin::ime
