// The configure-device window's logic against the simulator: reading and
// shaping, writing edits through, the write-to-NVM button, Cancel's roll-back
// and the legacy platform's record.
#include "config/ConfigureDeviceController.h"

#include "config/ConfigurationFile.h"
#include "util/AtomicFile.h"
#include "util/DebugLog.h"

#include "device/SessionFixture.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace vlx {
namespace {

namespace fs = std::filesystem;

// Runs the configure-device controller against the simulator that SessionFixture connects to. Each
// run gets its own temporary folder for the simulator's transcript and for saved files. The
// helpers below turn a test's edit into the calls the window would make, then pump the loop until
// the controller is idle.
class ConfigureDevice : public test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The process id in the folder name keeps concurrent test processes from sharing a
        // transcript.
        folder = fs::path(::testing::TempDir()) / ("vlx_configure_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        transcript = (folder / "wire.txt").string();
    }
    void TearDown() override {
        // The controller was built on *session, so it is destroyed before the fixture tears the
        // session down; the folder is removed last.
        controller.reset();
        SessionFixture::TearDown();
        fs::remove_all(folder);
    }

    // Connects, then opens the window as the menu action does.
    void OpenWindow(std::vector<std::string> simArguments = {}) {
        // The transcript argument is added to whatever the test passes, so every simulator started
        // here records what it received into wire.txt.
        simArguments.insert(simArguments.end(), {"--transcript", transcript});
        ASSERT_NO_FATAL_FAILURE(ConnectToLens(simArguments));
        // Polling stops before the controller is created, so no poll commands are mixed in with
        // the commands the tests search for.
        session->stopPolling();
        session->setShareSpontaneousReplies(false);
        // Every port in the legacy record starts at 115200, the speed the tests expect when they
        // compare baud rates.
        legacyRecord.portBaud.fill(115200);
        // The last argument marks a legacy unit and is true only when the session is not on the
        // new platform. The legacy record and savedTab are passed by pointer, so the controller
        // can write back into them.
        controller = std::make_unique<ConfigureDeviceController>(model, *session, &legacyRecord, &savedTab,
                                                                 !session->isNewPlatform());
        // The callback stores the code the window ends with; result stays -1 until then.
        controller->Open([this](int code) { result = code; });
        // Open reads the device asynchronously, so the loop runs until the controller reports the
        // read as loaded.
        ASSERT_TRUE(RunUntil([&] { return controller->Loaded(); }));
    }
    std::string Wire() const { return ReceivedBySim(transcript); }
    // Whether the simulator received text after everything it had received before.
    std::size_t WireMark() const { return Wire().size(); }
    // Marks are lengths of the received text, so the text from a mark onward is what the simulator
    // received after the mark was taken.
    std::string WireSince(std::size_t mark) const { return Wire().substr(mark); }

    // Returns the first generated row whose text equals the title.
    GeneratedButton& Row(std::vector<GeneratedButton>& rows, const std::string& title) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& b) { return b.state.text == title; });
        EXPECT_NE(found, rows.end()) << title;
        return *found;
    }
    // Waits until the edits made so far have been answered and applied.
    void Settle() {
        ASSERT_TRUE(RunUntil([&] { return !controller->Busy(); }));
    }
    // The button's state is flipped before the controller hears of it, as a click in the view
    // would do. The loop then runs until the edit has been answered.
    void Click(GeneratedButton& button) {
        button.state.on = !button.state.on;
        controller->ButtonClicked(button.tag);
        Settle();
    }
    // The text goes into the model control first, since the controller is told only the field's
    // name when it is committed.
    void Type(const std::string& field, const std::string& text) {
        model.Control(field).text = text;
        controller->LensFieldCommitted(field);
        Settle();
    }

    fs::path folder;
    std::string transcript;
    ConfigurationWindowModel model;
    LegacyConfiguration legacyRecord;
    // The controller stores the index of the selected tab here; the Applications tab is index 4.
    int savedTab = 0;
    int result = -1;
    std::unique_ptr<ConfigureDeviceController> controller;
};

TEST_F(ConfigureDevice, NewPlatformWindowIsShapedAndFilledFromTheDevice) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    // The new platform gets six tabs and its own configuration box, and the warning shown for
    // legacy units stays hidden.
    EXPECT_EQ(model.tabs.size(), 6u);
    EXPECT_TRUE(model.Control("boxNewPlatformConfigs").visible);
    EXPECT_FALSE(model.Control("lblSettingsMayReflectAppWarning").visible);

    // Lens tab.
    ASSERT_EQ(model.lensRows.size(), 8u);
    // The first lens row is the group header, tagged kLensGroup instead of a bit.
    EXPECT_EQ(model.lensRows[0].state.text, "Lens Module Compatibility");
    EXPECT_EQ(model.lensRows[0].tag, kLensGroup);
    EXPECT_TRUE(Row(model.lensRows, "Initialize Focus on Lens Re-attach").state.on);
    EXPECT_TRUE(Row(model.lensRows, "Initialize Iris on Lens Re-attach").state.on);
    EXPECT_FALSE(Row(model.lensRows, "Master Unit").state.on);
    EXPECT_EQ(model.Control("txtAutodetectDelay").text, "500");
    EXPECT_EQ(model.Control("txtServoFocusStep").text, "8");
    EXPECT_EQ(model.Control("txtNormalLensPollRate").text, "500");

    // Consoles: USB, serial and the template for new connections, seven rows each.
    EXPECT_EQ(model.serialRows.size(), 7u);
    EXPECT_EQ(model.usbRows.size(), 7u);
    EXPECT_EQ(model.defaultRows.size(), 7u);
    EXPECT_TRUE(Row(model.usbRows, "Character Echo").state.on);
    EXPECT_FALSE(Row(model.usbRows, "Verbose Output").state.on);
    EXPECT_FALSE(model.Control("chkUseBuiltInDefaults").on);
    // Template rows start enabled because built-in defaults are off.
    EXPECT_TRUE(model.defaultRows[0].state.enabled);
    EXPECT_TRUE(model.Control("lblCurrentPort").visible);  // connected through USB
    EXPECT_EQ(model.Control("lblCurrentPort").value, 238);
    // The selected item of the baud menu shows the speed the connection uses.
    EXPECT_EQ(model.Control("btnBaudRates").items[static_cast<std::size_t>(model.Control("btnBaudRates").selected)],
              "115200");

    // Network and accounts.
    EXPECT_TRUE(model.Control("chkEnableTCPIP").visible);
    EXPECT_TRUE(model.Control("chkEnableTCPIP").on);
    EXPECT_TRUE(model.Control("chkEnableTelnet").on);
    EXPECT_TRUE(model.Control("txtTelnetPort").enabled);
    EXPECT_EQ(model.Control("txtIP4Address").text, "192.168.1.20");
    EXPECT_TRUE(model.Control("txtIP4Address").enabled);  // DHCP off
    EXPECT_FALSE(model.Control("btnRenew").enabled);
    EXPECT_TRUE(model.Control("lblCleartextWarning").visible);
    ASSERT_EQ(model.loginSlots.size(), 3u);
    // The slot text tells whether a slot holds a user: slot 1 has the default user and slot 2 is
    // empty.
    EXPECT_EQ(model.loginSlots[0].state.text, "(1) Program here - slot currently programmed with default user");
    EXPECT_EQ(model.loginSlots[1].state.text, "(2) Program here - empty");

    // Applications: two stored, the library running, the latest booted.
    ASSERT_EQ(model.applications.size(), 2u);
    // The second stored application is the running one, and the boot choice is the latest
    // application.
    EXPECT_TRUE(model.applications[1].running);
    EXPECT_TRUE(model.Control("rdoBootLatestApp").on);

    // Nothing edited yet.
    EXPECT_FALSE(controller->WriteToNvmShown());
}

TEST_F(ConfigureDevice, EditsAreWrittenThroughAndTheNvmButtonFollowsThem) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    std::size_t mark = WireMark();
    Type("txtAutodetectDelay", "750");  // 0x02EE at offset 5
    // A 16-bit field goes out as one command per byte, low byte first, in lower-case hex without
    // leading zeros. 750 is 0x02EE, so offset 5 gets ee and offset 6 gets 2. The \\r in the
    // searched text is how the transcript shows a carriage return.
    EXPECT_NE(WireSince(mark).find("*se5,ee,1\\r"), std::string::npos) << WireSince(mark);
    EXPECT_NE(WireSince(mark).find("*se6,2,1\\r"), std::string::npos);
    // The button appears because the working image now differs from what was read.
    EXPECT_TRUE(controller->WriteToNvmShown());
    // Back to what was read: sent again, and nothing is left unsaved.
    Type("txtAutodetectDelay", "500");
    // 500 is sent back as two more commands. With working equal to the read image again, the
    // button hides.
    EXPECT_FALSE(controller->WriteToNvmShown());

    // A lens switch: bit 9 (master unit) is byte 11, bit 1; the byte held 0x29.
    mark = WireMark();
    Click(Row(model.lensRows, "Master Unit"));
    EXPECT_NE(WireSince(mark).find("*se11,2b,1\\r"), std::string::npos) << WireSince(mark);

    // Console switches: the console we talk through gets ",1"; the template is 254.
    mark = WireMark();
    Click(Row(model.usbRows, "Verbose Output"));
    Click(Row(model.serialRows, "Send Line Feeds"));
    Click(Row(model.defaultRows, "VT100 Mode"));
    const std::string wire = WireSince(mark);
    EXPECT_NE(wire.find("*sdr 7,0,1\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*sdr 16,1\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*sdr 26,254\\r"), std::string::npos) << wire;
    // The USB console byte was 0x06 before the click. Verbose output adds 0x01, and the
    // controller's copy shows it once the device has answered.
    EXPECT_EQ(controller->ConsoleConfigurations()[console::kUsb], 0x07);
    // None of the three console commands raised an alert.
    EXPECT_TRUE(ui.AlertsShown().empty());

    // Built-in defaults switch off every template row.
    model.Control("chkUseBuiltInDefaults").on = true;
    // The check box is set in the model first, then the controller applies it and disables each
    // template row.
    controller->UseBuiltInDefaultsClicked();
    Settle();
    EXPECT_FALSE(model.defaultRows[0].state.enabled);

    // The Option key shows the button on any tab, and hides it again.
    controller->TabSelected(ConfigTab::Applications);
    // Selecting the Applications tab stores 4 through savedTab and hides the write button, which
    // the Option key can then show.
    EXPECT_EQ(savedTab, 4);
    EXPECT_FALSE(controller->WriteToNvmShown());
    // OptionKeyChanged returns whether the key changed the button's visibility, so releasing the
    // key while the button is already hidden returns false.
    EXPECT_TRUE(controller->OptionKeyChanged(true));
    EXPECT_TRUE(controller->WriteToNvmShown());
    EXPECT_TRUE(controller->OptionKeyChanged(false));
    EXPECT_FALSE(controller->WriteToNvmShown());
    EXPECT_FALSE(controller->OptionKeyChanged(false)) << "a hidden button leaves the key alone";

    // OK ends the window with result 1.
    controller->OK();
    EXPECT_EQ(result, 1);
}

TEST_F(ConfigureDevice, CancelAfterAWriteToNvmRestoresEverythingAndWritesAgain) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    Type("txtDistanceStopStepSize", "25");
    Click(Row(model.serialRows, "VT100 Mode"));
    model.Control("btnBaudRates").selected = 4;  // 57600
    controller->BaudRateChosen();
    Settle();
    // NewBaud reports the speed chosen in the window once the device has taken it.
    EXPECT_EQ(controller->NewBaud(), 57600);
    // Choosing application 0 to boot also clears the boot-latest choice.
    controller->BootApplicationChosen(0);
    Settle();
    EXPECT_EQ(controller->ApplicationBootIndex(), 0);
    EXPECT_TRUE(model.applications[0].boot);
    EXPECT_FALSE(model.Control("rdoBootLatestApp").on);

    std::size_t mark = WireMark();
    // The NVM write goes out as *we followed by the unit's serial number, after a carriage return.
    controller->WriteToNVM();
    Settle();
    const std::string serial = session->GetDeviceSerialNumber();
    ASSERT_FALSE(serial.empty());
    EXPECT_NE(WireSince(mark).find("\\r*we" + serial + "\\r"), std::string::npos) << WireSince(mark);
    // A fresh read of the device shows that the NVM now holds 25 for the field.
    EXPECT_EQ(FieldValue(ReadDeviceConfiguration(session->serialComms(), false).images.original,
                         nvm::distance_stop_step_size),
              25)
        << "the write to NVM keeps the edit";

    mark = WireMark();
    // Cancel rolls back every edit made in the window. Because the NVM had been written, it then
    // writes the NVM again.
    controller->Cancel();
    Settle();
    EXPECT_EQ(result, 0);
    const std::string wire = WireSince(mark);
    // 10 is 0x0a, restored at offset 18 with the new-platform byte command. mkapp 255 restores the
    // boot choice read at open, sdr 6,1 the serial console byte 0x06, and setbaud the original
    // speed.
    EXPECT_NE(wire.find("*se18,a,1\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*mkapp 255\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*sdr 6,1\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*setbaud 115200\\r"), std::string::npos) << wire;
    EXPECT_LT(wire.find("*se18,a,1"), wire.find("\\r*we" + serial)) << "written to NVM again after the restore";

    // The device holds what it held before.
    const DeviceConfiguration after = ReadDeviceConfiguration(session->serialComms(), false);
    // A fresh read confirms that the NVM itself holds the original values again.
    EXPECT_EQ(FieldValue(after.images.original, nvm::distance_stop_step_size), 10);
    EXPECT_EQ(after.consoles[console::kSerial], 0x06);
    EXPECT_EQ(after.currentBaud, 115200);
}

// A slow unit (every reply late): each edit returns to the window at once,
// busy, with nothing applied before the device answered; the replies come
// back through the main loop, and the device gets the edits byte for byte
// as before, in the order they were made.
TEST_F(ConfigureDevice, EditsToASlowUnitReturnAtOnceAndArriveInTheirOrder) {
    // Every simulator reply comes 100 ms late, so each edit is still pending when its call
    // returns.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--reply-delay", "100"}));
    ASSERT_FALSE(controller->Busy());
    const std::size_t mark = WireMark();
    model.Control("txtAutodetectDelay").text = "750";
    controller->LensFieldCommitted("txtAutodetectDelay");
    EXPECT_TRUE(controller->Busy());
    EXPECT_TRUE(model.busy) << "the window shows that it is working";
    EXPECT_FALSE(controller->WriteToNvmShown()) << "applied before the device answered";

    // These clicks and the boot choice queue up behind the pending edit; none of them changes the
    // controller's values until its own reply arrives.
    GeneratedButton& verbose = Row(model.usbRows, "Verbose Output");
    verbose.state.on = true;
    controller->ButtonClicked(verbose.tag);
    GeneratedButton& master = Row(model.lensRows, "Master Unit");
    master.state.on = true;
    controller->ButtonClicked(master.tag);
    controller->BootApplicationChosen(0);
    // Typing goes on meanwhile, and is not held up by the queue.
    model.Control("txtCurrentUserName").text = "admin op";
    controller->TextEdited("txtCurrentUserName");
    // The blank in "admin op" is filtered out at once, while commands are still queued.
    EXPECT_EQ(model.Control("txtCurrentUserName").text, "adminop");
    // Before the replies arrive, the console byte and boot index still hold what was read.
    EXPECT_EQ(controller->ConsoleConfigurations()[console::kUsb], 0x06);
    EXPECT_EQ(controller->ApplicationBootIndex(), nvm::kBootLatestApplication);

    // Once the queue drains, the answered edits are applied: console 0x07 and boot index 0.
    Settle();
    EXPECT_FALSE(model.busy);
    EXPECT_TRUE(controller->WriteToNvmShown());
    EXPECT_EQ(controller->ConsoleConfigurations()[console::kUsb], 0x07);
    EXPECT_EQ(controller->ApplicationBootIndex(), 0);
    EXPECT_TRUE(model.applications[0].boot);
    const std::string wire = WireSince(mark);
    // Each command must be found at or after the previous one, which checks that the device
    // received them in the order they were made.
    std::size_t last = 0;
    for (const char* command : {"*se5,ee,1\\r", "*se6,2,1\\r", "*sdr 7,0,1\\r", "*se11,2b,1\\r", "*mkapp 0\\r"}) {
        const std::size_t at = wire.find(command);
        ASSERT_NE(at, std::string::npos) << command << " in " << wire;
        EXPECT_GE(at, last) << command << " out of order in " << wire;
        last = at;
    }
    EXPECT_TRUE(ui.AlertsShown().empty());

    // Closed while the device is still answering: the late reply finds no
    // window and is dropped.
    model.Control("txtAutodetectDelay").text = "600";
    // 600 is 0x0258, so the low byte sent to offset 5 is 58.
    controller->LensFieldCommitted("txtAutodetectDelay");
    ASSERT_TRUE(controller->Busy());
    // Destroying the controller while this edit is pending does not stop the queued command. The
    // loop runs 400 ms so the late reply can arrive with no window left to receive it.
    controller.reset();
    ui.RunFor(std::chrono::milliseconds(400));
    EXPECT_NE(WireSince(mark).find("*se5,58,1\\r"), std::string::npos) << WireSince(mark);
}

// OK, Cancel and the close box come after the edits made before them; the
// window ends only then, and takes no edit after them.
TEST_F(ConfigureDevice, ClosingWaitsForTheEditsBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--reply-delay", "100"}));
    std::size_t mark = WireMark();
    model.Control("txtDistanceStopStepSize").text = "25";
    controller->LensFieldCommitted("txtDistanceStopStepSize");
    // Cancel waits behind the pending edit, so result is still -1 and the window is only marked as
    // closing.
    controller->Cancel();
    EXPECT_EQ(result, -1) << "ended before the edit was sent";
    EXPECT_TRUE(model.closing);
    // The edit and the OK made after Cancel are not acted on: no command for offset 7 goes out,
    // and the result is Cancel's 0.
    model.Control("txtPowerUpDelay").text = "300";
    controller->LensFieldCommitted("txtPowerUpDelay");
    controller->OK();
    Settle();
    EXPECT_EQ(result, 0) << "Cancel, not the OK after it";
    std::string wire = WireSince(mark);
    // 25 is 0x19, and the roll-back to 0x0a must come after it on the wire.
    ASSERT_NE(wire.find("*se18,19,1\\r"), std::string::npos) << wire;
    EXPECT_GT(wire.find("*se18,a,1\\r"), wire.find("*se18,19,1\\r")) << "rolled back after the edit: " << wire;
    EXPECT_EQ(wire.find("*se7,"), std::string::npos) << "an edit after Cancel went out: " << wire;

    // OK: the edit is sent first and kept.
    controller.reset();
    // Result is cleared and a fresh new-platform controller is opened on the same session, to
    // check the close box.
    result = -1;
    model = ConfigurationWindowModel();
    controller = std::make_unique<ConfigureDeviceController>(model, *session, &legacyRecord, &savedTab, false);
    controller->Open([this](int code) { result = code; });
    ASSERT_TRUE(RunUntil([&] { return controller->Loaded(); }));
    mark = WireMark();
    model.Control("txtDistanceStopStepSize").text = "30";
    controller->LensFieldCommitted("txtDistanceStopStepSize");
    // Closing the window waits for the pending edit the way OK does, then ends with 1. The edit 30
    // (0x1e) is kept, with no roll-back to 0x0a.
    controller->WindowWillClose();
    EXPECT_EQ(result, -1);
    Settle();
    EXPECT_EQ(result, 1);
    wire = WireSince(mark);
    EXPECT_NE(wire.find("*se18,1e,1\\r"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("*se18,a,1"), std::string::npos) << wire;
}

TEST_F(ConfigureDevice, CustomBaudRatesAreRoundedAndOutOfRangeOnesChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    int asked = -1;
    int answer = 57612;
    // The dialog receives the current speed and returns the typed one; 57612 is rounded to 57600
    // before it is sent.
    controller->SetCustomBaudRateDialog([&](int start) {
        asked = start;
        return answer;
    });
    std::size_t mark = WireMark();
    // Index 0 of the baud menu opens the custom-speed dialog.
    model.Control("btnBaudRates").selected = 0;
    controller->BaudRateChosen();
    Settle();
    EXPECT_EQ(asked, 115200);
    EXPECT_NE(WireSince(mark).find("*setbaud 57600\\r"), std::string::npos) << WireSince(mark);
    EXPECT_EQ(controller->NewBaud(), 57600) << Wire();
    EXPECT_TRUE(controller->WriteToNvmShown());

    // Each rejected value sends no setbaud and leaves the menu on the speed in force, 57600.
    for (int outOfRange : {250000, 299, -1}) {
        answer = outOfRange;
        mark = WireMark();
        model.Control("btnBaudRates").selected = 0;
        controller->BaudRateChosen();
        Settle();
        EXPECT_EQ(WireSince(mark).find("*setbaud"), std::string::npos) << outOfRange;
        EXPECT_EQ(model.Control("btnBaudRates").items[static_cast<std::size_t>(model.Control("btnBaudRates").selected)],
                  "57600");
    }
}

TEST_F(ConfigureDevice, LegacyUnitEditsItsRecordAndTheLensBitsOnly) {
    // A legacy unit gets three tabs, seven lens rows and two serial rows with legacy tooltips. It
    // has no template rows and gets a port selector for ports 0 to 3.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--unit", "legacy"}));
    EXPECT_EQ(model.tabs, (std::vector<ConfigTab>{ConfigTab::Lens, ConfigTab::Consoles, ConfigTab::Miscellaneous}));
    EXPECT_TRUE(model.Control("lblSettingsMayReflectAppWarning").visible);
    EXPECT_EQ(model.lensRows.size(), 7u);
    EXPECT_EQ(model.lensRows[0].state.text, "Full Aperture Stops");
    ASSERT_EQ(model.serialRows.size(), 2u);
    EXPECT_EQ(model.serialRows[0].state.toolTip, "Set to enable verbose command output, including character echoing");
    EXPECT_TRUE(model.defaultRows.empty());
    EXPECT_TRUE(model.Control("btnSelectPort").visible);
    EXPECT_EQ(model.Control("btnSelectPort").items, (std::vector<std::string>{"0", "1", "2", "3"}));

    // Port 2's new command language: only the record changes.
    const std::size_t mark = WireMark();
    // The selected port decides which entry of the legacy record the serial rows edit. The change
    // lives in the record only, and no console command is sent.
    model.Control("btnSelectPort").selected = 2;
    controller->LegacyPortSelected();
    Click(Row(model.serialRows, "New Command Language"));
    EXPECT_EQ(legacyRecord.portNewLanguage[2], 1);
    EXPECT_EQ(legacyRecord.portNewLanguage[0], 0);
    EXPECT_EQ(WireSince(mark).find("sdr"), std::string::npos);

    // Lens bits go out with the legacy byte command.
    Click(Row(model.lensRows, "Report Focal Infinity"));  // bit 5 of byte 10
    // Legacy lens bits use se without the trailing ,1. Byte 10 goes out as a2, which has bit 5
    // (0x20) set.
    EXPECT_NE(WireSince(mark).find("se10,a2\\r"), std::string::npos) << WireSince(mark);
    EXPECT_TRUE(controller->WriteToNvmShown());

    // Closing after a record change ends with kConfigResultLegacyChanged instead of 1.
    controller->WindowWillClose();
    Settle();
    EXPECT_EQ(result, kConfigResultLegacyChanged);
}

TEST_F(ConfigureDevice, AnUnreadSettingsImageLeavesOnlyTheFixedControls) {
    // With a blank settings image the read alert appears and no generated rows exist. The lens
    // fields are empty but stay enabled, like the baud menu, while the network controls are
    // disabled.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--blank-settings"}));
    EXPECT_TRUE(AlertShown("Communications Error"));
    EXPECT_TRUE(model.lensRows.empty());
    EXPECT_TRUE(model.serialRows.empty());
    EXPECT_EQ(model.Control("txtAutodetectDelay").text, "");
    EXPECT_TRUE(model.Control("txtAutodetectDelay").enabled);
    EXPECT_TRUE(model.Control("btnBaudRates").enabled);
    EXPECT_FALSE(model.Control("chkEnableTCPIP").enabled);
    EXPECT_FALSE(model.Control("txtIP4Address").enabled);
}

// Its zeros would be saved as the device's settings, and a restore with a
// commit would then zero another device's NVM.
TEST_F(ConfigureDevice, AnUnreadConfigurationIsNeverSaved) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--blank-settings"}));
    const std::string path = (folder / "blank.vlxcfg").string();
    // Saving is refused with an alert before any file is written.
    EXPECT_FALSE(controller->SaveConfigurations(path, true, false));
    ASSERT_FALSE(ui.AlertsShown().empty());
    EXPECT_EQ(ui.AlertsShown().back().title, "Configuration File Error");
    EXPECT_EQ(ui.AlertsShown().back().text,
              "The configuration could not be read from the device, so there is nothing to save.");
    EXPECT_FALSE(fs::exists(path));
}

// One reply lost while the window read the device: the file would hold
// that part as zeros, so nothing is saved. An unread speed is no such part:
// a file keeps it as not known.
TEST_F(ConfigureDevice, APartlyReadConfigurationIsNeverSaved) {
    // The reply to the template console read is dropped, so the console settings count as unread
    // and the alert names them.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--lose-reply", "*sdr x,254"}));
    const std::string path = (folder / "partly.vlxcfg").string();
    EXPECT_FALSE(controller->SaveConfigurations(path, true, false));
    ASSERT_FALSE(ui.AlertsShown().empty());
    EXPECT_EQ(ui.AlertsShown().back().title, "Configuration File Error");
    EXPECT_NE(ui.AlertsShown().back().text.find("the console settings"), std::string::npos)
        << ui.AlertsShown().back().text;
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ConfigureDevice, AnUnreadSpeedIsSavedAsNotKnown) {
    // Only the speed read goes unanswered, so the save goes ahead.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--lose-reply", "*setbaud"}));
    const std::string path = (folder / "speed.vlxcfg").string();
    ASSERT_TRUE(controller->SaveConfigurations(path, true, false));
    // The file can appear after SaveConfigurations returns, so the loop runs until it exists.
    ASSERT_TRUE(RunUntil([&] { return fs::exists(path); }));
    const auto bytes = ReadConfigurationFileBytes(path);
    ASSERT_TRUE(bytes);
    const DecodedConfigurationFile decoded = DecodeConfigurationFile(*bytes, false);
    ASSERT_EQ(decoded.status, ConfigurationFileStatus::Ok);
    // Baud 0 in the file is how an unknown speed is stored.
    EXPECT_EQ(decoded.file.baud, 0);
}

TEST_F(ConfigureDevice, AnUnconfirmedPushIsReportedAndNotCommitted) {
    // The unit stops answering at the second byte of the power-up delay (bytes 7 and 8).
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--silent-from", "1,*se8,"}));
    // The changed image starts from what was read, so only the power-up delay bytes differ from
    // the device.
    SettingsImage changed = controller->Configuration().images.original;
    SetFieldValue(changed, nvm::lens_power_up_delay, 999);  // 250 was 0x00FA, 999 is 0x03E7
    const std::string path = (folder / "pushed.vlxcfg").string();
    // The file is built from the changed image and the current consoles, boot index and speed,
    // with no serial number and not locked. WriteFileAtomically returns 0 on success.
    ASSERT_EQ(WriteFileAtomically(
                  path, *EncodeConfigurationFile(NewPlatformConfigurationFile(
                            controller->Configuration().capabilities, changed, controller->ConsoleConfigurations(),
                            changed, controller->ApplicationBootIndex(), controller->NewBaud(), "", false))),
              0);

    const std::size_t mark = WireMark();
    std::optional<bool> pushed;
    // This restore asks for a commit. Byte 7 (e7) is confirmed, but byte 8 (3) gets no answer, so
    // the callback receives false and *we is never sent.
    controller->RestoreConfigurations(path, true, true, [&](bool confirmed) { pushed = confirmed; });
    Settle();
    EXPECT_EQ(pushed, false);
    const std::string wire = WireSince(mark);
    EXPECT_NE(wire.find("*se7,e7,1\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*se8,3,1\\r"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("*we"), std::string::npos) << "no commit after an unconfirmed push";
    ASSERT_FALSE(ui.AlertsShown().empty());
    EXPECT_EQ(ui.AlertsShown().back().title, "Configuration Error");
    EXPECT_EQ(ui.AlertsShown().back().text,
              "The device did not confirm every setting sent to it, so nothing was stored in its NVM.");
    EXPECT_TRUE(controller->WriteToNvmShown()) << "the unconfirmed byte still differs from the device";
}

TEST_F(ConfigureDevice, NetworkInterfaceChangesAtOnceAndCancelPutsItBack) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    // The status query that follows the burst fills the live status.
    ASSERT_TRUE(RunUntil([&] { return model.Control("lblHostname").text == "vlx-controller"; }));
    // The status query sent after the read fills the host name, MAC address and three status
    // lines; the loop first runs until that reply has arrived.
    EXPECT_EQ(model.Control("lblMACAddress").text, "00:1E:C0:4A:17:22");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine1").text, "DHCP Off");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine2").text, "Link Up");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine2").color, "green");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine3").text, "Ready");

    // Typing is filtered and keeps status queries off the field; committing sends it.
    std::size_t mark = WireMark();
    // The filter drops the typed 0 that would make the last part 300.
    model.Control("txtIP4Address").text = "192.168.1.300";
    controller->TextEdited("txtIP4Address");
    EXPECT_EQ(model.Control("txtIP4Address").text, "192.168.1.30");
    // Committing sends the address together with the current mask in one setip command.
    controller->AddressCommitted("txtIP4Address");
    Settle();
    EXPECT_NE(WireSince(mark).find("*setip 192.168.1.30 255.255.255.0\\r"), std::string::npos) << WireSince(mark);
    EXPECT_TRUE(controller->WriteToNvmShown());
    model.Control("txtDNS2").text = "1.1.1.1";
    // The second DNS address goes out on its own with setdns 2.
    controller->AddressCommitted("txtDNS2");
    Settle();
    EXPECT_NE(WireSince(mark).find("*setdns 2 1.1.1.1\\r"), std::string::npos);

    // DHCP on: Renew instead of the address fields.
    model.Control("chkEnableDHCP").on = true;
    // Turning DHCP on sends dhcp on, enables Renew and disables the static address fields; the
    // status then reads DHCP On.
    controller->DhcpChanged();
    Settle();
    EXPECT_NE(WireSince(mark).find("*dhcp on\\r"), std::string::npos);
    EXPECT_TRUE(model.Control("btnRenew").enabled);
    EXPECT_FALSE(model.Control("txtIP4Address").enabled);
    ASSERT_TRUE(RunUntil([&] { return model.Control("lblInterfaceStatusLine1").text == "DHCP On"; }));

    // TCP/IP off: the stack goes down, and the status says so.
    model.Control("chkEnableTCPIP").on = false;
    // Turning TCP/IP off brings the stack down and disables the telnet switch.
    controller->TcpIpChanged();
    Settle();
    EXPECT_FALSE(model.Control("chkEnableTCPIP").on);
    EXPECT_NE(WireSince(mark).find("*stack down\\r"), std::string::npos);
    EXPECT_FALSE(model.Control("chkEnableTelnet").enabled);
    ASSERT_TRUE(RunUntil([&] { return model.Control("lblInterfaceStatusLine1").text == "Down"; }));
    EXPECT_TRUE(ui.AlertsShown().empty());

    mark = WireMark();
    // Cancel sends the read address, DNS, DHCP state and stack state back. None of these edits was
    // written to NVM, so no *we follows.
    controller->Cancel();
    Settle();
    EXPECT_EQ(result, 0);
    const std::string wire = WireSince(mark);
    EXPECT_NE(wire.find("*setip 192.168.1.20 255.255.255.0\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*setdns 2 8.8.8.8\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*dhcp off\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*stack up\\r"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("*we"), std::string::npos) << "nothing was written to NVM";
}

TEST_F(ConfigureDevice, StatusRepliesAreReadByPosition) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(RunUntil([&] { return model.Control("lblHostname").text == "vlx-controller"; }));
    // A one-line down reply shows Down and clears the second status line.
    controller->UpdateNetworkInfo({"Interface is down", "", ""});
    EXPECT_EQ(model.Control("lblInterfaceStatusLine1").text, "Down");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine2").text, "");

    controller->UpdateNetworkInfo({"netinfo", "Host Name: cam-a extra", "IP: 10.0.0.5", "Mask: 255.0.0.0",
                                   "GW: 10.0.0.1", "DNS: 10.0.0.2", "DNS: 10.0.0.3", "MAC: 00:11:22:33:44:55",
                                   "Static IP address is ON", "DHCP is OFF", "Link is DOWN", "Not Ready",
                                   "Status: OK"});
    EXPECT_EQ(model.Control("lblHostname").text, "cam-a");
    EXPECT_EQ(model.Control("txtGateway").text, "10.0.0.1");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine1").text, "DHCP Off");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine2").text, "Link Down");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine2").color, "red");
    EXPECT_EQ(model.Control("lblInterfaceStatusLine3").text, "Not Ready");
}

TEST_F(ConfigureDevice, SavedFileRestoresAndPushesWithoutTouchingNvm) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const std::string path = (folder / "camera A.vlxcfg").string();
    // The power-up delay is changed before the save, so the file holds 300 where the device read
    // 250.
    Type("txtPowerUpDelay", "300");
    // The save records the unit's serial number and marks the file locked to it.
    ASSERT_TRUE(controller->SaveConfigurations(path, true, true));
    const auto saved = DecodeConfigurationFile(vlxsim::test::ReadFile(path), false);
    ASSERT_EQ(saved.status, ConfigurationFileStatus::Ok);
    EXPECT_EQ(saved.file.serialNumber, session->GetDeviceSerialNumber());
    EXPECT_TRUE(saved.file.locked);

    // Put everything back as read, then restore the file and push it.
    controller->Cancel();
    // Cancel puts 250 back, and a new controller then reads the device afresh.
    Settle();
    controller.reset();
    result = -1;
    model = ConfigurationWindowModel();
    controller = std::make_unique<ConfigureDeviceController>(model, *session, &legacyRecord, &savedTab, false);
    controller->Open([this](int code) { result = code; });
    ASSERT_TRUE(RunUntil([&] { return controller->Loaded(); }));
    EXPECT_EQ(model.Control("txtPowerUpDelay").text, "250");

    const std::size_t mark = WireMark();
    std::optional<bool> pushed;
    // Restoring without a commit pushes each differing byte: 300 reaches offset 7, and the
    // callback gets true.
    ASSERT_TRUE(controller->RestoreConfigurations(path, true, false, [&](bool confirmed) { pushed = confirmed; }));
    Settle();
    EXPECT_EQ(pushed, true);
    EXPECT_EQ(model.Control("txtPowerUpDelay").text, "300");
    const std::string wire = WireSince(mark);
    EXPECT_NE(wire.find("*se7,2c,1\\r"), std::string::npos) << wire;  // 300 = 0x012C
    EXPECT_EQ(wire.find("*we"), std::string::npos);
    EXPECT_FALSE(controller->WriteToNvmShown()) << "every byte was confirmed";
    EXPECT_TRUE(ui.AlertsShown().empty());
}

TEST_F(ConfigureDevice, FilesForOtherDevicesAskOrAreRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const auto writeFile = [&](const std::string& name, const ConfigurationFile& file) {
        const std::string path = (folder / name).string();
        EXPECT_EQ(WriteFileAtomically(path, *EncodeConfigurationFile(file)), 0);
        return path;
    };
    SettingsImage other = controller->Configuration().images.original;
    SetFieldValue(other, nvm::lens_power_up_delay, 999);
    const auto fileFor = [&](const std::string& serial, bool locked) {
        return NewPlatformConfigurationFile(controller->Configuration().capabilities, other, ConsoleImage{}, other, 255,
                                            115200, serial, locked);
    };

    const std::size_t mark = WireMark();
    // A file locked to another serial number is refused outright, with an alert, no field change
    // and no se command.
    EXPECT_FALSE(controller->RestoreConfigurations(writeFile("locked.vlxcfg", fileFor("OTHER-1", true)), true, true));
    EXPECT_TRUE(AlertShown("Configurations for Wrong Device"));
    EXPECT_EQ(ui.AlertsShown().back().text,
              "This configuration file is locked to the device with serial number:OTHER-1. It cannot be used.");
    EXPECT_EQ(model.Control("txtPowerUpDelay").text, "250");
    EXPECT_EQ(WireSince(mark).find("*se"), std::string::npos);

    // An unlocked file for another unit asks first, and the scripted answer decides whether it is
    // used.
    ui.ScriptAlertAnswer(kAlertSecondButton);  // Cancel
    EXPECT_FALSE(controller->RestoreConfigurations(writeFile("asks.vlxcfg", fileFor("OTHER-1", false)), false, false));
    EXPECT_EQ(model.Control("txtPowerUpDelay").text, "250");
    // Used anyway with both flags false, the file's values fill the window without being sent, so
    // the window now differs from the device.
    ui.ScriptAlertAnswer(kAlertFirstButton);  // OK: used anyway, without pushing
    EXPECT_TRUE(controller->RestoreConfigurations((folder / "asks.vlxcfg").string(), false, false));
    EXPECT_EQ(model.Control("txtPowerUpDelay").text, "999");
    EXPECT_TRUE(controller->WriteToNvmShown()) << "the window now differs from the device";

    const std::string damaged = writeFile("damaged.vlxcfg", fileFor("", false));
    std::string text = vlxsim::test::ReadFile(damaged);
    // One bit is flipped a few characters into the data, so the file no longer decodes and the
    // corrupt-file alert is shown.
    text[text.find("<data>") + 10] ^= 0x01;
    ASSERT_EQ(WriteFileAtomically(damaged, text), 0);
    EXPECT_FALSE(controller->RestoreConfigurations(damaged, true, true));
    EXPECT_EQ(ui.AlertsShown().back().text,
              "There was a problem trying to restore settings from the file, it may be corrupt.");

    // A legacy-platform file is refused by a new-platform window.
    LegacyConfiguration record;
    EXPECT_FALSE(controller->RestoreConfigurations(
        writeFile("legacy.vlxcfg", LegacyConfigurationFile(record, other, Capabilities{}, "", false)), true, true));
    EXPECT_EQ(ui.AlertsShown().back().text,
              "This file contains configurations for the legacy Vorlix platform, and cannot be used to restore "
              "configurations for the new platform.");
    // None of these restores wrote the NVM.
    EXPECT_EQ(WireSince(mark).find("*we"), std::string::npos);
}

TEST_F(ConfigureDevice, ALoginIsCreatedWithAnExistingUsersAuthority) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const std::string log = (folder / "debug.txt").string();
    // Commands are logged to a debug file so that the masking of the password can be checked.
    session->serialComms().SetLoggingParms(DebugLogFile::OpenForAppend(log), true);
    const auto fill = [&](const std::string& name, const std::string& text) {
        model.Control(name).text = text;
        controller->TextEdited(name);
    };
    fill("txtCurrentUserName", "admin");
    fill("txtCurrentPassword", "admin");
    // The mismatch label shows while the confirmation is still empty and hides once it matches.
    EXPECT_TRUE(model.Control("lblPasswordsDoNotMatchCurrent").visible);
    fill("txtConfirmPassword", "admin");
    EXPECT_FALSE(model.Control("lblPasswordsDoNotMatchCurrent").visible);
    fill("txtNewUserName", "camera op");  // the blank is filtered out
    EXPECT_EQ(model.Control("txtNewUserName").text, "cameraop");
    fill("txtNewPassword", "Focus#Pull9");
    // Create Login stays disabled until the new password is confirmed.
    EXPECT_FALSE(model.Control("btnCreateLogin").enabled);
    fill("txtConfirmNewPassword", "Focus#Pull9");
    EXPECT_TRUE(model.Control("btnCreateLogin").enabled);

    // No slot chosen: nothing is sent.
    std::size_t mark = WireMark();
    // Without a chosen slot, the click raises an alert and sends nothing.
    controller->CreateLoginClicked();
    EXPECT_EQ(ui.AlertsShown().back().title, "Create Login Error");
    EXPECT_EQ(WireSince(mark).find("cuser"), std::string::npos);

    // kLoginGroup + 1 picks the second slot, which the cuser command numbers 1.
    controller->LoginSlotChosen(kLoginGroup + 1);
    controller->CreateLoginClicked();
    EXPECT_TRUE(controller->LoginCreationInProgress());
    ASSERT_TRUE(RunUntil([&] { return !controller->LoginCreationInProgress(); }));
    Settle();
    EXPECT_EQ(ui.AlertsShown().back().title, "Login Created");
    EXPECT_EQ(model.loginSlots[1].state.text, "(2) Program here - slot currently programmed");
    const std::string wire = WireSince(mark);
    EXPECT_NE(wire.find("*cuser 1 cameraop Focus#Pull9\\r"), std::string::npos) << wire;
    // The existing user's name and password follow the command on the wire.
    EXPECT_NE(wire.find("admin\\radmin\\r"), std::string::npos) << wire;
    const std::string logged = vlxsim::test::ReadFile(log);
    // The log shows the password as asterisks.
    EXPECT_NE(logged.find("*cuser 1 cameraop ********"), std::string::npos);
    EXPECT_EQ(logged.find("Focus#Pull9"), std::string::npos) << "no password in the debug log";

    // Wrong authority: refused, and the form is usable again.
    fill("txtCurrentPassword", "nope");
    fill("txtConfirmPassword", "nope");
    // Wrong current credentials are refused by the unit, and the form stays usable.
    controller->CreateLoginClicked();
    ASSERT_TRUE(RunUntil([&] { return !controller->LoginCreationInProgress(); }));
    Settle();
    EXPECT_EQ(ui.AlertsShown().back().title, "Login Creation Error");
    EXPECT_TRUE(model.Control("btnCreateLogin").enabled);
}

TEST_F(ConfigureDevice, FactoryResetRestartsTheDeviceAndReadsItAgain) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    // The field is changed and written to NVM, so the factory reset has something to undo.
    Type("txtDistanceStopStepSize", "40");
    controller->WriteToNVM();
    Settle();
    // As a user would: the replies of the writes are in before the click
    // (one read late could otherwise pass for the restarted library's banner).
    ui.RunFor(std::chrono::milliseconds(300));
    const std::size_t mark = WireMark();
    controller->FactoryResetClicked();
    // The loop runs until the reset starts or the controller goes idle; the assertion after it
    // requires the reset to have started.
    ASSERT_TRUE(RunUntil([&] { return controller->ResetInProgress() || !controller->Busy(); }));
    EXPECT_TRUE(controller->ResetInProgress());
    ASSERT_TRUE(RunUntil([&] { return !controller->ResetInProgress(); }));
    // Once the reset finishes, the window is no longer loaded and reads the device again.
    EXPECT_FALSE(controller->Loaded()) << "read again";
    ASSERT_TRUE(RunUntil([&] { return controller->Loaded(); }));
    const std::string wire = WireSince(mark);
    EXPECT_NE(wire.find("*factrst\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("*reset\\r"), std::string::npos) << wire;
    // After the reset, bare carriage returns come before bl and before rm 0,1 on the wire.
    EXPECT_NE(wire.find("\\r\\r\\rbl\\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\\r\\rrm 0,1\\r"), std::string::npos) << wire;
    // The read after the reset shows the factory value 10 instead of 40.
    EXPECT_EQ(model.Control("txtDistanceStopStepSize").text, "10") << "the factory value, read again";
    Settle();
    controller->OK();
    // OK after a reset ends with kConfigResultFactoryReset.
    EXPECT_EQ(result, kConfigResultFactoryReset);
}

// A reset the unit does not see through ends the same way wherever it
// stops: the alert says where, the button is usable again and nothing is
// left waiting for the restart.
class FailedFactoryReset : public ConfigureDevice {
protected:
    // silentFrom makes the unit stop answering from the given command onward. The button is
    // disabled while the reset runs, and the loop waits up to 30 seconds for the new alert.
    // Afterwards the button must be enabled again, with no second read.
    void Check(const std::string& silentFrom, const std::string& alertText) {
        ASSERT_NO_FATAL_FAILURE(OpenWindow({"--silent-from", silentFrom}));
        const std::size_t alerts = ui.AlertsShown().size();
        controller->FactoryResetClicked();
        EXPECT_FALSE(model.Control("btnFactoryReset").enabled);
        ASSERT_TRUE(RunUntil([&] { return ui.AlertsShown().size() > alerts; }, std::chrono::seconds(30)));
        Settle();
        EXPECT_EQ(ui.AlertsShown().back().title, "Factory Reset Error");
        EXPECT_EQ(ui.AlertsShown().back().text, alertText);
        EXPECT_TRUE(model.Control("btnFactoryReset").enabled);
        EXPECT_FALSE(controller->ResetInProgress());
        EXPECT_TRUE(controller->Loaded()) << "not read again";
    }
};

// The unit goes silent at *factrst, so the reset command is never answered.
TEST_F(FailedFactoryReset, UnansweredResetCommand) { Check("1,*factrst", "Unexpected response received."); }

// The unit goes silent at *reset, so it never answers after being told to restart.
TEST_F(FailedFactoryReset, UnitThatNeverComesBack) { Check("1,*reset", "Device timed out while trying to reset."); }

TEST(CoupledOptionsTest, TheSecondBoxFollowsTheFirst) {
    // The second option is enabled only while the first is on. Turning the first off clears and
    // disables the second, and turning it on again brings back the second's earlier value.
    CoupledOptions push;
    push.SetFirst(true);
    EXPECT_TRUE(push.secondEnabled);
    push.second = true;
    push.SetFirst(false);
    EXPECT_FALSE(push.second);
    EXPECT_FALSE(push.secondEnabled);
    push.SetFirst(true);
    EXPECT_TRUE(push.second) << "its earlier state comes back";
}

TEST_F(ConfigureDevice, TheDeviceRestartingIntoItsBootloaderClosesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    // A spontaneous bootloader message ends the window at once with result 1.
    controller->HandleSpontaneousResponse("In bootloader!");
    EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace vlx
