// A user's report to the maker (bug, feature request, lens report, general
// issue, Tovaro bug): its subject and its plain-text body with the program's
// version, the computer's system information, the controller's identity
// and, when asked, the lens data. The composer window and vlxctl build the
// same mail with these.
#pragma once

#include <string>
#include <vector>

namespace vlx {

enum class ReportType : int { Bug = 0, Feature = 1, Lens = 2, General = 3, TovaroBug = 4 };
inline constexpr int kReportTypeCount = 5;

// The titles, in the order of the type menu (the index is the type).
const std::vector<std::string>& ReportTypeTitles();
// The lens problems offered (the user may type another).
const std::vector<std::string>& LensProblems();
// A number as the menu takes it: below 5 as it is, anything else a general issue.
ReportType ReportTypeFromNumber(int number);

inline constexpr const char* kCommentPlaceholder = "Type your comments here...";

// The controller as the main window shows it.
struct DeviceIdentity {
    std::string library;     // "Library/Status"
    std::string hardware;    // "HW Rev"
    std::string bootloader;  // "Bootloader Rev"
    std::string serial;      // "Serial Number"
};

struct UserReport {
    ReportType type = ReportType::Bug;
    std::string lensName;
    std::string lensProblem;
    std::string comment;  // the placeholder or empty: none
    bool withLensData = false;
};

// One line: line breaks and control characters in the lens name and problem
// become blanks (as in the body's labelled lines).
std::string ReportSubject(const UserReport& report);
// lensData: the lens report, used only with withLensData.
std::string ReportBody(const UserReport& report, const std::string& applicationVersion, const std::string& systemInfo,
                       const DeviceIdentity& device, const std::string& lensData);

// The lens names the composer offers: every non-empty line of the lens
// list, cut before "::".
std::vector<std::string> LensNamesForReports(const std::vector<std::string>& lensListLines);

}  // namespace vlx
