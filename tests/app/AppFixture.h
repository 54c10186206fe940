// The application's controller and main window on the offscreen platform,
// with the Qt UI services and in-memory settings holding every default.
#pragma once

#include "app/Controller.h"
#include "app/QtUIServices.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace vlx::app {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Configuration backups of updates go to the test's own data folder.
        dataHome = std::filesystem::path(::testing::TempDir()) / ("vlx_app_data_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dataHome);
        if (const char* saved = std::getenv("XDG_DATA_HOME")) savedDataHome = saved;
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        InstallUIServices(&services);
        settings.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&settings);
        controller = std::make_unique<Controller>(std::vector<std::string>{});
        services.SetParentWindow(&controller->Window());
        controller->Window().show();
        QApplication::processEvents();
    }
    void TearDown() override {
        controller.reset();
        QApplication::processEvents();
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
        if (savedDataHome)
            ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dataHome);
    }

    QtUIServices services;
    MemorySettingsStore settings;
    std::unique_ptr<Controller> controller;
    std::filesystem::path dataHome;
    std::optional<std::string> savedDataHome;
};

}  // namespace vlx::app
