// Reply latencies of kovit on a private Xvfb display, and the delay from a hotkey press to its
// line, also while a selection owner stalls a reading. Each figure is the median over 1,000
// round trips.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <benchmark/benchmark.h>

#include "agent/testing/agent_process.h"
#include "agent/x11/xlib_backend.h"
#include "common/testing/run_program.h"
#include "common/testing/x_server.h"

namespace {

using namespace std::chrono_literals;
using tavrin::agent::testing::AgentProcess;

constexpr int kRounds = 1000;

struct Session {
    std::unique_ptr<tavrin::testing::XServer> server;
    std::optional<AgentProcess> kovit;
};

Session start(benchmark::State& state, const std::vector<std::string>& args) {
    Session s;
    std::string why;
    s.server = tavrin::testing::XServer::start("1280x800x24", why);
    if (!s.server || !s.server->startWindowManager(why)) {
        state.SkipWithError(("no X server: " + why).c_str());
        return s;
    }
    auto env = tavrin::testing::environmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + s.server->display());
    std::vector<std::string> argv = {KOVIT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    if (auto p = AgentProcess::start(argv, env)) {
        s.kovit.emplace(std::move(*p));
    }
    while (s.kovit) {
        const auto line = s.kovit->readLine(5s);
        if (!line) {
            s.kovit.reset();
        } else if (*line == "ready") {
            break;
        }
    }
    if (!s.kovit) {
        state.SkipWithError("kovit did not start");
    }
    return s;
}

// Sorts its own copy. For an even count it takes the upper of the two middle values: index 500 of
// 1,000 samples. No samples give 0.
double medianMicros(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Sends one command at a time and reads one line for it, so `command` must answer with exactly one
// line; a second would be taken for the next round's reply.
void replyLatency(benchmark::State& state, const std::string& command) {
    Session s = start(state, {});
    if (!s.kovit) {
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        // Cleared on each pass, so the counter describes the last pass alone; the registrations
        // below run just one.
        samples.clear();
        for (int i = 0; i < kRounds; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            s.kovit->send(command);
            benchmark::DoNotOptimize(s.kovit->readLine(5s));
            samples.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    state.counters["median_us"] = medianMicros(samples);
}

void BM_FrontReply(benchmark::State& state) {
    replyLatency(state, "front");
}

void BM_WaitmodsZeroReply(benchmark::State& state) {
    replyLatency(state, "waitmods 0");
}

void BM_HotkeyPressToLine(benchmark::State& state) {
    Session s = start(state, {"k:40:4096"});
    if (!s.kovit) {
        return;
    }
    // The presses come from a connection of the benchmark's own, so they reach kovit through the X
    // server.
    auto input = tavrin::agent::x11::XlibBackend::open(s.server->display().c_str());
    std::vector<double> samples;
    for (auto _ : state) {
        samples.clear();
        for (int i = 0; i < kRounds; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            input->postKey(40, tavrin::agent::kControlFlag, true, false);
            benchmark::DoNotOptimize(s.kovit->readLine(5s));
            samples.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
            // Released after the sample is taken: the release stays out of the figure, and the
            // next round starts with the key up.
            input->postKey(40, tavrin::agent::kControlFlag, false, false);
        }
    }
    state.counters["median_us"] = medianMicros(samples);
}

// The same while "selected" waits on a selection owner that never answers: the agent gives such
// an owner half a second for each reading, and the presses fall within the first.
void BM_HotkeyPressToLineWhileAnOwnerStalls(benchmark::State& state) {
    Session s = start(state, {"k:40:4096"});
    if (!s.kovit) {
        return;
    }
    Display* owner = XOpenDisplay(s.server->display().c_str());
    // Never mapped; the window is there only to own the selection.
    const Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(owner, XA_PRIMARY, w, CurrentTime);
    XSync(owner, False); // and never reads a request again
    auto input = tavrin::agent::x11::XlibBackend::open(s.server->display().c_str());
    std::vector<double> samples;
    // Drops lines until `isIt` accepts one; false means that 5 s passed without a line or the
    // output ended.
    const auto readUntil = [&](auto isIt) {
        while (const auto line = s.kovit->readLine(5s)) {
            if (isIt(*line)) {
                return true;
            }
        }
        return false;
    };
    const auto isReply = [](const std::string& line) { return line.rfind("selected:", 0) == 0; };
    for (auto _ : state) {
        samples.clear();
        // Each round opens one stall with a single "selected" and times presses inside it, until
        // 1,000 samples have been gathered over as many stalls as that takes.
        while (samples.size() < kRounds) {
            s.kovit->send("selected");
            std::this_thread::sleep_for(20ms); // the request has reached the owner
            // With the 20 ms sleep, the last press starts about 420 ms after the request, inside
            // the half second the first reading may take.
            const auto stallEnds = std::chrono::steady_clock::now() + 400ms;
            bool replied = false;
            // Once the reply is in, nothing is stalled any more, so further presses would measure
            // the ordinary case.
            while (!replied && samples.size() < kRounds &&
                   std::chrono::steady_clock::now() < stallEnds) {
                const auto t0 = std::chrono::steady_clock::now();
                input->postKey(40, tavrin::agent::kControlFlag, true, false);
                bool pressed = false;
                readUntil([&](const std::string& line) {
                    pressed = line == "k";
                    // The reply may come before the hotkey line. It is consumed here, so it must
                    // be remembered, or the wait after this loop would look for a line already
                    // read.
                    replied = replied || isReply(line);
                    return pressed;
                });
                samples.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count());
                input->postKey(40, tavrin::agent::kControlFlag, false, false);
                if (!pressed) {
                    state.SkipWithError("no hotkey line");
                    return;
                }
            }
            // Takes the outstanding reply before the next request; left unread, it would pass for
            // the next round's reply and end that round early.
            if (!replied) {
                readUntil(isReply);
            }
        }
    }
    state.counters["median_us"] = medianMicros(samples);
    // Kept open until now because closing the connection destroys the window and gives up the
    // selection, which would end the stall.
    XCloseDisplay(owner);
}

// One iteration already holds all 1,000 round trips, so the time reported in milliseconds is for
// the whole pass; the latency of a single trip is in `median_us`.
BENCHMARK(BM_FrontReply)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitmodsZeroReply)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotkeyPressToLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotkeyPressToLineWhileAnOwnerStalls)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
