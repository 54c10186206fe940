// The configuration backup around "upload" and "update device": the
// controller's configuration is saved before the image is written, read
// again after it, and what the update changed is printed with the command
// that restores the backup. --no-backup leaves it out.
#pragma once

#include "CliOptions.h"
#include "config/DeviceQueries.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlx {
class SerialComms;
}

namespace vlx::cli {

struct UpdateBackup {
    bool made = false;
    std::string path;
    DeviceConfiguration before;
};

// A firmware image's own checks, before the backup asks the controller
// anything: kExitOK, or the upload's failure printed and its exit status.
int CheckImageBeforeBackup(const std::vector<std::uint8_t>& image, bool newPlatform, bool tovaro);

// From the worker, with the controller identified: saves its configuration
// and prints "backup: PATH". Returns kExitOK, or kExitFailure (with the
// reason on stderr) when no backup could be made: nothing may be written then.
int BackUpBeforeUpdate(const CliOptions& options, SerialComms& engine, bool newPlatform,
                       const std::string& serialNumber, UpdateBackup& backup);

// From the worker, after the upload with its result: starts the controller's
// library, reads the configuration again and prints each "difference:" and,
// when there are any, the "restore:" command. Nothing without a backup.
void CompareAfterUpdate(const CliOptions& options, SerialComms& engine, const UpdateBackup& backup, int uploadResult);

// The vlxctl command line that writes path back into the same controller.
std::string RestoreCommand(const CliOptions& options, SerialComms& engine, const std::string& path);

}  // namespace vlx::cli
