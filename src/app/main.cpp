// VLX Device Interface: the desktop application.
//
//     vlx-device-interface [-debugfile | -s] [--demo] [--screenshots FOLDER]
//
// "-debugfile" first writes the device traffic to VLX_debuglog.txt in the
// documents folder; "-s" first shows the write-distance-stops button;
// "--demo" starts a simulated controller that the search finds;
// "--screenshots FOLDER" (with --demo) searches, pictures the windows into
// FOLDER and quits.
#include "app/AppIcon.h"
#include "app/Controller.h"
#include "app/QtUIServices.h"
#include "app/QuitSignals.h"
#include "app/Screenshots.h"
#include "app/SleepInhibitor.h"
#include "reports/CrashHandler.h"
#include "util/FileSettingsStore.h"
#include "util/SettingsDefaults.h"
#include "util/VersionHelpers.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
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
        if (!settings.LoadError().empty())
            vlx::ShowAlert("Settings Could Not Be Read", settings.LoadError(), "OK");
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
