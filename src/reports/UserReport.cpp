/*
 * Builds the subject and the plain-text body of a user report from a UserReport and from facts the
 * caller has already gathered, and supplies the fixed lists the report menus show. ReportBody
 * indexes ReportTypeTitles by the number of the type, so that list's order must match the enum's
 * values. Labelled body lines go through Line, while the system information, the comment and the
 * lens data are added as given, keeping their own line breaks.
 */
#include "reports/UserReport.h"

#include "reports/MailMessage.h"
#include "util/LensList.h"

namespace vlx {

namespace {

// A labelled line of the body: the value stays on its line, so that it
// cannot add lines that look like the program's own.
std::string Line(const char* label, const std::string& value) {
    std::string text = label;
    // Labels of 20 characters or more are kept whole and not cut, so the ":" column only lines up
    // for shorter labels.
    if (text.size() < 20) text.resize(20, ' ');
    // "Report Type" becomes "Report Type" followed by 9 blanks, then ": " and the value.
    return text + ": " + HeaderText(value) + "\n";
}

}  // namespace

const std::vector<std::string>& ReportTypeTitles() {
    // Index 0 to 4 here is ReportType Bug to TovaroBug, and kReportTypeCount must equal the size.
    static const std::vector<std::string> titles = {"Bug Report", "Feature Request", "Lens Report", "General Issue",
                                                    "Tovaro Bug Report"};
    return titles;
}

const std::vector<std::string>& LensProblems() {
    static const std::vector<std::string> problems = {
        "This Lens Rocks!",
        "Focus Cannot Be Controlled",
        "Aperture Cannot Be Controlled",
        "Neither Focus Nor Aperture Can Be Controlled",
        "The Lens Causes a Device Reset",
        "The Lens Drifts Significantly During Focusing",
        "The Lens Stops Moving While Focusing",
        "There is a Problem With the Focus Scale",
        "The Lens is not Uniquely Detected",
        "General Comment",
    };
    return problems;
}

ReportType ReportTypeFromNumber(int number) {
    // For example, -1 and 7 both become General, while 2 becomes Lens.
    return number >= 0 && number < kReportTypeCount ? static_cast<ReportType>(number) : ReportType::General;
}

std::string ReportSubject(const UserReport& report) {
    switch (report.type) {
    case ReportType::Bug: return "Mac App - Bug Report";
    case ReportType::Feature: return "Mac App - Feature Request";
    case ReportType::Lens: {
        // Typed text, from the window or the command line: one line, as a
        // subject is.
        const std::string name = HeaderText(report.lensName);
        const std::string problem = HeaderText(report.lensProblem);
        // The "- " parts appear only for a non-empty name or problem. With both empty, the subject
        // ends with "Lens Report ".
        return "Mac App - Lens Report " + std::string(name.empty() ? "" : "- ") + name + (problem.empty() ? "" : "- ") +
               problem;
    }
    case ReportType::General: return "Mac App - General Issue";
    case ReportType::TovaroBug: return "Tovaro Bug Report";
    }
    // Reached only when type holds a value outside the enumerators, such as one cast from 9.
    return "Mac App - General Issue";
}

std::string ReportBody(const UserReport& report, const std::string& applicationVersion, const std::string& systemInfo,
                       const DeviceIdentity& device, const std::string& lensData) {
    std::string body = "User Generated Report from VLX Device Interface Mac Application\n\n";
    body += Line("Application Version", applicationVersion);
    // The extra "\n" leaves a blank line before the system information.
    body += Line("Report Type", ReportTypeTitles()[static_cast<int>(report.type)]) + "\n";
    // systemInfo already ends each line with a newline, so it is appended unchanged.
    body += "System Info:\n" + systemInfo;
    body += "\n\nDevice Info:\n";
    body += Line("Library/Status", device.library);
    body += Line("HW Rev", device.hardware);
    body += Line("Bootloader Rev", device.bootloader);
    body += Line("Serial Number", device.serial);
    if (report.withLensData) {
        body += "\n" + Line("Lens Name", report.lensName);
        body += Line("Lens Summary", report.lensProblem.empty() ? "(None Specified)" : report.lensProblem);
    }
    body += "\nUser Comments:\n\n";
    // The untouched placeholder counts as no comment. A real comment goes in raw, keeping its line
    // breaks.
    body += report.comment.empty() || report.comment == kCommentPlaceholder ? "(None Specified)" : report.comment;
    // The lens data is added only when withLensData is set; otherwise lensData is ignored.
    if (report.withLensData) body += "\n\n\nLens Data:\n\n" + lensData;
    return body;
}

std::vector<std::string> LensNamesForReports(const std::vector<std::string>& lensListLines) {
    std::vector<std::string> names;
    for (const std::string& line : lensListLines)
        if (!line.empty()) names.push_back(LensLineName(line));
    return names;
}

}  // namespace vlx
