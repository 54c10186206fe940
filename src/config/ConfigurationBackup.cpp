/*
 * Backs up a controller's configuration before a firmware update, compares it with what the
 * controller holds afterwards, and can write the backup back. BackUpConfiguration reads every part
 * with unsolicited lines held back, refuses a partial read, and writes a file under a name not yet
 * taken. ConfigurationDifferences turns two reads into "name: before -> after" lines.
 * ConfigurationBackupController hooks the session's firmware update: it backs up before, waits for
 * the session to settle after, reads again and fills the window model. Restore drives a
 * ConfigurationRestore. Callbacks posted to the main thread check a shared alive flag first.
 */
#include "config/ConfigurationBackup.h"

#include "comms/SerialComms.h"
#include "config/ConfigurationFile.h"
#include "config/ConfigureDeviceController.h"
#include "config/SettingsControls.h"
#include "device/VLXInterface.h"
#include "util/FileSettingsStore.h"
#include "util/UIServices.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vlx {

namespace fs = std::filesystem;

namespace {

// How long the session may take to identify the unit again after an update
// before the configuration is read anyway (ticks of 0.2 s).
constexpr int kSettleTicks = 150;

// How a settings field is shown.
enum class Shown { Number, Address, BootApplication };

// newPlatformOnly fields are skipped for legacy images. shown picks the text form used in
// difference lines.
struct NamedField {
    const char* name;
    SettingsField field;
    bool newPlatformOnly;
    Shown shown = Shown::Number;
};

// The settings record's fields by the configuration window's names. The
// check value (bytes 1-4) follows the others and the flags word is shown by
// its bits.
const std::vector<NamedField>& NamedFields() {
    // Built once. This order is the order of the field lines in a difference list.
    static const std::vector<NamedField> fields = {
        {"Settings Record Version", nvm::version, false},
        {"Autodetect Delay", nvm::autodetect_delay, false},
        {"Lens Power-Up Delay", nvm::lens_power_up_delay, false},
        {"Aperture Speed (Motor Step Rate)", nvm::motor_step_rate, false},
        {"Servo Aperture Step", nvm::aperture_step_size, false},
        {"Fast Lens Poll Rate", nvm::lens_fast_query_time, false},
        {"Image Stabilization Rate", nvm::is_string_count, false},
        {"Distance Stop Step Size", nvm::distance_stop_step_size, false},
        {"Login Attempts", nvm::login_attempts, true},
        {"Telnet Port", nvm::telnet_port, true},
        {"SSH Port", nvm::ssh_port, true},
        {"HTTP Port", nvm::http_port, true},
        {"IP Address", nvm::local_address, true, Shown::Address},
        {"Gateway", nvm::gateway_address, true, Shown::Address},
        {"Subnet Mask", nvm::address_mask, true, Shown::Address},
        {"DNS 1", nvm::DNS_address_1, true, Shown::Address},
        {"DNS 2", nvm::DNS_address_2, true, Shown::Address},
        {"Boot Application", nvm::bootApplicationIndex, true, Shown::BootApplication},
        {"Servo Focus Step", nvm::focus_motor_step_move, true},
        {"Servo Focus Command Interval", nvm::servo_focus_comand_timing, true},
        {"Normal Lens Poll Rate", nvm::lens_poll_time, true},
        {"Aperture Step Size", nvm::aperture_step_size_table, true},
        {"Floating Point Precision", nvm::floating_point_precision, true},
        {"Failed Logins Before Block", nvm::failed_logins_before_block, true},
    };
    return fields;
}

// The switches of the flags word that are not lens rows of the window.
const std::vector<std::pair<nvm::Flag, const char*>>& OtherSwitches() {
    static const std::vector<std::pair<nvm::Flag, const char*>> switches = {
        {nvm::lens_autodetect, "Lens Autodetect"},
        {nvm::TCPIP_enable, "TCP/IP"},
        {nvm::DHCP_enable, "DHCP"},
        {nvm::Telnet_enable, "Telnet"},
        {nvm::SSH_enable, "SSH"},
        {nvm::HTTP_Enable, "HTTP"},
        {nvm::login_enable, "Use Login"},
        {nvm::force_secure_telnet, "Force Telnet Security"},
        {nvm::force_secure_http, "Force HTTP Security"},
        {nvm::ICMP_enable, "ICMP"},
        {nvm::allow_multiple_logins, "Multiple Logins"},
    };
    return switches;
}

// FieldValue reads the field from the image. An address is shown as dotted IPv4, and a boot index
// equal to nvm::kBootLatestApplication is shown as "latest".
std::string ValueText(const SettingsImage& image, const NamedField& named) {
    const std::int64_t value = FieldValue(image, named.field);
    switch (named.shown) {
    case Shown::Address: return FormatIPv4(static_cast<std::uint32_t>(value));
    case Shown::BootApplication: return value == nvm::kBootLatestApplication ? "latest" : std::to_string(value);
    case Shown::Number: break;
    }
    return std::to_string(value);
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// At least two hex digits; for example, 5 gives "0x05" and 0x1234 gives "0x1234". 24 bytes fit
// "0x", 16 digits and the NUL.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%02llx", static_cast<unsigned long long>(value));
    return text;
}

const char* StoreTypeText(nvm::ConsoleStoreType type) {
    switch (type) {
    case nvm::ConsoleStoreType::byPort: return "By Port";
    case nvm::ConsoleStoreType::byMacAddress: return "By MAC Address";
    case nvm::ConsoleStoreType::byIpAddress: return "By IP Address";
    }
    return "Unknown";
}

// For example, kFirstOther gives "Network Console 1". Indexes past the network consoles are named
// by their byte number.
std::string ConsoleName(std::size_t index) {
    if (index == console::kDefaultTemplate) return "Default Console Settings";
    if (index == console::kUsb) return "USB Console";
    if (index == console::kSerial) return "Serial Console";
    if (index < console::kFirstOther + console::kOtherCount)
        return "Network Console " + std::to_string(index - console::kFirstOther + 1);
    return "Console Byte " + std::to_string(index);
}

// For example, Change("DHCP", "off", "on") gives "DHCP: off -> on".
std::string Change(const std::string& what, const std::string& before, const std::string& after) {
    return what + ": " + before + " -> " + after;
}

// The configuration read with the unit's unsolicited lines held back, as
// the configuration window holds them: a reply line such as the application
// list's bootloader name must not be taken for a restart of the unit.
DeviceConfiguration ReadQuietly(SerialComms& engine, bool legacyPlatform) {
    // Unsolicited lines are turned back on only if they were on, so a caller that had them off
    // keeps them off.
    const bool spontaneous = engine.spontaneousResponsesEnabled();
    engine.disableSpontaneousResponses();
    DeviceConfiguration config = ReadDeviceConfiguration(engine, legacyPlatform);
    if (spontaneous) engine.enableSpontaneousResponses();
    return config;
}

// Every byte other than an ASCII letter, digit, '-' or '_' becomes '_'. For example, "AB 12/3"
// gives "AB_12_3", and each byte of a multi-byte character is replaced separately. An empty result
// becomes "unknown".
std::string SafeSerial(const std::string& serialNumber) {
    std::string safe;
    for (char c : serialNumber) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return safe.empty() ? "unknown" : safe;
}

}  // namespace

// ---- Files ---------------------------------------------------------------------------

std::string ConfigurationBackupFolder() { return (FileSettingsStore::DataFolder() / "backups").string(); }

// The name has the form <safe serial>-<YYYYMMDD>-<HHMMSS>.<extension> in local time, so backups of
// one unit sort by time.
std::string ConfigurationBackupFileName(const std::string& serialNumber, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return SafeSerial(serialNumber) + "-" + stamp + "." + kConfigurationFileExtension;
}

// A legacy unit gets a default record with every port speed set to 115200. A new-platform file is
// built from the network image, consoles, working image, boot index and current speed of this
// read.
ConfigurationFile ConfigurationFileOf(const DeviceConfiguration& config, const std::string& serialNumber) {
    if (config.legacyPlatform) {
        // The port speeds of a legacy unit are not read; the record is the
        // one the configuration window saves.
        LegacyConfiguration record;
        record.portBaud.fill(115200);
        return LegacyConfigurationFile(record, config.images.legacy, config.capabilities, serialNumber, false);
    }
    return NewPlatformConfigurationFile(config.capabilities, config.images.network, config.consoles,
                                        config.images.working, config.applicationBootIndex, config.currentBaud,
                                        serialNumber, false);
}

ConfigurationBackup BackUpConfiguration(SerialComms& engine, bool legacyPlatform, const std::string& serialNumber,
                                        const std::string& folder) {
    ConfigurationBackup backup;
    // This reads through ReadQuietly, so the unit's unsolicited lines cannot be taken for replies
    // during the backup.
    backup.configuration = ReadQuietly(engine, legacyPlatform);
    // A backup holds every part or it is none: a part left at its reset
    // value, restored, would wipe what the unit holds.
    if (const std::string missing = MissingPartsText(backup.configuration, SavedParts(legacyPlatform));
        !missing.empty()) {
        // The wording depends on whether the settings part itself arrived: if it did, the message
        // names the missing parts.
        backup.error = backup.configuration.Has(kPartSettings)
                           ? "the controller's configuration could not be read completely: no answer for " + missing
                           : std::string("the controller's configuration could not be read");
        return backup;
    }
    std::error_code error;
    // The error_code form does not throw, and a folder that already exists is not an error.
    fs::create_directories(folder, error);
    if (error) {
        backup.error = "the backup folder " + folder + " could not be made: " + error.message();
        return backup;
    }
    // Two backups in the same second get their own names.
    const std::string name = ConfigurationBackupFileName(serialNumber, std::time(nullptr));
    // The stem is the name without its "." and extension. For example, "X1-stamp.ext" gives
    // "X1-stamp", and the candidates that follow are "X1-stamp-2.ext", "X1-stamp-3.ext", up to the
    // first that does not exist.
    const std::string stem = name.substr(0, name.size() - std::strlen(kConfigurationFileExtension) - 1);
    std::string path = (fs::path(folder) / name).string();
    for (int n = 2; fs::exists(path, error); ++n)
        path = (fs::path(folder) / (stem + "-" + std::to_string(n) + "." + kConfigurationFileExtension)).string();
    // WriteConfigurationFile returns 0 on success. A negative value means the file could not be
    // made; a positive one is passed to strerror.
    const int written = WriteConfigurationFile(path, ConfigurationFileOf(backup.configuration, serialNumber));
    if (written != 0) {
        backup.error = "the backup could not be saved as " + path + ": " +
                       (written < 0 ? std::string("the file could not be made") : std::strerror(written));
        return backup;
    }
    // ok and path are set only after the file is written.
    backup.ok = true;
    backup.path = path;
    return backup;
}

// ---- Differences ---------------------------------------------------------------------------

namespace {

// The settings image's differences, by field and switch.
std::vector<std::string> SettingsDifferences(const DeviceConfiguration& before, const DeviceConfiguration& after) {
    // The platform comes from the before read. shown marks every byte that a named field, the
    // check value or the flags cover. For example, a field at offset 10 of width 2 marks bytes 10
    // and 11. The last loop reports only the unmarked bytes, one by one.
    const bool legacy = before.legacyPlatform;
    const SettingsImage& was = before.images.Platform(legacy);
    const SettingsImage& now = after.images.Platform(legacy);
    std::vector<std::string> lines;
    std::array<bool, kSettingsImageSize> shown{};
    const auto cover = [&shown](SettingsField field) {
        for (std::size_t i = 0; i < field.width; ++i) shown[field.offset + i] = true;
    };
    cover(nvm::checksum);
    cover(nvm::flags);

    for (const NamedField& named : NamedFields()) {
        if (named.newPlatformOnly && legacy) continue;
        cover(named.field);
        const std::string a = ValueText(was, named), b = ValueText(now, named);
        if (a != b) lines.push_back(Change(named.name, a, b));
    }

    // The switches of the flags word.
    const auto flagsOf = [](const SettingsImage& image) {
        return static_cast<std::uint32_t>(FieldValue(image, nvm::flags));
    };
    // named gathers every flag bit that is reported by name, so those bits are left out of the
    // Other Flags line.
    std::uint32_t named = 0;
    const auto flag = [&](nvm::Flag bit, const std::string& name) {
        named |= 1u << bit;
        if (FlagIsSet(was, bit) != FlagIsSet(now, bit))
            lines.push_back(Change(name, OnOff(FlagIsSet(was, bit)), OnOff(FlagIsSet(now, bit))));
    };
    for (const LensRow& row : LensRows(legacy)) flag(row.bit, row.title);
    for (const auto& [bit, name] : OtherSwitches()) flag(bit, name);
    // This sets bits 22 and 23 in named, which keeps them out of the Other Flags comparison below.
    named |= 3u << 22;
    if (ConsoleStoreTypeOf(was) != ConsoleStoreTypeOf(now))
        lines.push_back(Change("Console Settings Stored", StoreTypeText(ConsoleStoreTypeOf(was)),
                               StoreTypeText(ConsoleStoreTypeOf(now))));
    // The unnamed bits are compared as one masked value and shown in hex when any of them differs.
    if ((flagsOf(was) & ~named) != (flagsOf(now) & ~named))
        lines.push_back(Change("Other Flags", Hex(flagsOf(was) & ~named), Hex(flagsOf(now) & ~named)));

    // The rest of the image, carried along as it is.
    for (std::size_t i = 0; i < kSettingsImageSize; ++i)
        if (!shown[i] && was[i] != now[i])
            lines.push_back(Change("Settings Byte " + std::to_string(i), Hex(was[i]), Hex(now[i])));

    return lines;
}

// The console settings' differences, by console and switch.
void AddConsoleDifferences(const DeviceConfiguration& before, const DeviceConfiguration& after,
                           std::vector<std::string>& lines) {
    // For each byte that differs, each of its 8 bits that changed gives its own line. A bit past
    // the row titles is called "Built-In Defaults".
    const std::vector<RowTitle> rows = ConsoleRows(false);
    for (std::size_t i = 0; i < kConsoleImageSize; ++i) {
        const std::uint8_t a = before.consoles[i], b = after.consoles[i];
        if (a == b) continue;
        for (unsigned bit = 0; bit < 8; ++bit) {
            const auto which = static_cast<console::Bit>(bit);
            if (ConsoleBitIsSet(a, which) == ConsoleBitIsSet(b, which)) continue;
            const std::string title = bit < rows.size() ? rows[bit].title : "Built-In Defaults";
            lines.push_back(Change(ConsoleName(i) + " " + title, OnOff(ConsoleBitIsSet(a, which)),
                                   OnOff(ConsoleBitIsSet(b, which))));
        }
    }
}

}  // namespace

// Consoles and the serial speed are compared only on the new platform, so a legacy read returns
// after its settings.
std::vector<std::string> ConfigurationDifferences(const DeviceConfiguration& before, const DeviceConfiguration& after) {
    // Only what both reads hold is compared.
    const auto both = [&](unsigned part) { return before.Has(part) && after.Has(part); };
    std::vector<std::string> lines;
    if (both(kPartSettings)) lines = SettingsDifferences(before, after);
    if (before.legacyPlatform) return lines;
    if (both(kPartConsoles)) AddConsoleDifferences(before, after, lines);
    if (both(kPartBaud) && before.currentBaud != after.currentBaud)
        lines.push_back(
            Change("Serial Console Speed", std::to_string(before.currentBaud), std::to_string(after.currentBaud)));
    return lines;
}

// ---- Restoring -------------------------------------------------------------------------------

ConfigurationRestore::ConfigurationRestore(VLXInterface& session) : m_session(session) {
    // Each change to the model goes to Changed, which starts the restore once the controller
    // reports that it is loaded.
    m_model.changed = [this] { Changed(); };
}

// The alive flag is cleared first, so callbacks still queued do nothing. If a controller is still
// open, the session's forwarding and polling are handed back here, as Finished does.
ConfigurationRestore::~ConfigurationRestore() {
    *m_alive = false;
    if (m_controller) {
        m_controller.reset();
        m_session.cancelResponseHandlerForwarding();
        m_session.resumePolling();
    }
}

// This is ignored while a restore is running. Polling stops and unsolicited replies are not shared
// while the controller holds the session.
void ConfigurationRestore::Start(const std::string& path, std::function<void(bool)> done) {
    if (m_controller) return;
    m_path = path;
    m_done = std::move(done);
    m_restoreStarted = m_restored = false;
    // As the configuration window has the session while it is open.
    m_session.stopPolling();
    m_session.setShareSpontaneousReplies(false);
    // No legacy record: a backup holds none that was read from the unit.
    m_controller =
        std::make_unique<ConfigureDeviceController>(m_model, m_session, nullptr, nullptr, !m_session.isNewPlatform());
    m_controller->Open([this, alive = m_alive](int) {
        // Out of the controller's own step before it goes.
        Services().PostToMain([this, alive] {
            if (*alive) Finished();
        });
    });
}

// This acts only once per Start: on the first change after the controller reports Loaded. If
// RestoreConfigurations does not take the file, OK follows at once and m_restored stays false.
// Otherwise the confirmation is recorded before OK is posted.
void ConfigurationRestore::Changed() {
    if (!m_controller || m_restoreStarted || !m_controller->Loaded()) return;
    m_restoreStarted = true;
    Services().PostToMain([this, alive = m_alive] {
        if (!*alive || !m_controller) return;
        const bool taken = m_controller->RestoreConfigurations(m_path, true, true, [this, alive](bool confirmed) {
            if (!*alive) return;
            m_restored = confirmed;
            Services().PostToMain([this, alive] {
                if (*alive && m_controller) m_controller->OK();
            });
        });
        if (!taken) m_controller->OK();
    });
}

// The controller goes before the session resumes polling. m_done is moved out, so a second
// Finished calls nothing.
void ConfigurationRestore::Finished() {
    m_controller.reset();
    m_session.cancelResponseHandlerForwarding();
    m_session.resumePolling();
    m_session.RestoreAppSettings({});
    if (auto done = std::move(m_done)) done(m_restored);
}

// ---- The application's window ------------------------------------------------------------------

ConfigurationBackupController::ConfigurationBackupController(BackupWindowModel& model, VLXInterface& session,
                                                             std::string folder)
    : m_model(model), m_session(session), m_folder(std::move(folder)) {
    // The session calls BeforeUpdate before a firmware update and AfterUpdate with the update's
    // result.
    m_model.restore.text = "Restore";
    m_model.close.text = "Close";
    m_session.SetFirmwareUpdateHooks({[this](SerialComms& engine, const std::string& serialNumber, bool newPlatform) {
                                          return BeforeUpdate(engine, serialNumber, newPlatform);
                                      },
                                      [this](int result) { AfterUpdate(result); }});
}

// The hooks are cleared, so the session no longer calls into a destroyed controller.
ConfigurationBackupController::~ConfigurationBackupController() {
    *m_alive = false;
    if (m_settleTimer) Services().StopTimer(m_settleTimer);
    m_session.SetFirmwareUpdateHooks({});
}

void ConfigurationBackupController::Status(const std::string& text) {
    if (showStatus) showStatus(text);
}

// Returns whether the update may go on. With a backup the answer is true; without one, it is the
// user's choice. The model and status changes are posted to the main thread. The backup runs while
// holding the engine's command lock. m_haveBackup tells AfterUpdate whether there is anything to
// compare.
bool ConfigurationBackupController::BeforeUpdate(SerialComms& engine, const std::string& serialNumber,
                                                 bool newPlatform) {
    Services().PostToMain([this, alive = m_alive] {
        if (!*alive) return;
        // The last update's backup is not restored while this one runs.
        m_model.restore.enabled = false;
        m_model.Changed();
        Status("Backing up the controller's configuration...");
    });
    ConfigurationBackup backup;
    {
        std::lock_guard<std::recursive_mutex> dialogue(engine.CommandLock());
        backup = BackUpConfiguration(engine, !newPlatform, serialNumber, m_folder);
    }
    m_haveBackup = backup.ok;
    if (backup.ok) {
        m_backupPath = backup.path;
        m_before = std::move(backup.configuration);
        return true;
    }
    // Never on without the user's word: an update may reset the settings.
    const int answer =
        ShowAlert("Configuration Backup Failed",
                  "No backup of the controller's configuration could be made before the update (" + backup.error +
                      "). If the update resets the controller's settings, they are lost. Update "
                      "without a backup?",
                  "Cancel", "Update Without Backup");
    // Only the second button, Update Without Backup, lets the update go on.
    const bool goOn = answer == kAlertSecondButton;
    Services().PostToMain([this, goOn, alive = m_alive] {
        if (*alive)
            Status(goOn ? "Updating without a backup of the configuration"
                        : "The update was cancelled: no backup of the configuration could be made");
    });
    return goOn;
}

void ConfigurationBackupController::AfterUpdate(int result) {
    if (!m_haveBackup) return;
    // A failed update has its own alert; the unit may still be in its
    // bootloader, where its configuration cannot be read.
    if (result != upload::kOK) {
        Status("The configuration saved before the update is " + m_backupPath);
        return;
    }
    m_model.busy = true;
    m_model.Changed();
    Status("Reading the controller's configuration after the update...");
    // The session identifies the unit and its lens again first: its own
    // dialogues then no longer come between the queries.
    m_settleTicks = 0;
    if (m_settleTimer) Services().StopTimer(m_settleTimer);
    m_settleTimer = Services().StartRepeatingTimer(0.2, [this] {
        const bool settled = !m_session.interfaceBusy() && !m_session.inFinalUnitDetection();
        if (!settled && ++m_settleTicks < kSettleTicks) return;
        Services().StopTimer(m_settleTimer);
        m_settleTimer = 0;
        ReadAgain([this](DeviceConfiguration after) { Compared(after); });
    });
}

// The platform is taken from the session when this is called. The read runs on m_queue inside a
// held dialogue, and its result reaches then on the main thread only while this object is alive.
void ConfigurationBackupController::ReadAgain(std::function<void(DeviceConfiguration)> then) {
    const bool legacy = !m_session.isNewPlatform();
    m_queue.Run([this, legacy, alive = m_alive, then = std::move(then)] {
        DeviceConfiguration after;
        m_session.RunHeldDialogue([&](SerialComms& engine) { after = ReadQuietly(engine, legacy); });
        Services().PostToMain([alive, then, after = std::move(after)] {
            if (*alive) then(after);
        });
    });
}

void ConfigurationBackupController::Compared(const DeviceConfiguration& after) {
    m_model.busy = false;
    m_model.differences.clear();
    // If the settings part was not read, or the platform changed, there is nothing to compare: the
    // message points to the backup and Restore is enabled.
    if (!after.Has(kPartSettings) || after.legacyPlatform != m_before.legacyPlatform) {
        m_model.message.text =
            "The controller's configuration could not be read after the update. The backup made "
            "before it is " +
            m_backupPath + "; Restore writes it back into the controller.";
        m_model.restore.enabled = true;
        m_model.Changed();
        Status("The configuration could not be read after the update");
        if (showWindow) showWindow();
        return;
    }
    m_model.differences = ConfigurationDifferences(m_before, after);
    // What could not be read again is not compared, and is said so.
    const std::string unread = MissingPartsText(after, SavedParts(after.legacyPlatform));
    // With nothing changed and everything read, only the status line reports it; the window is not
    // shown.
    if (m_model.differences.empty() && unread.empty()) {
        m_model.Changed();
        Status("The update left the controller's configuration unchanged (backup: " + m_backupPath + ")");
        return;
    }
    // The count picks the singular; for example, 1 gives "changed 1 setting".
    const std::size_t count = m_model.differences.size();
    m_model.message.text =
        "The update changed " + std::to_string(count) + (count == 1 ? " setting" : " settings") + " of the controller" +
        (unread.empty() ? std::string() : " (not compared, as not read after the update: " + unread + ")") +
        ". The backup made before it is " + m_backupPath + "; Restore writes it back into the controller.";
    m_model.restore.enabled = true;
    m_model.Changed();
    Status("The update changed the controller's configuration");
    if (showWindow) showWindow();
}

void ConfigurationBackupController::RestoreClicked() {
    // The guard ignores clicks while busy, without a backup path, while a restore runs, or while
    // the session's file worker runs. Each click makes a new ConfigurationRestore that replaces
    // the last one.
    if (m_model.busy || m_backupPath.empty() || (m_restore && m_restore->Running()) || m_session.fileWorkerRunning())
        return;
    m_model.busy = true;
    m_model.restore.enabled = false;
    m_model.Changed();
    Status("Restoring the controller's configuration...");
    m_restore = std::make_unique<ConfigurationRestore>(m_session);
    m_restore->Start(m_backupPath, [this, alive = m_alive](bool confirmed) {
        if (!*alive) return;
        if (!confirmed) {
            m_model.busy = false;
            m_model.restore.enabled = true;
            m_model.message.text =
                "The controller did not take the whole backup; nothing was stored in its memory. "
                "The backup is " +
                m_backupPath + ".";
            m_model.Changed();
            Status("The configuration could not be restored");
            return;
        }
        // What the controller holds now, against the backup.
        ReadAgain([this](DeviceConfiguration after) {
            m_model.busy = false;
            // The backup (m_before) is compared with what the controller holds now. Restore stays
            // enabled only while differences remain.
            m_model.differences = after.Has(kPartSettings)
                                      ? ConfigurationDifferences(m_before, after)
                                      : std::vector<std::string>{"The configuration could not be read again."};
            m_model.restore.enabled = !m_model.differences.empty();
            m_model.message.text = m_model.differences.empty()
                                       ? "The configuration was restored from " + m_backupPath + "."
                                       : "The configuration was restored from " + m_backupPath +
                                             ", but these settings still differ from it:";
            m_model.Changed();
            Status(m_model.differences.empty() ? "The configuration was restored"
                                               : "Some settings still differ from the backup");
        });
    });
}

void ConfigurationBackupController::CloseClicked() {
    // Nothing happens when no closeWindow callback is set.
    if (closeWindow) closeWindow();
}

}  // namespace vlx
