// Engine speed against a peer on a pseudo-terminal that answers at once:
// command round trip, receive-pipeline throughput and idle cost.
#include "support/PtyPeer.h"
#include "comms/SerialComms.h"
#include "util/HeadlessUI.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Results each benchmark leaves for the summary in main. A value still at -1 means that benchmark
// did not get that far, and main prints only the figures at or above zero.
struct Figures {
    double roundTripMedianMs = -1;
    double roundTripP99Ms = -1;
    double linesPerSecond = -1;
    double idlePercent = -1;
} g_figures;

// An engine attached to a fresh peer, with the session's connected flag set.
struct Rig {
    vlx::HeadlessUI ui;
    vlx::test::PtyPeer peer;
    std::atomic<bool> connected{false};
    std::unique_ptr<vlx::SerialComms> comms;
    std::atomic<std::uint64_t> delivered{0};

    Rig() {
        // The UI services go in before the engine is made. The destructor removes them only after
        // the engine has been destroyed, so the engine does not outlive them.
        vlx::InstallUIServices(&ui);
        comms = std::make_unique<vlx::SerialComms>(connected);
        comms->AttachOpenDescriptor(peer.TakeHostDescriptor(), peer.TerminalPath(), false);
        // Counts every line the receiver hands over; the throughput benchmark waits on this count.
        comms->EnableReceiver([this](const std::string&) { ++delivered; });
        comms->enableSpontaneousResponses();
        // The connected flag is set last, once the receiver and spontaneous responses are in
        // place.
        connected = true;
    }
    ~Rig() {
        comms.reset();
        vlx::InstallUIServices(nullptr);
    }
};

// User plus system time of the whole process, so engine threads count too. Example: 1 s 200000 µs
// of user time and 0 s 300000 µs of system time gives 1.5 s.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CommandRoundTrip(benchmark::State& state) {
    Rig rig;
    // Every line sent gets the same reply, so each command finds its "s:" prefix in the first
    // answer.
    rig.peer.SetResponder([](const std::string&) { return std::string("s:V1.2.3.4\r\n"); });
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The time covers the send, the peer's answer and the engine's wait for the prefix; 1000
        // is the timeout passed to the engine.
        rig.comms->SendCommandWithTimeoutLookingForResponse("vs", 1000, "s:");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // An empty response list fails the benchmark instead of timing a command that got no
        // answer.
        if (rig.comms->getAllResponses().empty()) state.SkipWithError("no reply");
        // Runs the UI work each exchange queued, so it does not pile up over 2000 iterations.
        rig.ui.ProcessPending();
    }
    // Sorting gives the percentiles by index. With 2000 samples the median is element 1000 and p99
    // is element 1980.
    std::sort(times.begin(), times.end());
    g_figures.roundTripMedianMs = times[times.size() / 2];
    g_figures.roundTripP99Ms = times[times.size() * 99 / 100];
    state.counters["median_ms"] = g_figures.roundTripMedianMs;
    state.counters["p99_ms"] = g_figures.roundTripP99Ms;
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LineThroughput(benchmark::State& state) {
    const std::uint64_t kLines = 200000;
    for (auto _ : state) {
        Rig rig;
        std::string block;
        for (int i = 0; i < 1000; ++i) {
            char line[64];
            // "%%" prints a single '%'. The six-digit index keeps every line the same length, so
            // the block is 1000 lines of 40 bytes, 40000 bytes in all.
            std::snprintf(line, sizeof line, "%%:%06d,3fff,1,0123456789abcdefghijklm\r\n", i);  // 40 bytes
            block += line;
        }
        const auto start = Clock::now();
        // The engine keeps a bounded backlog of unhandled lines (the oldest
        // go when a flood outruns the handler), so the sender stays within
        // it: what is measured is how fast lines get through, none lost.
        std::thread sender([&] {
            // 200 blocks of 1000 lines. A block is sent only while the sender is at most 2000
            // lines ahead of delivery, so no more than about 3000 lines are ever waiting.
            for (std::uint64_t sent = 0; sent < kLines; sent += 1000) {
                while (sent > rig.delivered + 2000) std::this_thread::yield();
                rig.peer.Send(block);
            }
        });
        // Delivery is only awaited here, with a 60 s limit. The time stops whether or not every
        // line arrived.
        rig.ui.RunUntil([&] { return rig.delivered >= kLines; }, std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sender.join();
        if (rig.delivered < kLines) state.SkipWithError("lines missing");
        // When lines are missing the rate is still worked out from the lines that did arrive, next
        // to the error.
        g_figures.linesPerSecond = static_cast<double>(rig.delivered) / seconds;
        state.counters["lines_per_s"] = g_figures.linesPerSecond;
    }
}
BENCHMARK(BM_LineThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleCost(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        // The first 200 ms after attaching are left out of the measurement.
        rig.ui.RunFor(std::chrono::milliseconds(200));  // settle
        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        rig.ui.RunFor(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // CPU time over wall time as a percentage of one core. Example: 0.01 s of CPU over 5 s
        // gives 0.2 %.
        g_figures.idlePercent = 100.0 * (CpuSeconds() - cpuBefore) / wall;
        state.counters["cpu_percent"] = g_figures.idlePercent;
    }
}
BENCHMARK(BM_IdleCost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nEngine figures (peer on a pseudo-terminal answering at once):\n");
    // Each line prints only if its benchmark ran; a filtered-out benchmark leaves its figure at
    // -1.
    if (g_figures.roundTripMedianMs >= 0)
        std::printf("  command round trip:   median %.3f ms, p99 %.3f ms   (target: median <= 2 ms)\n",
                    g_figures.roundTripMedianMs, g_figures.roundTripP99Ms);
    if (g_figures.linesPerSecond >= 0)
        std::printf("  receive throughput:   %.0f lines/s of 40 bytes        (target: >= 100000)\n",
                    g_figures.linesPerSecond);
    if (g_figures.idlePercent >= 0)
        std::printf("  idle cost, link open: %.3f %% of one core             (target: <= 0.5 %%)\n",
                    g_figures.idlePercent);
    return 0;
}
