/*
 * Wraps a firmware write in a configuration backup. CheckImageBeforeBackup checks the image first,
 * and BackUpBeforeUpdate saves the controller's configuration into an UpdateBackup.
 * CompareAfterUpdate reads the configuration again after the upload and prints the differences.
 * The UpdateBackup carries the path and the saved configuration between those two calls; while
 * made is false, the comparison prints nothing. RestoreCommand rebuilds the vlxctl line that
 * pushes the saved file back to the same controller, quoting each word through ShellWord.
 */
#include "UpdateBackup.h"

#include "CliSession.h"
#include "Output.h"
#include "UploadProgress.h"

#include "comms/SerialComms.h"
#include "comms/Upload.h"
#include "config/ConfigurationBackup.h"
#include "config/ConfigurationImages.h"

#include <mutex>

namespace vlx::cli {

namespace {

// A word as the shell reads it: quoted unless it is plainly safe.
std::string ShellWord(const std::string& word) {
    // A word is left bare only when it is non-empty and made only of the listed characters. An
    // empty word becomes '' so the shell still sees one argument.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-_./:=@%+,") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // Inside single quotes only the quote itself is special, so each ' closes the quote, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string RestoreCommand(const CliOptions& options, SerialComms& engine, const std::string& path) {
    std::string command = "vlxctl";
    if (!options.address.empty()) {
        command += " --address " + ShellWord(options.address);
        // tls is optional, and when it is unset neither switch is added.
        if (options.tls) command += *options.tls ? " --tls" : " --no-tls";
    } else {
        // Without --port, the port the engine actually used is written in, for example one found
        // by a search, so the restore goes to the same port.
        const std::string port = !options.port.empty() ? options.port : engine.Port().PortName();
        if (!port.empty()) command += " --port " + ShellWord(port);
    }
    if (!options.user.empty())
        command += " --user " + ShellWord(options.user) + " --password-file " + ShellWord(options.passwordFile);
    return command + " config restore " + ShellWord(path) + " --push --commit";
}

int CheckImageBeforeBackup(const std::vector<std::uint8_t>& image, bool newPlatform, bool tovaro) {
    // Any code other than upload::kOK is printed by ReportUploadResult and its exit status
    // returned, so a bad image stops before the controller is asked anything.
    const int code = upload::CheckFirmwareImage(image, newPlatform, tovaro);
    return code == upload::kOK ? kExitOK : ReportUploadResult(code);
}

int BackUpBeforeUpdate(const CliOptions& options, SerialComms& engine, bool newPlatform,
                       const std::string& serialNumber, UpdateBackup& backup) {
    // --no-backup returns success with backup.made still false, which later makes
    // CompareAfterUpdate do nothing.
    if (options.noBackup) return kExitOK;
    // BackUpConfiguration is given the legacy flag, the inverse of newPlatform.
    ConfigurationBackup made = BackUpConfiguration(engine, !newPlatform, serialNumber);
    if (!made.ok) {
        out::Note("no backup of the controller's configuration could be made (" + made.error +
                  "), so nothing was written; --no-backup writes the image without one");
        return kExitFailure;
    }
    // made is set only once the backup succeeded, and the configuration is moved out of the result
    // into the backup.
    backup.made = true;
    backup.path = made.path;
    backup.before = std::move(made.configuration);
    out::Text("backup", backup.path);
    // Flushed so the backup path is out before the upload starts.
    out::Flush();
    return kExitOK;
}

void CompareAfterUpdate(const CliOptions& options, SerialComms& engine, const UpdateBackup& backup, int uploadResult) {
    if (!backup.made) return;
    const std::string restore = RestoreCommand(options, engine, backup.path);
    // After a failed upload the configuration is not read again; only the restore command is
    // printed.
    if (uploadResult != upload::kOK) {
        out::NoteF("the configuration saved before the update is restored with: %s\n", restore.c_str());
        return;
    }
    // The unit comes out of its bootloader into the new library.
    std::fprintf(stderr, "vlxctl: reading the configuration again\n");
    const DeviceBasicInfo info = engine.ReadBasicInfo();
    const bool legacy = backup.before.legacyPlatform;
    DeviceConfiguration after;
    // The configuration is read only when the unit has left the bootloader and reports the same
    // platform as the backup. Otherwise after stays empty and the branch below is taken.
    if (!info.inBootloader && info.newPlatform == !legacy) after = ReadDeviceConfiguration(engine, legacy);
    // Without the settings part there is nothing to compare, so the change is printed as unknown,
    // together with the restore command.
    if (!after.Has(kPartSettings)) {
        out::NoteF("the configuration could not be read after the update; it is restored with: %s\n", restore.c_str());
        out::Text("configuration-changed", "unknown");
        out::Text("restore", restore);
        return;
    }
    const std::vector<std::string> differences = ConfigurationDifferences(backup.before, after);
    // What could not be read again is left out of the comparison.
    if (const std::string unread = MissingPartsText(after, SavedParts(legacy)); !unread.empty())
        out::NoteF("not compared, as not read after the update: %s\n", unread.c_str());
    // configuration-changed is true only when ConfigurationDifferences gave at least one line, and
    // the restore line is printed only then.
    out::Flag("configuration-changed", !differences.empty());
    for (const std::string& line : differences) out::Item("difference", line);
    if (!differences.empty()) out::Text("restore", restore);
    out::Flush();
}

}  // namespace vlx::cli
