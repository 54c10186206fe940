// The configuration backup around the session's firmware updates, against
// the simulator: the backup file, the differences an update that resets the
// settings leaves, the one-click restore, and an update refused when no
// backup could be made.
#include "config/ConfigurationBackup.h"

#include "config/ConfigurationFile.h"
#include "util/FileSettingsStore.h"

#include "device/SessionFixture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

namespace vlx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConfigurationBackups : public test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        root = fs::path(::testing::TempDir()) / ("vlx_backup_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        folder = (root / "backups").string();
        transcript = (root / "wire.txt").string();
    }
    void TearDown() override {
        backup.reset();
        SessionFixture::TearDown();
        fs::remove_all(root);
    }

    void Connect(std::vector<std::string> simArguments) {
        simArguments.insert(simArguments.end(), {"--transcript", transcript});
        ASSERT_NO_FATAL_FAILURE(ConnectToLens(simArguments));
        backup = std::make_unique<ConfigurationBackupController>(model, *session, folder);
        backup->showWindow = [this] { ++windowsShown; };
        backup->showStatus = [this](const std::string& text) { statuses.push_back(text); };
    }
    // A blocking exchange off the main thread, as the windows run theirs.
    void Dialogue(const std::function<void(SerialComms&)>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            session->RunHeldDialogue(work);
            done = true;
        });
        const bool finished = RunUntil([&] { return done.load(); });
        worker.join();
        ASSERT_TRUE(finished);
    }
    DeviceConfiguration Read() {
        DeviceConfiguration config;
        Dialogue([&](SerialComms& engine) {
            // As the configuration window reads: the reply lines are not the
            // unit's own news.
            engine.disableSpontaneousResponses();
            config = ReadDeviceConfiguration(engine, false);
            engine.enableSpontaneousResponses();
        });
        return config;
    }
    // Writes a library image through the session as the update window does
    // and waits until the session has identified the unit again.
    void Update() {
        std::vector<std::uint8_t> image(4096);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37);
        // As a user would: once the session has finished its own work.
        ASSERT_TRUE(RunUntil([&] { return Settled(); }));
        session->UpdateFirmwareFromData(std::move(image));
        ASSERT_TRUE(RunUntil([&] { return !session->fileWorkerRunning() && !session->inFinalUnitDetection(); }, 60s));
    }
    std::vector<fs::path> BackupFiles() const {
        std::vector<fs::path> files;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    }

    fs::path root;
    std::string folder;
    std::string transcript;
    BackupWindowModel model;
    std::unique_ptr<ConfigurationBackupController> backup;
    int windowsShown = 0;
    std::vector<std::string> statuses;
};

TEST_F(ConfigurationBackups, AnUpdateThatResetsTheSettingsIsShownAndRestoredWithOneClick) {
    ASSERT_NO_FATAL_FAILURE(Connect({"--update-resets-settings"}));
    // The user's settings: an autodetect delay of 1234 and the console
    // template without echo.
    Dialogue([](SerialComms& engine) {
        SendSettingsByte(engine, false, nvm::autodetect_delay.offset, 0xD2);
        SendSettingsByte(engine, false, nvm::autodetect_delay.offset + 1, 0x04);
        engine.newSendCommandWithSingleLineResponseWithTimeout("*sdr 2,254", 2000);
    });
    const DeviceConfiguration mine = Read();
    ASSERT_EQ(FieldValue(mine.images.working, nvm::autodetect_delay), 1234);

    ASSERT_NO_FATAL_FAILURE(Update());
    ASSERT_TRUE(RunUntil([&] { return windowsShown > 0 && !backup->Busy(); }, 30s))
        << session->lastUploadResult() << testing::PrintToString(statuses);
    EXPECT_EQ(session->lastUploadResult(), 0);

    // The backup: one file, named after the serial number and the time,
    // holding the settings as they were.
    const std::vector<fs::path> files = BackupFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), backup->BackupPath());
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(session->GetDeviceSerialNumber() + R"(-\d{8}-\d{6}\.vlxcfg)")))
        << files[0];
    const auto bytes = ReadConfigurationFileBytes(files[0].string());
    ASSERT_TRUE(bytes);
    const DecodedConfigurationFile decoded = DecodeConfigurationFile(*bytes, false);
    ASSERT_EQ(decoded.status, ConfigurationFileStatus::Ok);
    EXPECT_EQ(decoded.file.serialNumber, session->GetDeviceSerialNumber());
    EXPECT_FALSE(decoded.file.locked);
    EXPECT_EQ(decoded.file.working[nvm::autodetect_delay.offset], 0xD2);

    // What the update reset, by name.
    const auto listed = [&](const std::string& line) {
        return std::find(model.differences.begin(), model.differences.end(), line) != model.differences.end();
    };
    EXPECT_TRUE(listed("Autodetect Delay: 1234 -> 500")) << model.message.text;
    EXPECT_TRUE(listed("Default Console Settings Character Echo: off -> on"))
        << testing::PrintToString(model.differences);
    EXPECT_TRUE(model.restore.enabled);
    EXPECT_NE(model.message.text.find(backup->BackupPath()), std::string::npos) << model.message.text;

    // One click: the backup goes back into the controller and its memory.
    const std::size_t before = ReceivedBySim(transcript).size();
    backup->RestoreClicked();
    EXPECT_TRUE(backup->Busy());
    ASSERT_TRUE(RunUntil([&] { return !backup->Busy(); }, 60s));
    EXPECT_TRUE(model.differences.empty()) << testing::PrintToString(model.differences);
    EXPECT_FALSE(model.restore.enabled);
    EXPECT_NE(model.message.text.find("was restored"), std::string::npos) << model.message.text;
    const DeviceConfiguration restored = Read();
    EXPECT_EQ(FieldValue(restored.images.working, nvm::autodetect_delay), 1234);
    EXPECT_EQ(restored.consoles[0], mine.consoles[0]);
    EXPECT_NE(ReceivedBySim(transcript).substr(before).find("*we" + session->GetDeviceSerialNumber()),
              std::string::npos)
        << "stored in the controller's memory";

    // No restore comes between the next update and the unit.
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    session->UpdateFirmwareFromData(std::vector<std::uint8_t>(4096, 0x5A));
    ASSERT_TRUE(session->fileWorkerRunning());
    backup->RestoreClicked();
    EXPECT_FALSE(backup->Busy()) << "refused while the update runs";
    ASSERT_TRUE(RunUntil([&] { return !session->fileWorkerRunning() && !session->inFinalUnitDetection(); }, 60s));
    EXPECT_EQ(session->lastUploadResult(), 0);
}

TEST_F(ConfigurationBackups, AnUpdateThatChangesNothingOpensNoWindow) {
    ASSERT_NO_FATAL_FAILURE(Connect({}));
    ASSERT_NO_FATAL_FAILURE(Update());
    ASSERT_TRUE(RunUntil(
        [&] { return !backup->Busy() && !statuses.empty() && statuses.back().find("unchanged") != std::string::npos; },
        30s))
        << testing::PrintToString(statuses) << vlxsim::test::ReadFile(transcript);
    EXPECT_EQ(windowsShown, 0);
    EXPECT_EQ(BackupFiles().size(), 1u);
}

// A unit whose settings cannot be read gives no backup: the user is asked,
// and nothing is written unless they say so.
TEST_F(ConfigurationBackups, WithoutABackupTheUpdateWaitsForTheUsersWord) {
    ASSERT_NO_FATAL_FAILURE(Connect({"--blank-settings"}));
    ui.ScriptAlertAnswer(kAlertFirstButton);  // Cancel
    ASSERT_NO_FATAL_FAILURE(Update());
    EXPECT_TRUE(AlertShown("Configuration Backup Failed"));
    EXPECT_EQ(session->lastUploadResult(), VLXInterface::kUpdateDeclined);
    EXPECT_EQ(ReceivedBySim(transcript).find("fupdate"), std::string::npos) << "nothing was written";
    EXPECT_FALSE(AlertShown("Upload Error"));
    EXPECT_TRUE(BackupFiles().empty());

    ui.ScriptAlertAnswer(kAlertSecondButton);  // Update Without Backup
    ASSERT_NO_FATAL_FAILURE(Update());
    EXPECT_EQ(session->lastUploadResult(), 0) << vlxsim::test::ReadFile(transcript);
    EXPECT_NE(ReceivedBySim(transcript).find("fupdate"), std::string::npos);
    EXPECT_TRUE(BackupFiles().empty());
    EXPECT_EQ(windowsShown, 0);
}

// One reply lost on the way: the backup is missing a part, so it is no
// backup. The user is asked as without one; a file with the part at zero,
// restored, would wipe the unit's console settings.
TEST_F(ConfigurationBackups, ABackupWithAPartMissingIsNone) {
    ASSERT_NO_FATAL_FAILURE(Connect({"--lose-reply", "*sdr x,254"}));
    ui.ScriptAlertAnswer(kAlertFirstButton);  // Cancel
    ASSERT_NO_FATAL_FAILURE(Update());
    ASSERT_TRUE(AlertShown("Configuration Backup Failed"));
    EXPECT_NE(ui.AlertsShown().back().text.find("the console settings"), std::string::npos)
        << ui.AlertsShown().back().text;
    EXPECT_EQ(session->lastUploadResult(), VLXInterface::kUpdateDeclined);
    EXPECT_NE(vlxsim::test::ReadFile(transcript).find("losing the reply"), std::string::npos);
    EXPECT_EQ(ReceivedBySim(transcript).find("fupdate"), std::string::npos) << "nothing was written";
    EXPECT_TRUE(BackupFiles().empty());
}

// What one of the two reads lacks is not compared: a part left at zero is
// no change.
TEST(ConfigurationBackupDifferences, CompareOnlyWhatBothReadsHold) {
    DeviceConfiguration before;
    before.partsRead = SavedParts(false);
    before.images.working[nvm::version.offset] = 7;
    before.consoles.fill(0x86);
    before.currentBaud = 115200;
    DeviceConfiguration after = before;
    after.partsRead = kPartSettings | kPartCapabilities;
    after.consoles.fill(0);
    after.currentBaud = 0;
    EXPECT_TRUE(ConfigurationDifferences(before, after).empty())
        << testing::PrintToString(ConfigurationDifferences(before, after));

    after.partsRead = SavedParts(false);
    EXPECT_FALSE(ConfigurationDifferences(before, after).empty());
    after = before;
    before.partsRead &= ~kPartSettings;
    after.images.working[nvm::autodetect_delay.offset] = 9;
    EXPECT_TRUE(ConfigurationDifferences(before, after).empty());
}

// An image the unit cannot take is refused before the backup asks the unit
// anything: a legacy unit's firmware of the wrong length.
TEST_F(ConfigurationBackups, AnUnfitImageIsRefusedBeforeTheBackup) {
    ASSERT_NO_FATAL_FAILURE(Connect({"--unit", "legacy"}));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    const std::size_t before = ReceivedBySim(transcript).size();
    session->UpdateFirmwareFromData(std::vector<std::uint8_t>(4096, 0x5A));
    ASSERT_TRUE(RunUntil([&] { return !session->fileWorkerRunning() && !session->inFinalUnitDetection(); }, 30s));
    EXPECT_EQ(session->lastUploadResult(), upload::kWrongLength);
    EXPECT_TRUE(AlertShown("Upload Error"));
    EXPECT_FALSE(AlertShown("Configuration Backup Failed"));
    const std::string sent = ReceivedBySim(transcript).substr(before);
    EXPECT_EQ(sent.find("\\rde\\r"), std::string::npos) << "no configuration read: " << sent;
    EXPECT_EQ(sent.find("\\rll"), std::string::npos) << sent;
    EXPECT_TRUE(BackupFiles().empty());
    for (const std::string& status : statuses) EXPECT_EQ(status.find("Backing up"), std::string::npos) << status;
}

// The controller went away while the update window was open: the update
// says so instead of doing nothing.
TEST_F(ConfigurationBackups, AnUpdateWithNoControllerSaysSo) {
    ASSERT_NO_FATAL_FAILURE(Connect({}));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    bool disconnected = false;
    session->Disconnect([&] { disconnected = true; });
    ASSERT_TRUE(RunUntil([&] { return disconnected && !session->deviceConnected(); }, 10s));
    session->UpdateFirmwareFromData(std::vector<std::uint8_t>(4096, 0x5A));
    EXPECT_TRUE(AlertShown("No Controller Connected"));
    EXPECT_FALSE(session->fileWorkerRunning());

    // A certificate upload from its window hears of it too, with the result.
    int result = 0;
    session->UpdateAnyFromData(std::vector<std::uint8_t>(64, 1), 1, [&](int code) { result = code; });
    EXPECT_EQ(result, VLXInterface::kNoController);
    const std::vector<AlertRequest> alerts = ui.AlertsShown();
    EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(),
                            [](const AlertRequest& alert) { return alert.title == "No Controller Connected"; }),
              2);
}

TEST(ConfigurationBackupFiles, LandInTheUsersDataFolderUnderTheSerialNumberAndTime) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string kept = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/data-home", 1);
    EXPECT_EQ(ConfigurationBackupFolder(), "/tmp/data-home/VLX Device Interface/backups");
    // A relative folder is no XDG folder: the default under the home folder.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(ConfigurationBackupFolder(),
              (fs::path(std::getenv("HOME")) / ".local/share/VLX Device Interface/backups").string());
    if (saved)
        ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 13;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    when.tm_isdst = -1;
    const std::time_t time = std::mktime(&when);
    EXPECT_EQ(ConfigurationBackupFileName("VL5-20417", time), "VL5-20417-20261213-090507.vlxcfg");
    EXPECT_EQ(ConfigurationBackupFileName("../a b", time), "___a_b-20261213-090507.vlxcfg");
    EXPECT_EQ(ConfigurationBackupFileName("", time), "unknown-20261213-090507.vlxcfg");
}

}  // namespace
}  // namespace vlx
