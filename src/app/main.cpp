// VLX Device Interface: the desktop application.
//
//     vlx-device-interface [-debugfile | -s] [--demo] [--screenshots FOLDER]
//     vlx-device-interface --help | --version | --check-resources
//
// "-debugfile" first writes the device traffic to VLX_debuglog.txt in the
// documents folder; "-s" first shows the write-distance-stops button;
// "--demo" starts a simulated controller that the search finds;
// "--screenshots FOLDER" (with --demo) searches, pictures the windows into
// FOLDER and quits. "--check-resources" prints where the shipped files are
// looked for and whether each is there (exit status 1 when one is missing).
#include "app/AppIcon.h"
#include "app/Controller.h"
#include "app/DemoDevice.h"
#include "app/QtUIServices.h"
#include "app/QuitSignals.h"
#include "app/Screenshots.h"
#include "app/SleepInhibitor.h"
#include "reports/CrashHandler.h"
#include "updates/ManualSource.h"
#include "util/FileSettingsStore.h"
#include "util/LensList.h"
#include "util/SettingsDefaults.h"
#include "util/VersionHelpers.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

const char* const kHelpText =
    "Usage: vlx-device-interface [-debugfile | -s] [--demo]\n"
    "\n"
    "Operate and maintain VLX lens controllers: find a controller on a serial port,\n"
    "over Bluetooth or on the network, drive the lens's focus and aperture and the\n"
    "controller's ports, learn the focus scale, configure the controller, upload\n"
    "firmware, download diagnostics, check for updates and send reports.\n"
    "\n"
    "Options:\n"
    "  -debugfile          (first) append all device traffic to VLX_debuglog.txt in\n"
    "                      the documents folder\n"
    "  -s                  (first) show the write-distance-stops button\n"
    "  --demo              start a simulated controller (vlx-sim, installed beside\n"
    "                      this program) that Find VLX Device finds\n"
    "  --screenshots DIR   with --demo: search, save pictures of the windows into\n"
    "                      DIR and quit\n"
    "  --check-resources   print where the shipped files (lens list, manuals, the\n"
    "                      demonstration's update mirror and simulator) are found\n"
    "                      and exit (status 1 when one is missing)\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Files: settings in $XDG_CONFIG_HOME/VLX Device Interface/settings.json (by\n"
    "default under ~/.config); crash reports in $XDG_STATE_HOME/VLX Device\n"
    "Interface/crash-reports; shipped files in /usr/share/vlx-device-interface, or\n"
    "in $VLX_RESOURCES_DIR when set. vlxctl(1) is the command-line tool.\n";

// One line per shipped file: "name: path (found|missing)". 0 when all are there.
int CheckResources(int argc, char** argv) {
    QCoreApplication application(argc, argv);  // for the program's own folder
    namespace fs = std::filesystem;
    int missing = 0;
    const auto show = [&](const char* name, const fs::path& path, bool folder) {
        std::error_code error;
        const bool found = folder ? fs::is_directory(path, error) : fs::is_regular_file(path, error);
        if (!found) ++missing;
        std::printf("%s: %s (%s)\n", name, path.string().c_str(), found ? "found" : "missing");
    };
    std::printf("resources: %s\n", vlx::ResourcesFolder().string().c_str());
    show("lens-list", vlx::LensListPath(), false);
    show("application-manual", vlx::GeneratedResourcePath(vlx::updates::kApplicationManualFileName), false);
    show("library-manual", vlx::GeneratedResourcePath(vlx::updates::kLibraryManualFileName), false);
    show("update-mirror", vlx::GeneratedResourcePath("update-mirror"), true);
    const std::string simulator = vlx::app::DemoDevice::SimulatorPath();
    std::printf("simulator: %s\n", simulator.empty() ? "(missing)" : simulator.c_str());
    if (simulator.empty()) ++missing;
    return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything starts: no display, settings or device needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vlx-device-interface %s\n", vlx::ApplicationVersionString().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--check-resources") == 0) return CheckResources(argc, argv);
    }
    // A fatal signal leaves a report in the crash-report folder, offered to
    // the user at the next start.
    if (std::string error; !vlx::InstallCrashHandler(vlx::CrashReportFolder(), vlx::ApplicationVersionString(), &error))
        std::fprintf(stderr, "vlx-device-interface: no crash reports: %s\n", error.c_str());
    // Writing to a closed network link must fail, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("VLX Device Interface");
    QApplication::setApplicationVersion(QString::fromStdString(vlx::ApplicationVersionString()));
    // The application identifier: the desktop file's name, as in the update
    // server's versions file.
    QApplication::setDesktopFileName("org.vlx.DeviceInterface");
    QApplication::setWindowIcon(vlx::app::AppIcon());
    // SIGTERM, SIGINT and SIGHUP quit as the Quit command does.
    vlx::app::QuitSignals quitSignals;

    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool demo = false;
    std::string screenshots;
    for (auto it = arguments.begin(); it != arguments.end();) {
        if (*it == "--demo") {
            demo = true;
            it = arguments.erase(it);
        } else if (*it == "--screenshots" && it + 1 != arguments.end()) {
            screenshots = *(it + 1);
            it = arguments.erase(it, it + 2);
        } else {
            ++it;
        }
    }

    vlx::app::QtUIServices services;
    vlx::InstallUIServices(&services);
    vlx::FileSettingsStore settings;
    settings.RegisterDefaults(vlx::ApplicationDefaults());
    vlx::InstallSettingsStore(&settings);
    vlx::AlertOnSettingsWriteFailures(settings);

    // Held for the whole run, as a session at the lens may be long.
    vlx::app::SleepInhibitor inhibitor("Sleep not needed.");

    int status = 0;
    {
        vlx::app::Controller controller(arguments);
        QObject::connect(&quitSignals, &vlx::app::QuitSignals::quitRequested, &controller, &vlx::app::Controller::Quit);
        services.SetParentWindow(&controller.Window());
        if (!settings.LoadError().empty()) vlx::ShowAlert("Settings Could Not Be Read", settings.LoadError(), "OK");
        if (demo) {
            std::string error;
            if (!controller.StartDemoDevice(&error)) std::fprintf(stderr, "vlx-device-interface: %s\n", error.c_str());
        }
        controller.Start();
        if (!screenshots.empty()) vlx::app::StartScreenshotRun(controller, screenshots);
        status = QApplication::exec();
    }
    vlx::InstallSettingsStore(nullptr);
    vlx::InstallUIServices(nullptr);
    return status;
}
