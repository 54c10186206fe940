#include "reports/CrashReporter.h"

#include "reports/MailSend.h"
#include "util/SettingsStore.h"
#include "util/UIServices.h"
#include "util/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

namespace fs = std::filesystem;

namespace {

const std::string kStarLine(100, '*');

// The folder as the file system names it; empty when it does not exist.
fs::path CanonicalFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    return ec ? fs::path() : canonical;
}

// Whether `entry` names something directly inside the crash-report folder
// (its name may itself be a symbolic link) with a report's name.
bool IsReportEntry(const fs::path& entry, const fs::path& canonicalFolder) {
    if (canonicalFolder.empty() || !entry.is_absolute()) return false;
    const std::string name = entry.filename().string();
    if (!name.starts_with(kCrashReportPrefix) || name == "." || name == "..") return false;
    std::error_code ec;
    const fs::path parent = fs::canonical(entry.parent_path(), ec);
    return !ec && parent == canonicalFolder;
}

// Whether a resolved path is a file directly inside the folder.
bool LiesInFolder(const fs::path& resolved, const fs::path& canonicalFolder) {
    return !canonicalFolder.empty() && resolved.parent_path() == canonicalFolder;
}

// Bytes that are not valid UTF-8, and NUL, become '?': the body is text.
std::string AsText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 1;
        if (bytes[at] != '\0' && DecodeUtf8(bytes, at, length)) {
            text.append(bytes, at, length);
        } else {
            text += '?';
            length = 1;
        }
        at += length;
    }
    return text;
}

// The report's text, at most kMaxCrashReportBytes of it (a longer one is cut
// with a note); nothing when it cannot be read. Only a regular file named
// directly in the folder is read: the name is opened relative to the folder
// itself, a symbolic link is refused rather than followed, and opening never
// waits (a pipe in its place).
std::optional<std::string> ReadReport(const fs::path& canonicalFolder, const std::string& name) {
    if (canonicalFolder.empty() || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const int dir = ::open(canonicalFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    ::close(dir);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(kMaxCrashReportBytes + 1);
    std::size_t used = 0;
    bool failed = false;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    const bool cut = used > kMaxCrashReportBytes;
    bytes.resize(std::min(used, kMaxCrashReportBytes));
    std::string text = AsText(bytes);
    if (cut) {
        text += "\n[This report is longer than " + std::to_string(kMaxCrashReportBytes) + " bytes (" +
                std::to_string(static_cast<long long>(info.st_size)) + " bytes); the rest is left out.]\n";
    }
    return text;
}

std::string Banner(unsigned number) {
    char banner[160];
    std::snprintf(
        banner, sizeof(banner),
        "***************************************** CRASH REPORT %u ******************************************\n",
        number);
    return banner;
}

}  // namespace

std::string CrashReportListing(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return {};
    std::vector<std::string> lines;
    for (fs::directory_iterator it(absolute, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name that a line cannot carry is not a report of ours.
        if (!name.starts_with(kCrashReportPrefix) || name.find('\n') != std::string::npos ||
            name.find(" ->") != std::string::npos)
            continue;
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        if (statError) continue;
        std::string line = (absolute / name).string();
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(it->path(), statError);
            if (statError || target.string().find('\n') != std::string::npos) continue;
            line += " -> " + target.string();
        } else if (!fs::is_regular_file(status)) {
            continue;
        }
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string& line : lines) {
        if (listing.size() + line.size() + 1 > kMaxCrashListingBytes) break;
        listing += line;
        listing += '\n';
    }
    return listing;
}

std::vector<std::string> CrashReporter::ReportPaths(const std::string& listing) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::size_t arrow = line.find(" ->", slash);
        paths.push_back(line.substr(slash, arrow == std::string::npos ? std::string::npos : arrow - slash));
    }
    return paths;
}

CrashMailResult CrashReporter::EmailCrashReports(const std::string& listing, const fs::path& folder,
                                                 std::function<void(bool sent)> finished) {
    const fs::path canonicalFolder = CanonicalFolder(folder);
    std::string body;
    std::string enclosed;  // the listing lines of the reports in the body
    unsigned count = 0;
    for (const std::string& path : ReportPaths(listing)) {
        if (!IsReportEntry(path, canonicalFolder)) continue;
        const std::optional<std::string> content = ReadReport(canonicalFolder, fs::path(path).filename().string());
        std::string part = kStarLine + "\n" + Banner(count + 1) + kStarLine + "\n\n\n";
        if (content) part += *content;  // an unreadable report keeps its banner
        if (count > 0 && body.size() + part.size() > kMaxCrashMailBytes) break;
        body += part;
        enclosed += path + "\n";
        ++count;
    }
    if (body.empty() || count < 1) return CrashMailResult::NothingToSend;
    char subject[96];
    std::snprintf(subject, sizeof(subject), "Mac App - Crash Reports - %u Report(s) Enclosed", count);
    // Whether the outcome came before the send returned (the mail program,
    // or a refusal found at once), and which it was.
    struct Early {
        bool returned = false;
        std::optional<bool> sent;
    };
    const auto early = std::make_shared<Early>();
    MailSend::SendEmailWithUserMethodThen(MailSend::SupportAddress(), subject, body,
                                          [enclosed, folder, finished, early](const MailOutcome& outcome) {
                                              // Gone only once the other side has them.
                                              if (outcome.sent) DeleteCrashReports(enclosed, folder);
                                              if (!early->returned) early->sent = outcome.sent;
                                              if (finished) finished(outcome.sent);
                                          });
    early->returned = true;
    if (!early->sent) return CrashMailResult::Sending;
    return *early->sent ? CrashMailResult::Sent : CrashMailResult::NotSent;
}

void CrashReporter::DeleteCrashReports(const std::string& listing, const fs::path& folder) {
    const fs::path canonicalFolder = CanonicalFolder(folder);
    for (const std::string& path : ReportPaths(listing)) {
        if (!IsReportEntry(path, canonicalFolder)) continue;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) continue;
        if (fs::is_symlink(status)) {
            // Where the link leads, resolved before the link goes.
            std::error_code resolveError;
            const fs::path target = fs::canonical(path, resolveError);
            fs::remove(path, ec);
            if (!resolveError && LiesInFolder(target, canonicalFolder) && fs::is_regular_file(target, resolveError))
                fs::remove(target, ec);
        } else if (fs::is_regular_file(status)) {
            fs::remove(path, ec);
        }
        // A failed removal is not reported: the report is offered again.
    }
}

CrashPromptResult DoCrashReports(const fs::path& folder) {
    if (!Settings().GetBool(keys::kSendCrashReports, true)) return CrashPromptResult::Off;
    const std::string listing = CrashReportListing(folder);
    if (listing.empty()) return CrashPromptResult::NoReports;
    if (ShowAlert("Crash Reports", kCrashReportsAlertText, "OK", "Cancel") == kAlertFirstButton) {
        switch (CrashReporter::EmailCrashReports(listing, folder)) {
        case CrashMailResult::Sent: return CrashPromptResult::Sent;
        case CrashMailResult::Sending: return CrashPromptResult::Sending;
        case CrashMailResult::NothingToSend:
        case CrashMailResult::NotSent: return CrashPromptResult::NotSent;
        }
        return CrashPromptResult::NotSent;
    }
    CrashReporter::DeleteCrashReports(listing, folder);
    return CrashPromptResult::Deleted;
}

}  // namespace vlx
