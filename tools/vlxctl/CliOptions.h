// Command line of vlxctl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlx::cli {

struct CliOptions {
    std::string port;        // --port PATH
    std::string address;     // --address HOST[:PORT]
    bool extendedBaud = false;
    std::optional<bool> tls;  // --tls / --no-tls
    std::string user;
    std::string passwordFile;
    bool debugLog = false;
    std::string command;     // detect, info, send
    std::vector<std::string> arguments;
    std::uint64_t timeoutMs = 1000;  // send --timeout
    std::optional<std::string> expect;  // send --expect
    int kind = 0;            // upload --kind
    bool tovaro = false;     // upload --tovaro
};

// Parses argv. On a usage error returns nullopt and sets error.
std::optional<CliOptions> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);
std::string UsageText();
// "\r" (backslash, r) in a command argument becomes a carriage return; "\\" a backslash.
std::string UnescapeCommand(const std::string& text);

}  // namespace vlx::cli
