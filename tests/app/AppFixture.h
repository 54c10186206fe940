// The application's controller and main window on the offscreen platform,
// with the Qt UI services and in-memory settings holding every default.
#pragma once

#include "app/Controller.h"
#include "app/QtUIServices.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace vlx::app {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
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
    }

    QtUIServices services;
    MemorySettingsStore settings;
    std::unique_ptr<Controller> controller;
};

}  // namespace vlx::app
