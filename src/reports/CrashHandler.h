// The crash handler: when the program dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), a short text report is
// written into the crash-report folder before the signal takes its default
// course (core dump and exit status as without the handler).
//
// The report holds the signal's name and number, its code, the fault
// address, the process and thread, the application's version, the time
// (seconds since the epoch and as UTC text) and a backtrace. Its file is
// "VLXDeviceInterface_<YYYY-MM-DD-hhmmss>_<pid>.crash" (UTC), mode 0600;
// CrashReporter lists, mails and deletes these files at the next start.
//
// The handler runs on an alternate signal stack, so a stack overflow is
// reported too: the installing thread (the main thread) gets one here, and
// every thread the program starts makes its own (util/ThreadSignalStack.h);
// a thread without one ends the program without a report. It uses only
// async-signal-safe calls: everything it needs (folder, version, the
// unwinder) is prepared when it is installed. It is reset on entry, so a
// fault inside the handler, or a second thread's at the same time, ends the
// program at once.
#pragma once

#include <filesystem>
#include <string>

namespace vlx {

// The name every crash report file starts with.
inline constexpr const char* kCrashReportPrefix = "VLXDeviceInterface";

// "<state folder>/crash-reports": where the handler writes and the reporter
// looks.
std::filesystem::path CrashReportFolder();

// Makes the folder (mode 0700) and installs the handler for the calling
// process. May be called again (a later call replaces the folder and
// version). False, with the reason in *error, when the folder cannot be made
// or its path is too long; the handler is installed even then, and writes
// nothing.
bool InstallCrashHandler(const std::filesystem::path& folder, const std::string& version, std::string* error = nullptr);

}  // namespace vlx
