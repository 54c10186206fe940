// The start of the application while the update server is slow: the news of
// a version's first start is fetched in the background and holds nothing
// up; and the save chooser never starts outside the folder it is given.
#include "AppFixture.h"
#include "support/HttpsServer.h"
#include "support/PtyPeer.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace vlx::app {
namespace {

class StartUpTest : public AppFixture {};

// A server that sends its versions file a byte every half second: the
// search the settings ask for starts with the window all the same.
TEST_F(StartUpTest, TheSearchDoesNotWaitForTheNews) {
    const std::string root = test::MakeTempFolder("vlx-news");
    test::HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    settings.Set(FirstRunKey(), true);
    settings.Set(keys::kUpdateServerURL, server.BaseURL() + "/drip");
    settings.Set(keys::kUpdateCAFile, test::Certificates().caFile);
    settings.Set(keys::kSendCrashReports, false);
    settings.Set(keys::kAutoSearchOnLoad, true);
    // A port that never answers keeps the search going.
    test::PtyPeer silent;
    controller->Interface().serialComms().SetPortLister(
        [&] { return std::vector<std::string>{silent.TerminalPath()}; });
    controller->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestLog().find("/drip/") != std::string::npos; }, 5000))
        << "the news is asked for";
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->Interface().isDeviceDetectionInProgress(); }, 3000))
        << "the search waits for the news";
    controller.reset();
    std::filesystem::remove_all(root);
}

TEST(SaveChooserStart, OnlyAPlainFileNameIsOffered) {
    struct Case {
        std::string folder, name, expected;
    };
    const std::vector<Case> cases = {
        {"/home/u/Documents", "VLX-206.vlx", "/home/u/Documents/VLX-206.vlx"},
        {"/home/u/Documents", "../../.bashrc", "/home/u/Documents/.bashrc"},
        {"/home/u/Documents", "/etc/cron.d/vlx", "/home/u/Documents/vlx"},
        {"/home/u/Documents", "sub/", "/home/u/Documents"},
        {"/home/u/Documents", "..", "/home/u/Documents"},
        {"/home/u/Documents", "a\\b.vlx", "/home/u/Documents"},
        {"/home/u/Documents", "a\nb.vlx", "/home/u/Documents"},
        {"", "VLX.vlx", "VLX.vlx"},
        {"", "../VLX.vlx", "VLX.vlx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtUIServices::SaveStartPath({"Save", c.name, c.folder}).toStdString(), c.expected) << c.name;
}

}  // namespace
}  // namespace vlx::app
