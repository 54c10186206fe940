// Crash reports left by earlier runs (see CrashHandler.h): found at start,
// offered to the user, mailed to the maker in one message or deleted.
//
// The listing is text, one line per report file in the crash-report folder
// whose name starts with "VLXDeviceInterface": the file's full path, and for
// a symbolic link " -> " and the link's target as stored. Lines are in name
// order (oldest report first); the listing holds whole lines only, at most
// kMaxCrashListingBytes. A report path is taken from each line that holds
// "/": from the first "/" up to " ->", or to the end of the line.
//
// Only entries directly inside the crash-report folder are read or removed;
// anything else a listing names is passed over. Only regular files are read:
// a symbolic link is never read through (its banner stays, without text). Removal uses file-system
// calls (no shell): a symbolic link is removed, and the file it leads to
// only when that file also lies in the crash-report folder.
#pragma once

#include "reports/CrashHandler.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vlx {

inline constexpr std::size_t kMaxCrashListingBytes = 9999;
// Of one report in the mail; a longer report is cut and the cut is noted.
inline constexpr std::size_t kMaxCrashReportBytes = 256 * 1024;
// Of the whole mail body: reports that would go past it stay for the next
// start (they are neither sent nor deleted).
inline constexpr std::size_t kMaxCrashMailBytes = 1024 * 1024;

inline constexpr const char* kCrashReportsAlertText =
    "     Crash reports for VLX Device Interface have been found on your computer. Would you like to send them to "
    "Vorlix Engineering? It will help us diagnose and fix problems.";

// The listing of the folder; empty when it holds no reports or cannot be
// read.
std::string CrashReportListing(const std::filesystem::path& folder = CrashReportFolder());

// How mailing the crash reports went so far.
enum class CrashMailResult {
    NothingToSend,  // the listing names no report of the folder
    NotSent,        // refused at once (no mail program, no sender, no server): the reports stay
    Sent,           // the mail program has the message: the reports are deleted
    Sending,        // on its way to the mail server: deleted once it accepted the message
};

class CrashReporter {
public:
    // Mails every report of the listing in one message to the support
    // address (MailSend::SendEmailWithUserMethodThen) and deletes the
    // reports sent once the mail program has the message or the mail server
    // accepted it; a refused or failed send keeps them for the next start.
    // finished (main thread, when given) runs once the outcome is known,
    // with whether they were sent.
    static CrashMailResult EmailCrashReports(const std::string& listing,
                                             const std::filesystem::path& folder = CrashReportFolder(),
                                             std::function<void(bool sent)> finished = {});
    // Deletes every report of the listing, unsent.
    static void DeleteCrashReports(const std::string& listing,
                                   const std::filesystem::path& folder = CrashReportFolder());
    // The report paths of a listing, in order.
    static std::vector<std::string> ReportPaths(const std::string& listing);
};

enum class CrashPromptResult {
    Off,        // SendCrashReports is off: nothing looked for
    NoReports,  // nothing to offer
    Sent,       // "OK", handed to the mail program and deleted
    Sending,    // "OK", on its way to the mail server; deleted once it accepted the message
    NotSent,    // "OK", but the mail could not be handed on: the reports stay
    Deleted,    // "Cancel": deleted unsent
};

// The start-up question (main thread): when SendCrashReports is on and the
// folder holds reports, asks "Crash Reports" with OK and Cancel; OK mails
// them, Cancel deletes them.
CrashPromptResult DoCrashReports(const std::filesystem::path& folder = CrashReportFolder());

}  // namespace vlx
