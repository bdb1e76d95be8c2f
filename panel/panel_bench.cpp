#include <benchmark/benchmark.h>

#include "panel/panel_image.h"
#include "panel/panel_view.h"
#include "panel/pango_measurer.h"

namespace tavrin::panel {
namespace {

// One keystroke's work for the panel: measure the model, then draw all of it (window background
// included) into an image of that size, as FloatPanel does before it uploads the pixels.
void BM_MeasureAndDraw(benchmark::State& state) {
    const PangoMeasurer measurer;
    PanelView view(measurer);
    view.model = {.cands = {"你好", "你号", "拟好", "你", "泥", "尼", "妮", "逆", "呢"},
                  .highlight = 0,
                  .page = "1/4",
                  .target = "ru",
                  .text = "Здравствуйте! Когда вы сможете отправить мой заказ?",
                  .pending = true,
                  .tone = "正式"};
    for (auto _ : state) {
        const Size size = view.measure();
        std::optional<PanelImage> image = PanelImage::render(view, size, measurer, true);
        benchmark::DoNotOptimize(image);
    }
}

BENCHMARK(BM_MeasureAndDraw)->Unit(benchmark::kMicrosecond);

void BM_MeasureOnly(benchmark::State& state) {
    const PangoMeasurer measurer;
    PanelView view(measurer);
    view.model = {.cands = {"你好", "你号", "拟好", "你", "泥", "尼", "妮", "逆", "呢"},
                  .text = "Здравствуйте! Когда вы сможете отправить мой заказ?",
                  .tone = "正式"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(view.measure());
    }
}

BENCHMARK(BM_MeasureOnly)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tavrin::panel
