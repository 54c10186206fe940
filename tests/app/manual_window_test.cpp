// The user manual windows on the offscreen platform: the library manual
// with the update server out of reach (the shipped PDF, made by the build,
// titled offline), the application manual from a file:// mirror, and a
// window closed while its fetch runs.
#include "app/QtUIServices.h"
#include "updates/ManualSource.h"
#include "updates/UpdateServer.h"
#include "updates/ui/UserManualWindow.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QApplication>
#include <QPdfDocument>
#include <QPdfView>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace vlx {
namespace {

namespace fs = std::filesystem;

class ManualWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallUIServices(&services);
        settings.RegisterDefaults(ApplicationDefaults());
        // Nothing listens on port 1: the server is out of reach at once.
        settings.Set(keys::kUpdateServerURL, std::string("https://127.0.0.1:1"));
        InstallSettingsStore(&settings);
        mainWindow.setGeometry(100, 100, 900, 700);
        mainWindow.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        QApplication::processEvents();
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
        if (!root.empty()) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    }
    // A file:// mirror whose application versions file points the
    // application manual at a copy of the shipped one.
    std::string MakeMirror() {
        char pattern[] = "/tmp/vlx-manual-window-XXXXXX";
        if (!::mkdtemp(pattern)) return {};
        root = pattern;
        const fs::path shipped = updates::ShippedManualPath(true);
        if (shipped.empty()) return {};
        fs::copy_file(shipped, root / "manual.pdf");
        const fs::path versions = root / updates::kAppVersionsPath;
        fs::create_directories(versions.parent_path());
        std::ofstream(versions) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>AppUserManual</key><dict><key>downloadurl</key><string>file://"
                                << (root / "manual.pdf").string() << "</string></dict></dict></plist>\n";
        return "file://" + root.string();
    }

    app::QtUIServices services;
    MemorySettingsStore settings;
    QWidget mainWindow;
    fs::path root;
};

TEST_F(ManualWindowTest, LibraryManualWithoutServerShowsTheShippedCopyOffline) {
    ASSERT_FALSE(updates::ShippedManualPath(false).empty()) << "the build makes the shipped manuals";
    UserManualWindow window(&mainWindow, false);
    EXPECT_EQ(window.windowTitle(), "Lens Library User Manual");
    window.Present();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DocumentShown(); }, 20000));
    EXPECT_EQ(window.windowTitle(), "Lens Library User Manual (Offline)");
    EXPECT_TRUE(window.Offline());
    EXPECT_GT(window.Document()->pageCount(), 1);
    EXPECT_EQ(window.View()->document(), window.Document());
    EXPECT_EQ(window.Document()->metaData(QPdfDocument::MetaDataField::Title).toString(),
              "Canon ZR-904 Library User Manual");
    // Centred over the main window.
    EXPECT_LE((window.frameGeometry().center() - mainWindow.frameGeometry().center()).manhattanLength(), 40);

    // The document is fetched once: shown again, the window keeps it even
    // though the server could now answer.
    const std::string mirror = MakeMirror();
    ASSERT_FALSE(mirror.empty());
    settings.Set(keys::kUpdateServerURL, mirror);
    window.close();
    window.Present();
    QTest::qWait(300);
    EXPECT_EQ(window.windowTitle(), "Lens Library User Manual (Offline)");
}

TEST_F(ManualWindowTest, ApplicationManualFromTheServer) {
    const std::string mirror = MakeMirror();
    ASSERT_FALSE(mirror.empty());
    settings.Set(keys::kUpdateServerURL, mirror);
    UserManualWindow window(&mainWindow, true);
    bool reported = false;
    QObject::connect(&window, &UserManualWindow::manualLoaded,
                     [&](bool shown, bool offline) { reported = shown && !offline; });
    window.Present();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.DocumentShown(); }, 20000));
    EXPECT_TRUE(reported);
    EXPECT_FALSE(window.Offline());
    EXPECT_EQ(window.windowTitle(), "VLX Device Interface User Manual");
    EXPECT_GT(window.Document()->pageCount(), 1);
    EXPECT_EQ(window.Document()->metaData(QPdfDocument::MetaDataField::Title).toString(),
              "VLX Device Interface User Manual");
}

TEST_F(ManualWindowTest, WindowClosedWhileFetchingIsLeftAlone) {
    for (const bool application : {true, false}) {
        auto window = std::make_unique<UserManualWindow>(&mainWindow, application);
        window->Present();
        window.reset();
    }
    // Results that were on their way find nothing to change.
    QTest::qWait(500);
    SUCCEED();
}

}  // namespace
}  // namespace vlx
