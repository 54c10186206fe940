/*
 * Runs an embedded Python script as a child process that serves SMTP on a loopback port the system
 * picks, and reads back what it recorded from files in a temporary folder owned by this object.
 * The constructor writes the script and an empty commands.log, then starts the script with the
 * mode word, a certificate, a key and the folder; StartPythonServer receives m_port, and Running()
 * reports whether it ended up positive. The script appends one line per command to commands.log
 * and saves each accepted message as message-N.eml counting from 1. Commands and Messages reread
 * those files on every call, so they reflect what has arrived so far. The destructor stops the
 * process and then deletes the folder.
 */
#include "support/SmtpServer.h"

#include "support/HttpsServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vlx::test {

namespace fs = std::filesystem;

namespace {

// Commands go to commands.log, one per line; message N to message-N.eml.
constexpr const char* kServerScript = R"PY(
import asyncio, os, ssl, sys
mode, cert, key, folder = sys.argv[1:5]
log_path = os.path.join(folder, "commands.log")
count = [0]

def record(text):
    with open(log_path, "a", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text + "\n")

async def plain(reader, writer, greeting):
    if greeting:
        writer.write(greeting)
        await writer.drain()
    while True:
        line = await reader.readline()
        if not line:
            break
        text = line.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
        record(text)
        if greeting:
            if text.upper() == "QUIT":
                writer.write(b"221 2.0.0 Bye\r\n")
                await writer.drain()
                break
            writer.write(b"503 5.5.1 No service\r\n")
            await writer.drain()
    writer.close()

async def main():
    loop = asyncio.get_running_loop()
    if mode in ("silent", "greeting554"):
        greeting = b"554 5.3.2 No SMTP service here\r\n" if mode == "greeting554" else None
        server = await asyncio.start_server(lambda r, w: plain(r, w, greeting), "127.0.0.1", 0)
    else:
        from aiosmtpd.smtp import SMTP
        class Handler:
            async def handle_DATA(self, server, session, envelope):
                if mode == "refusedata":
                    return "554 5.7.1 Message refused"
                count[0] += 1
                with open(os.path.join(folder, "message-%d.eml" % count[0]), "wb") as f:
                    f.write(envelope.original_content)
                return "250 2.0.0 Message accepted"
        class Recording(SMTP):
            def __init__(self, *a, **k):
                super().__init__(*a, **k)
                for name, method in list(self._smtp_methods.items()):
                    self._smtp_methods[name] = self._recorded(name, method)
            def _recorded(self, name, method):
                async def call(arg):
                    record(name + (" " + arg if arg else ""))
                    if name == "STARTTLS" and mode == "refuse":
                        await self.push("454 4.7.0 TLS not available now")
                        return
                    return await method(arg)
                return call
        context = None
        if mode != "notls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        factory = lambda: Recording(Handler(), hostname="localhost", tls_context=context,
                                    require_starttls=context is not None, loop=loop)
        server = await loop.create_server(factory, "127.0.0.1", 0)
    print("READY", server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

// Gives the word the script compares against sys.argv[1]. "normal" and "othername" match none of
// its branches, so both run the full STARTTLS server and differ only in the certificate and key
// the constructor passes.
const char* ModeName(SmtpServer::Mode mode) {
    switch (mode) {
    case SmtpServer::Mode::Normal: return "normal";
    case SmtpServer::Mode::NoStartTls: return "notls";
    case SmtpServer::Mode::RefuseStartTls: return "refuse";
    case SmtpServer::Mode::Greeting554: return "greeting554";
    case SmtpServer::Mode::OtherNameCert: return "othername";
    case SmtpServer::Mode::Silent: return "silent";
    case SmtpServer::Mode::RefuseMessage: return "refusedata";
    }
    // Reached only for a value outside the listed enumerators, which then behaves as Normal.
    return "normal";
}

// Reads in binary so the CR LF line ends inside a saved message reach the test unchanged; a file
// that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool SmtpServer::Available(std::string* reason) {
    // The static local runs the import probe once per process; later calls reuse the result and
    // only fill in the reason.
    static const bool available = std::system("/usr/bin/python3 -c 'import aiosmtpd.smtp' >/dev/null 2>&1") == 0;
    if (!available && reason)
        *reason = "/usr/bin/python3 cannot import aiosmtpd (install python3-aiosmtpd, see scripts/deps.sh)";
    return available;
}

SmtpServer::SmtpServer(Mode mode) {
    const TestCertificates& certificates = Certificates();
    m_folder = MakeTempFolder("vlx-smtp");
    WriteTestFile(m_folder, "server.py", kServerScript);
    // Created empty up front so Commands returns an empty list, rather than reading a missing
    // file, before the first command arrives.
    WriteTestFile(m_folder, "commands.log", "");
    // Only OtherNameCert swaps in the other certificate and key pair; every other mode uses the
    // server's own pair.
    const bool other = mode == Mode::OtherNameCert;
    // The argument order must match `mode, cert, key, folder = sys.argv[1:5]` in the script.
    m_pid = StartPythonServer(
        {m_folder + "/server.py", ModeName(mode), other ? certificates.otherNameCert : certificates.serverCert,
         other ? certificates.otherNameKey : certificates.serverKey, m_folder},
        m_port, "SMTP server");
}

SmtpServer::~SmtpServer() {
    StopPythonServer(m_pid);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_folder, ignored);
}

std::vector<std::string> SmtpServer::Commands() const {
    std::vector<std::string> commands;
    std::istringstream lines(ReadAll(fs::path(m_folder) / "commands.log"));
    // One entry per newline; the script has already stripped CR LF from each command before
    // logging it.
    for (std::string line; std::getline(lines, line);) commands.push_back(line);
    return commands;
}

std::vector<std::string> SmtpServer::Messages() const {
    std::vector<std::string> messages;
    // Numbers are tried from 1 upward and the scan stops at the first missing file, matching the
    // script's counter. In RefuseMessage mode no file is written, so the list stays empty.
    for (int n = 1;; ++n) {
        const fs::path path = fs::path(m_folder) / ("message-" + std::to_string(n) + ".eml");
        if (!fs::exists(path)) break;
        messages.push_back(ReadAll(path));
    }
    return messages;
}

}  // namespace vlx::test
