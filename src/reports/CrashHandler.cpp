/*
 * Writes a plain-text crash report when the process receives a fatal signal, then lets the signal
 * end the process as it would have anyway. InstallCrashHandler fills fixed static buffers with the
 * report path prefix and the version, sets g_ready, gives the installing thread an alternate
 * stack, and registers CrashSignalHandler for each signal in kFatalSignals. When g_ready is set,
 * the handler calls WriteReport, which opens a new file named by UTC time and pid, notes the file
 * on stderr, then writes the signal, its code, the address or sender, the process, thread, time
 * and a backtrace. All handler-side code writes through SafeWriter, using write(2) on fixed
 * buffers with no allocation.
 */
#include "reports/CrashHandler.h"

#include "reports/CrashTime.h"
#include "util/FileSettingsStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vlx {

namespace fs = std::filesystem;

namespace {

// SIGABRT is in the set, so abort() also produces a report.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// A separate 256 KiB stack lets the handler run even when the fault came from a stack overflow.
constexpr std::size_t kAlternateStackSize = 256 * 1024;
constexpr int kMaxFrames = 128;

// Prepared at install, read by the handler. g_ready is cleared while they
// change, so the handler never reads half a path.
char g_prefix[4096];  // "<folder>/VLXDeviceInterface_"
char g_version[128];
std::atomic<bool> g_ready{false};
// A lock-free atomic can be read from inside a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

// Everything below runs inside the signal handler: no allocation, no stdio,
// no locks; only write(2) and friends.

std::size_t Length(const char* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A small output buffer over a descriptor.
class SafeWriter {
public:
    // Output is buffered 512 bytes at a time and flushed when the buffer is full and on
    // destruction. Write errors are dropped.
    explicit SafeWriter(int fd) : m_fd(fd) {}
    ~SafeWriter() { Flush(); }

    void Put(const char* text) {
        for (; *text; ++text) PutChar(*text);
    }
    void PutChar(char c) {
        if (m_used == sizeof(m_buffer)) Flush();
        m_buffer[m_used++] = c;
    }
    void PutDecimal(unsigned long long value, int minDigits = 1) {
        char digits[24];
        int n = 0;
        // The do-while writes at least one digit, so 0 prints "0". With minDigits 2, the value 7
        // prints "07".
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        for (int i = n; i < minDigits; ++i) PutChar('0');
        while (n > 0) PutChar(digits[--n]);
    }
    void PutSigned(long long value) {
        if (value < 0) {
            PutChar('-');
            // Negating in unsigned arithmetic handles the most negative value without overflow; -5
            // prints "-5".
            PutDecimal(0ull - static_cast<unsigned long long>(value));
        } else {
            PutDecimal(static_cast<unsigned long long>(value));
        }
    }
    void PutHex(std::uintptr_t value) {
        Put("0x");
        // Prints a fixed width of two hex digits per byte, so 0x1f prints as 0x000000000000001f on
        // a 64-bit build.
        for (int shift = static_cast<int>(sizeof(value) * 8) - 4; shift >= 0; shift -= 4)
            PutChar("0123456789abcdef"[(value >> shift) & 0xF]);
    }
    void Flush() {
        std::size_t done = 0;
        while (done < m_used) {
            const ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
            // Retries after interruption and keeps going after partial writes. It gives up on an
            // error or a zero-byte write, and the buffer is emptied either way.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        m_used = 0;
    }

private:
    int m_fd;
    char m_buffer[512];
    std::size_t m_used = 0;
};

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

const char* CodeName(int signal, int code) {
    // Sender codes are checked before the signal-specific ones. An unknown code gives null, and
    // the caller then prints only the number.
    if (code == SI_USER) return "SI_USER";
    if (code == SI_TKILL) return "SI_TKILL";
    if (code == SI_QUEUE) return "SI_QUEUE";
    switch (signal) {
    case SIGSEGV:
        if (code == SEGV_MAPERR) return "SEGV_MAPERR";
        if (code == SEGV_ACCERR) return "SEGV_ACCERR";
        break;
    case SIGBUS:
        if (code == BUS_ADRALN) return "BUS_ADRALN";
        if (code == BUS_ADRERR) return "BUS_ADRERR";
        if (code == BUS_OBJERR) return "BUS_OBJERR";
        break;
    case SIGFPE:
        if (code == FPE_INTDIV) return "FPE_INTDIV";
        if (code == FPE_INTOVF) return "FPE_INTOVF";
        if (code == FPE_FLTDIV) return "FPE_FLTDIV";
        if (code == FPE_FLTINV) return "FPE_FLTINV";
        break;
    case SIGILL:
        if (code == ILL_ILLOPC) return "ILL_ILLOPC";
        if (code == ILL_ILLOPN) return "ILL_ILLOPN";
        if (code == ILL_PRVOPC) return "ILL_PRVOPC";
        break;
    default: break;
    }
    return nullptr;
}

bool HasFaultAddress(int signal, int code) {
    // Only kernel-generated codes (above 0) on these signals carry an address. SIGABRT and SIGSYS
    // never print one.
    return code > 0 &&
           (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGTRAP);
}

// Opens "<prefix><time>_<pid>.crash" (or "...-2.crash" and on when taken);
// the path opened goes to path. -1 when none could be made.
int OpenReportFile(const crash_time::UtcFields& when, long pid, char* path, std::size_t size) {
    const std::size_t prefixLength = Length(g_prefix);
    // A name clash (EEXIST) moves on to "-2" up to "-9". Any other error, or a ninth clash, gives
    // -1.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        // The name's parts are bounded, so 64 bytes past the prefix suffice
        // (install checks the prefix leaves that much).
        char name[64];
        std::size_t n = 0;
        auto put = [&](const char* text) {
            for (; *text && n + 1 < sizeof(name); ++text) name[n++] = *text;
        };
        auto putNumber = [&](unsigned long long value, int width) {
            char digits[24];
            int count = 0;
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0 && count < 24);
            for (int i = count; i < width && n + 1 < sizeof(name); ++i) name[n++] = '0';
            while (count > 0 && n + 1 < sizeof(name)) name[n++] = digits[--count];
        };
        // The name takes the form YYYY-MM-DD-HHMMSS_<pid>.crash, and a third attempt ends
        // "_<pid>-3.crash". A negative year is written as 0000.
        putNumber(static_cast<unsigned long long>(when.year < 0 ? 0 : when.year), 4);
        put("-");
        putNumber(static_cast<unsigned long long>(when.month), 2);
        put("-");
        putNumber(static_cast<unsigned long long>(when.day), 2);
        put("-");
        putNumber(static_cast<unsigned long long>(when.hour), 2);
        putNumber(static_cast<unsigned long long>(when.minute), 2);
        putNumber(static_cast<unsigned long long>(when.second), 2);
        put("_");
        putNumber(static_cast<unsigned long long>(pid), 1);
        if (attempt > 1) {
            put("-");
            putNumber(static_cast<unsigned long long>(attempt), 1);
        }
        put(".crash");
        name[n] = '\0';
        // Fails rather than cut the path short if the prefix and the name do not fit the caller's
        // buffer.
        if (prefixLength + n + 1 > size) return -1;
        std::memcpy(path, g_prefix, prefixLength);
        std::memcpy(path + prefixLength, name, n + 1);
        // O_EXCL never reuses an existing file, O_NOFOLLOW refuses a symbolic link as the last
        // path part, and mode 0600 limits the file to its owner.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

void PutUtcText(SafeWriter& out, const crash_time::UtcFields& when) {
    out.PutSigned(when.year);
    out.PutChar('-');
    out.PutDecimal(static_cast<unsigned>(when.month), 2);
    out.PutChar('-');
    out.PutDecimal(static_cast<unsigned>(when.day), 2);
    out.PutChar(' ');
    out.PutDecimal(static_cast<unsigned>(when.hour), 2);
    out.PutChar(':');
    out.PutDecimal(static_cast<unsigned>(when.minute), 2);
    out.PutChar(':');
    out.PutDecimal(static_cast<unsigned>(when.second), 2);
    out.Put(" UTC");
}

void WriteReport(int signal, const siginfo_t* info) {
    const long long now = static_cast<long long>(::time(nullptr));
    const crash_time::UtcFields when = crash_time::ToUtc(now);
    const long pid = static_cast<long>(::getpid());
    // Sized as the prefix buffer plus the 64-byte name allowance, so any prefix that install
    // accepted fits.
    char path[sizeof(g_prefix) + 64];
    const int fd = OpenReportFile(when, pid, path, sizeof(path));

    {
        // The stderr line is written whether or not a file could be made, and is flushed when this
        // block closes.
        SafeWriter err(STDERR_FILENO);
        err.Put("VLX Device Interface: fatal signal ");
        err.Put(SignalName(signal));
        err.Put(fd >= 0 ? "; crash report written to " : "; no crash report could be written");
        if (fd >= 0) err.Put(path);
        err.PutChar('\n');
    }
    if (fd < 0) return;

    {
        SafeWriter out(fd);
        out.Put("VLX Device Interface crash report\n");
        out.Put("Version: ");
        out.Put(g_version);
        out.Put("\nSignal: ");
        out.Put(SignalName(signal));
        out.Put(" (");
        out.PutDecimal(static_cast<unsigned>(signal));
        out.Put(")\n");
        // A null info skips the code, address and sender lines.
        if (info) {
            out.Put("Code: ");
            out.PutSigned(info->si_code);
            if (const char* name = CodeName(signal, info->si_code)) {
                out.Put(" (");
                out.Put(name);
                out.PutChar(')');
            }
            out.PutChar('\n');
            if (HasFaultAddress(signal, info->si_code)) {
                out.Put("Address: ");
                out.PutHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
                out.PutChar('\n');
            } else if (info->si_code <= 0) {
                out.Put("Sent by process: ");
                out.PutSigned(info->si_pid);
                out.PutChar('\n');
            }
        }
        out.Put("Process: ");
        out.PutSigned(pid);
        out.Put("\nThread: ");
        out.PutSigned(static_cast<long long>(::syscall(SYS_gettid)));
        out.Put("\nTime: ");
        out.PutSigned(now);
        out.Put(" (");
        PutUtcText(out, when);
        // Closing the block flushes the buffered header before backtrace_symbols_fd writes
        // straight to the descriptor; without this, the backtrace would land ahead of the header.
        out.Put(")\n\nBacktrace:\n");
    }
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    // Saved and restored so the interrupted code does not see errno changed by the report.
    const int savedErrno = errno;
    // The acquire load pairs with install's release store, so a handler that sees true also sees a
    // complete prefix and version.
    if (g_ready.load(std::memory_order_acquire)) WriteReport(signal, info);
    // The default course: SA_RESETHAND has put back the default action; the
    // signal, blocked while the handler runs, is delivered again as soon as
    // it returns (and a fault repeats on its own anyway).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

fs::path CrashReportFolder() { return FileSettingsStore::StateFolder() / "crash-reports"; }

bool InstallCrashHandler(const fs::path& folder, const std::string& version, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // The first backtrace loads the unwinder, which allocates: do it now,
    // never first inside the handler.
    void* frames[2];
    (void)::backtrace(frames, 2);

    // Cleared before the buffers are rewritten, so a signal arriving meanwhile skips the report
    // instead of reading half a path.
    g_ready.store(false, std::memory_order_release);
    bool ok = true;
    std::string why;
    std::error_code ec;
    // A relative folder is resolved against the working directory. Errors here and in
    // create_directories are not checked; the mkdir below decides.
    const fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder, ec);
    fs::create_directories(absolute.parent_path(), ec);
    // The parents are made above; mkdir makes only the last part with mode 0700. An existing entry
    // is accepted, then checked to be a directory.
    if (::mkdir(absolute.c_str(), 0700) != 0 && errno != EEXIST) {
        ok = false;
        why = "the crash-report folder " + absolute.string() + " could not be made: " + std::strerror(errno);
    } else if (!fs::is_directory(absolute, ec)) {
        ok = false;
        why = "the crash-report folder " + absolute.string() + " is not a folder";
    }
    const std::string prefix = absolute.string() + "/" + kCrashReportPrefix + "_";
    // Keeps 64 bytes after the prefix, matching the name buffer in OpenReportFile.
    if (ok && prefix.size() + 64 > sizeof(g_prefix)) {
        ok = false;
        why = "the crash-report folder's path is too long";
    }
    // On failure g_ready stays false, but the handlers are still installed below, so a signal
    // still ends the process without a report.
    if (ok) {
        std::memcpy(g_prefix, prefix.c_str(), prefix.size() + 1);
        // The version is cut to 127 bytes and always terminated.
        const std::size_t versionLength = std::min(version.size(), sizeof(g_version) - 1);
        std::memcpy(g_version, version.data(), versionLength);
        g_version[versionLength] = '\0';
        g_ready.store(true, std::memory_order_release);
    }

    // The alternate stack of the installing thread, kept for the life of the
    // process.
    static void* alternateStack = nullptr;
    // The static pointer means only the first call allocates and registers a stack, and only for
    // the thread making that call.
    if (!alternateStack) {
        alternateStack = ::operator new(kAlternateStackSize);
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = kAlternateStackSize;
        stack.ss_flags = 0;
        ::sigaltstack(&stack, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = CrashSignalHandler;
    // SA_ONSTACK uses the alternate stack when the thread has one. SA_RESETHAND restores the
    // default after the first delivery, so a second fault inside the handler ends the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);

    // Reports the folder or path problem through error while leaving the handlers in place.
    return ok ? true : fail(why);
}

}  // namespace vlx
