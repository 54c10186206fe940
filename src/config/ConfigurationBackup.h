// A configuration backup around every firmware update. Before a library or
// firmware image is written into a controller its configuration is read and
// saved as a configuration file in the user's data folder, named after the
// serial number and the time; after the update it is read again and what
// differs is listed, and the backup can be written back into the controller.
//
// The pieces here serve every front end: the blocking read-and-save and the
// comparison (vlxctl runs them on its worker), the restore through the
// configure-device window's logic, and the logic of the application's
// window that shows the differences (ConfigurationBackupController, which
// installs itself around the session's firmware updates).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigurationWindowModel.h"
#include "config/DeviceQueries.h"
#include "util/BackgroundQueue.h"
#include "util/ControlState.h"
#include "util/UIServices.h"

namespace vlx {

class ConfigureDeviceController;
class SerialComms;
class VLXInterface;
struct ConfigurationFile;

// "$XDG_DATA_HOME/VLX Device Interface/backups" (XDG_DATA_HOME defaults to
// ~/.local/share).
std::string ConfigurationBackupFolder();
// "SERIAL-YYYYMMDD-HHMMSS.vlxcfg" in local time. Characters of the serial
// number other than letters, digits, '-' and '_' become '_'; without a
// serial number the name begins with "unknown".
std::string ConfigurationBackupFileName(const std::string& serialNumber, std::time_t when);

// The file of a configuration as read, marked with the serial number (not
// locked to it).
ConfigurationFile ConfigurationFileOf(const DeviceConfiguration& config, const std::string& serialNumber);

struct ConfigurationBackup {
    bool ok = false;
    std::string path;   // the file written
    std::string error;  // why there is none, for the user
    DeviceConfiguration configuration;
};

// Reads the controller's configuration (blocking, on a background thread;
// the read holds the engine's command lock) and saves it in folder, which is
// made when missing. Not ok when the settings could not be read (a file of
// zeros would wipe whatever it is restored to) or the file not written.
ConfigurationBackup BackUpConfiguration(SerialComms& engine, bool legacyPlatform, const std::string& serialNumber,
                                        const std::string& folder = ConfigurationBackupFolder());

// What differs between two reads of a controller, one line per setting in
// the words of the configuration window: "Autodetect Delay: 500 -> 1234".
// Nothing when both agree; both must have been read.
std::vector<std::string> ConfigurationDifferences(const DeviceConfiguration& before, const DeviceConfiguration& after);

// Writes a configuration file into the connected controller as the
// configure-device window's restore does (the settings pushed, then stored
// in its NVM), with that window's logic run without a window. Main thread;
// the exchanges run off it. done(true) once the controller confirmed every
// value; done(false) when it did not or the file was refused (an alert said
// why).
class ConfigurationRestore {
public:
    explicit ConfigurationRestore(VLXInterface& session);
    ~ConfigurationRestore();
    ConfigurationRestore(const ConfigurationRestore&) = delete;
    ConfigurationRestore& operator=(const ConfigurationRestore&) = delete;

    void Start(const std::string& path, std::function<void(bool)> done);
    bool Running() const { return static_cast<bool>(m_controller); }

private:
    void Changed();
    void Finished();

    VLXInterface& m_session;
    ConfigurationWindowModel m_model;
    std::unique_ptr<ConfigureDeviceController> m_controller;
    std::string m_path;
    std::function<void(bool)> m_done;
    bool m_restoreStarted = false;
    bool m_restored = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The window shown after an update that changed the configuration.
struct BackupWindowModel {
    std::string title = "Configuration Changed by the Update";
    ControlState message;                  // what happened and where the backup is
    std::vector<std::string> differences;  // one line per setting
    ControlState restore, close;
    // The configuration is being read or restored (the window shows it).
    bool busy = false;

    std::function<void()> changed;
    void Changed() const {
        if (changed) changed();
    }
};

// The application's backups: made before every library or firmware write of
// the session (the main window's update and the update window's), compared
// after it, and restored with one click. It installs itself as the
// session's firmware update hooks for its lifetime. Main thread, except
// where said.
class ConfigurationBackupController {
public:
    ConfigurationBackupController(BackupWindowModel& model, VLXInterface& session,
                                  std::string folder = ConfigurationBackupFolder());
    ~ConfigurationBackupController();
    ConfigurationBackupController(const ConfigurationBackupController&) = delete;
    ConfigurationBackupController& operator=(const ConfigurationBackupController&) = delete;

    // A line for the main window's status line (main thread).
    std::function<void(const std::string&)> showStatus;
    // The front end opens or closes the window.
    std::function<void()> showWindow;
    std::function<void()> closeWindow;

    void RestoreClicked();
    void CloseClicked();

    // On the upload worker, before the image goes out: reads and saves the
    // configuration; when that fails, asks whether to update without a
    // backup. False leaves the controller untouched.
    bool BeforeUpdate(SerialComms& engine, const std::string& serialNumber, bool newPlatform);
    // After the update, once the session identified the unit again.
    void AfterUpdate(int result);

    // The last backup written; empty before the first.
    const std::string& BackupPath() const { return m_backupPath; }
    // A read or a restore is on its way.
    bool Busy() const { return m_model.busy; }

private:
    void Status(const std::string& text);
    void ReadAgain(std::function<void(DeviceConfiguration)> then);
    void Compared(const DeviceConfiguration& after);

    BackupWindowModel& m_model;
    VLXInterface& m_session;
    std::string m_folder;
    // Written on the upload worker before the update, read on the main
    // thread after it (the worker's end is posted to the main thread).
    bool m_haveBackup = false;
    std::string m_backupPath;
    DeviceConfiguration m_before;
    std::unique_ptr<ConfigurationRestore> m_restore;
    // After an update: waits for the session to finish identifying the unit
    // and its lens before reading again.
    TimerId m_settleTimer = 0;
    int m_settleTicks = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    BackgroundQueue m_queue{"VLX Configuration Backup", 1};
};

}  // namespace vlx
