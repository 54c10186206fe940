#include "CliOptions.h"

#include <cstdlib>

namespace vlx::cli {

std::string UsageText() {
    return "usage: vlxctl [--port PATH | --address HOST[:PORT]] [--extended-baud] [--tls | --no-tls]\n"
           "              [--user NAME] [--password-file FILE] [--debug-log] COMMAND [ARGS]\n"
           "\n"
           "Commands:\n"
           "  detect                 find a controller and print the search result\n"
           "  info                   find a controller and print its identity\n"
           "  send TEXT...           find a controller, send each TEXT as one command line\n"
           "                         and print its reply lines (\\r in TEXT is a carriage return)\n"
           "      --timeout MS       reply time-out of each command (default 1000)\n"
           "      --expect ALTS      \"/\"-separated reply texts that end a reply; without it the\n"
           "                         first reply line ends each command\n"
           "  upload FILE            find a controller and upload FILE by XMODEM\n"
           "      --kind N           image kind: 0 firmware (default), 1..8 certificate and key\n"
           "                         files of new-platform units\n"
           "      --tovaro           upload Tovaro firmware to the Tovaro behind the controller\n"
           "\n"
           "Options:\n"
           "  --port PATH            use this serial device (a /dev path or by-id link)\n"
           "  --address HOST[:PORT]  use the network controller at this address\n"
           "                         (without either, every serial port is searched)\n"
           "  --extended-baud        also try 230400, 57600, 38400 and 19200 baud\n"
           "  --tls, --no-tls        try TLS first on a network link, or wait for a plain console\n"
           "  --user NAME            user name for a console login\n"
           "  --password-file FILE   password for a console login (first line of FILE)\n"
           "  --debug-log            append all device traffic to VLX_debuglog.txt in the\n"
           "                         documents folder\n"
           "\n"
           "Progress goes to stderr. Exit status: 0 success, 2 usage error, 3 no device found,\n"
           "4 upload failed (its result code and text go to stderr).\n";
}

std::optional<CliOptions> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    CliOptions options;
    auto value = [&](std::size_t& i, const std::string& name) -> std::optional<std::string> {
        if (i + 1 >= arguments.size()) {
            *error = name + " needs a value";
            return std::nullopt;
        }
        return arguments[++i];
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options.command.empty() && argument.rfind("--", 0) != 0) {
            options.command = argument;
            continue;
        }
        if (argument == "--port") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.port = *v;
        } else if (argument == "--address") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.address = *v;
        } else if (argument == "--extended-baud") {
            options.extendedBaud = true;
        } else if (argument == "--tls") {
            options.tls = true;
        } else if (argument == "--no-tls") {
            options.tls = false;
        } else if (argument == "--user") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.user = *v;
        } else if (argument == "--password-file") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.passwordFile = *v;
        } else if (argument == "--debug-log") {
            options.debugLog = true;
        } else if (argument == "--timeout") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            char* end = nullptr;
            const unsigned long long ms = std::strtoull(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0') {
                *error = "--timeout takes milliseconds";
                return std::nullopt;
            }
            options.timeoutMs = ms;
        } else if (argument == "--expect") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.expect = *v;
        } else if (argument == "--kind") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            char* end = nullptr;
            const long kind = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || kind < 0 || kind > 8) {
                *error = "--kind takes 0 to 8";
                return std::nullopt;
            }
            options.kind = static_cast<int>(kind);
        } else if (argument == "--tovaro") {
            options.tovaro = true;
        } else if (argument == "--help" || argument == "-h") {
            options.command = "help";
        } else if (!options.command.empty() && argument.rfind("--", 0) != 0) {
            options.arguments.push_back(argument);
        } else if (!options.command.empty()) {
            options.arguments.push_back(argument);
        } else {
            *error = "unknown option " + argument;
            return std::nullopt;
        }
    }
    if (options.command.empty()) {
        *error = "no command given";
        return std::nullopt;
    }
    if (!options.port.empty() && !options.address.empty()) {
        *error = "give --port or --address, not both";
        return std::nullopt;
    }
    if (options.command != "detect" && options.command != "info" && options.command != "send" &&
        options.command != "upload" && options.command != "help") {
        *error = "unknown command " + options.command;
        return std::nullopt;
    }
    if (options.command == "send" && options.arguments.empty()) {
        *error = "send needs at least one command text";
        return std::nullopt;
    }
    if (options.command == "upload" && options.arguments.size() != 1) {
        *error = "upload needs one file";
        return std::nullopt;
    }
    if (!options.user.empty() && options.passwordFile.empty()) {
        *error = "--user needs --password-file";
        return std::nullopt;
    }
    return options;
}

std::string UnescapeCommand(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'r') {
                out.push_back('\r');
                ++i;
                continue;
            }
            if (text[i + 1] == '\\') {
                out.push_back('\\');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace vlx::cli
