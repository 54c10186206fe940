// "Find to lens shown": a device search over two ports, an idle one (a
// pseudo-terminal that never answers, like an unused built-in serial port)
// listed before the simulated controller, up to the lens being polled. Once
// in the plain port order and once with the controller as the most recent
// connection, which the search tries first.
#include "device/VLXInterface.h"
#include "support/PtyPeer.h"
#include "support/SimHarness.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double FindToLensShownSeconds(bool recentFirst) {
    vlx::HeadlessUI ui;
    vlx::MemorySettingsStore settings;
    settings.RegisterDefaults(vlx::ApplicationDefaults());
    vlx::InstallUIServices(&ui);
    vlx::InstallSettingsStore(&settings);
    double seconds = -1;
    {
        vlxsim::test::SimProcess sim({});
        vlx::test::PtyPeer idle;
        vlx::MainWindowModel view;
        vlx::VLXInterface session(view);
        const std::string controller = sim.PtyPath();
        session.serialComms().SetPortLister([&] { return std::vector<std::string>{idle.TerminalPath(), controller}; });
        if (recentFirst) settings.Set(vlx::keys::kRecentConnections, std::vector<std::string>{controller});
        const auto start = Clock::now();
        session.FindDevice();
        const bool shown = ui.RunUntil(
            [&] { return session.deviceConnected() && session.lensPollEnabled() && !session.interfaceBusy(); },
            std::chrono::minutes(2));
        if (shown) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    vlx::InstallSettingsStore(nullptr);
    vlx::InstallUIServices(nullptr);
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    constexpr int kRuns = 3;
    std::vector<double> plain, recent;
    for (int i = 0; i < kRuns; ++i) {
        plain.push_back(FindToLensShownSeconds(false));
        recent.push_back(FindToLensShownSeconds(true));
    }
    std::printf("\nFind to lens shown, an idle port listed before the controller (median of %d):\n", kRuns);
    std::printf("  ports in their order:            %.2f s\n", Median(plain));
    std::printf("  last connection tried first:     %.2f s\n", Median(recent));
    return 0;
}
