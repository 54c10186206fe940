// "No freezes": the longest turn of the application's main event loop (its
// controller and main window, on the offscreen platform) while a scripted
// run of the window's actions goes to a simulated controller: focus and
// aperture moves (the first of each learns the focus stops and initialises
// the aperture), aperture initialisation, both ports, master mode, learning
// the focus stops again, and a whole focus-scale run with its end. Once with
// a controller that answers at once and once with one that answers every
// command 200 ms late.
#include "app/Controller.h"
#include "app/QtUIServices.h"
#include "support/SimHarness.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using vlx::app::Controller;

// Runs the loop until done() or the time is up.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Result {
    bool ok = false;
    double longestTurnMs = 0;
    long long turns = 0;
    unsigned long long mainThreadExchanges = 0;
    double scriptSeconds = 0;
};

Result Measure(int replyDelayMs) {
    Result result;
    vlx::app::QtUIServices services;
    vlx::MemorySettingsStore settings;
    settings.RegisterDefaults(vlx::ApplicationDefaults());
    vlx::InstallUIServices(&services);
    vlx::InstallSettingsStore(&settings);
    {
        vlxsim::test::SimProcess sim({"--reply-delay", std::to_string(replyDelayMs), "--lens", "50"});
        Controller controller({});
        services.SetParentWindow(&controller.Window());
        controller.Window().show();
        vlx::VLXInterface& session = controller.Interface();
        vlx::MainWindowModel& model = controller.Model();
        const std::string path = sim.PtyPath();
        session.serialComms().SetPortLister([path] { return std::vector<std::string>{path}; });
        vlx::app::MainWindow& window = controller.Window();
        const auto activate = [&](const char* name) { emit window.controlActivated(QString::fromUtf8(name)); };

        activate("findDevice");
        if (!RunUntil(
                [&] { return session.lensPollEnabled() && !session.interfaceBusy() && session.settingsActivated(); },
                30000)) {
            std::fprintf(stderr, "stall_bench: no lens (status: %s)\n", model.detectedUnit.text.c_str());
        } else {
            // Every turn of the loop runs this timer once.
            QElapsedTimer clock;
            clock.start();
            qint64 last = clock.nsecsElapsed();
            qint64 longest = 0;
            QTimer turn;
            turn.setInterval(0);
            QObject::connect(&turn, &QTimer::timeout, [&] {
                const qint64 now = clock.nsecsElapsed();
                longest = std::max(longest, now - last);
                last = now;
                ++result.turns;
            });

            const std::vector<std::function<void()>> script = {
                [&] {
                    model.focusSlider.value = 8000;
                    activate("focusSlider");
                },
                [&] {
                    model.apertureSlider.value = 4;
                    activate("apertureSlider");
                },
                [&] {
                    model.focusSlider.value = 8400;
                    activate("focusSlider");
                },
                [&] { activate("initialize"); },
                [&] {
                    model.rdoPortRA0High.on = true;
                    activate("rdoPortRA0High");
                },
                [&] {
                    model.rdoPortRA1Input.on = true;
                    activate("rdoPortRA1Input");
                },
                [&] {
                    model.masterMode.on = true;
                    activate("masterMode");
                },
                [&] {
                    model.masterMode.on = false;
                    activate("masterMode");
                },
                [&] { activate("relearnStops"); },
                [&] {
                    model.apertureSlider.value = 7;
                    activate("apertureSlider");
                },
                [&] {
                    model.focusSlider.value = 3000;
                    activate("focusSlider");
                },
                [&] { activate("distanceStops"); },
            };
            const auto start = clock.elapsed();
            turn.start();
            last = clock.nsecsElapsed();
            bool finished = true;
            for (const auto& step : script) {
                step();
                // A user's pace: a fifth of a second between actions.
                finished =
                    RunUntil([&, until = clock.elapsed() + 200] { return clock.elapsed() >= until; }, 1000) && finished;
            }
            finished =
                RunUntil([&] { return !session.gatheringDistanceStops() && session.pendingExchanges() == 0; }, 60000) &&
                finished;
            turn.stop();
            result.scriptSeconds = (clock.elapsed() - start) / 1000.0;
            // The scale run drew its labels and the moves arrived.
            result.ok = finished && !model.distanceLabels.empty();
            result.longestTurnMs = longest / 1e6;
            result.mainThreadExchanges = session.serialComms().mainThreadExchanges();
            if (!finished) std::fprintf(stderr, "stall_bench: the script did not finish\n");
        }
    }
    vlx::InstallSettingsStore(nullptr);
    vlx::InstallUIServices(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("\nLongest main-loop turn while the window's actions go to the controller (goal: under 50 ms):\n");
    bool ok = true;
    for (const int delay : {0, 200}) {
        const Result r = Measure(delay);
        ok = ok && r.ok;
        std::printf("  replies %s %5.1f ms  (%lld turns in %.1f s, %llu exchanges on the main thread)%s\n",
                    delay == 0 ? "at once:        " : "200 ms late:    ", r.longestTurnMs, r.turns, r.scriptSeconds,
                    r.mainThreadExchanges, r.ok ? "" : "  [did not finish]");
    }
    return ok ? 0 : 1;
}
