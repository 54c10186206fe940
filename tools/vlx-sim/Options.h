// The simulator's settings: command-line options, scenario files and the
// timed events of a scenario.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vlxsim {

enum class LinkKind { Pty, Tcp };
enum class UnitKind { NewPlatform, Legacy, LegacyOnly };
enum class StartState { Library, Bootloader, NoLibrary };
enum class TovaroState { Application, Bootloader };

// "at SECONDS ACTION [ARGUMENT]" in a scenario file; seconds count from the
// READY line.
struct TimedEvent {
    double atSeconds = 0;
    std::string action;
    std::string argument;
};

struct SimOptions {
    // Link
    LinkKind link = LinkKind::Pty;
    std::string linkPath;
    int tcpPort = 0;
    bool tls = false;
    std::string certFile;
    std::string keyFile;
    bool exitAfterDisconnect = false;
    std::string loginUser;
    std::string passwordFile;
    std::string password;  // first line of passwordFile
    int maxLoginFailures = 3;
    bool loginEcho = false;
    int baud = 115200;

    // Unit
    UnitKind unit = UnitKind::NewPlatform;
    std::string legacySignOn = "C2";
    StartState state = StartState::Library;
    std::optional<std::string> serial;
    std::optional<std::string> hardware;
    std::optional<std::string> libraryName;
    std::optional<std::string> bootloaderVersion;
    std::optional<std::string> libraryVersion;
    std::optional<int> console;
    bool noRouting = false;
    int tovaroPort = -1;
    TovaroState tovaroState = TovaroState::Application;

    // Faults
    int answerVsAt = 1;
    long long dropAfter = -1;
    long long silentAfter = -1;
    std::string dropAt;  // close the link, unanswered, when a command begins with this
    // Silent from the silentFromCount-th command that begins with silentFromPrefix.
    long long silentFromCount = -1;
    std::string silentFromPrefix;
    bool garbage = false;
    // The replies to the first command line that is exactly this are lost.
    std::string loseReply;

    // Upload
    std::string imageOut;
    std::set<int> nakPackets;
    int cancelAt = -1;
    std::string uploadError;
    int uploadErr = -1;
    int uploadAckDelayMs = 0;
    int replyDelayMs = 0;               // a slow unit: each command is taken up this long after it came
    int replugGapMs = 1000;             // how long a link unplugged by SIGUSR1 stays away (pseudo-terminal)
    bool updateResetsSettings = false;  // a firmware upload restores the factory settings

    // Lens
    std::string lens = "24-70";
    bool fastStopsError = false;
    bool manualFocus = false;
    bool newReports = false;  // "davail" answers 1
    // Diagnostics memory
    long long diagMemory = 16384;  // its size in bytes
    int diagReports = 0;           // generated reports stored at start
    std::string diagFile;          // stored instead of them: the bytes of this file
    std::string diagContents;      // (read from diagFile)
    bool noDiag = false;           // "dtype", "diag" and "ediag" are unknown commands
    long long diagStallAt = -1;    // "diag" sends this many characters of its answer, then nothing
    long long diagDripMs = 0;      // "diag" sends the rest of its answer one character each this often
    bool diagBadCheck = false;     // "diag" sends a CRC-32 that does not match the bytes
    bool blankSettings = false;    // the settings image reads as zeros

    std::vector<TimedEvent> events;
    std::string transcriptFile;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    SimOptions options;
    std::string error;  // empty when the options are usable
};

// Reads the arguments after the program name, in order; "--scenario FILE"
// applies the file's settings at its place, so later options override them.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

std::string HelpText();

}  // namespace vlxsim
