// Trusting a controller over TLS: the known-controllers file and its parser,
// and searches against the simulator's TLS console with certificates that
// openssl makes at test time (pinned on first use, refused when changed, or
// verified against a CA file).
#include "comms/KnownControllers.h"
#include "support/DetectionFixture.h"
#include "support/HttpsServer.h"
#include "support/SimHarness.h"
#include "util/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {
namespace {

using vlxsim::test::SimProcess;
namespace fs = std::filesystem;

// kA and kB are 64 lower-case hex digits each, the length of a SHA-256 digest written in hex, so
// they pass as fingerprints in the file's strict form; being different, they show when one entry
// replaces another.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// The SHA-256 fingerprint openssl gives a PEM certificate, as the alerts show it.
std::string OpensslFingerprint(const std::string& certificate) {
    // Output stays empty when the pipe cannot be opened, and the function then returns an empty
    // string below.
    std::string output;
    if (FILE* pipe = ::popen(("openssl x509 -noout -fingerprint -sha256 -in '" + certificate + "'").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    // openssl prints a label, an equals sign and then the colon-separated digest; only the part
    // after the first equals sign is kept, with the trailing line end trimmed. For 32 bytes that
    // is 64 hex digits plus 31 colons, 95 characters.
    const auto equals = output.find('=');
    if (equals == std::string::npos) return {};
    std::string fingerprint = output.substr(equals + 1);
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
    return fingerprint;
}

// Turns a fingerprint as shown to the user into the form the known-controllers file stores: colons
// dropped and letters lower-cased, so "AB:0F" becomes "ab0f" and a 95-character fingerprint
// becomes 64 characters.
std::string Hex(const std::string& shown) {
    std::string hex;
    for (char c : shown)
        if (c != ':') hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return hex;
}

TEST(KnownControllersFile, ParsesOnlyTheStrictForm) {
    struct Case {
        std::string text;
        bool good;
    };
    // Each case pairs file text with whether the parser must accept it. The accepted ones cover an
    // empty file, comment and blank lines, and a last line with no line end; each refused one
    // breaks one rule: a duplicate address, any separator but one space, a CR before the line end,
    // upper-case or short hex, a port with a leading zero, outside 1 to 65535 or missing, an
    // upper-case or slashed host, an over-long host, and an over-long line.
    const Case cases[] = {
        {"", true},
        {"127.0.0.1:992 " + kA + "\n", true},
        {"# mine\n\nlab-2.example:4433 " + kA + "\n10.0.0.1:992 " + kB, true},
        {"127.0.0.1:992 " + kA + "\n127.0.0.1:992 " + kB + "\n", false},  // listed twice
        {"127.0.0.1:992  " + kA + "\n", false},                           // two spaces
        {"127.0.0.1:992\t" + kA + "\n", false},
        {"127.0.0.1:992 " + kA + "\r\n", false},
        {"127.0.0.1:992 " + std::string(64, 'A') + "\n", false},  // upper case
        {"127.0.0.1:992 " + kA.substr(1) + "\n", false},
        {"127.0.0.1:0992 " + kA + "\n", false},
        {"127.0.0.1:65536 " + kA + "\n", false},
        {"127.0.0.1:0 " + kA + "\n", false},
        {"127.0.0.1 " + kA + "\n", false},
        {"Lab:992 " + kA + "\n", false},  // the file keeps hosts in lower case
        {"a/b:992 " + kA + "\n", false},
        {std::string(300, 'h') + ":992 " + kA + "\n", false},
        {std::string(600, '#') + "\n", false},  // a line beyond the limit
    };
    for (const Case& c : cases) {
        std::string error;
        const auto parsed = ParseKnownControllers(c.text, &error);
        EXPECT_EQ(parsed.has_value(), c.good) << c.text;
        // Every refusal must say which line failed, so the error text is checked for the word
        // "line".
        if (!c.good) {
            EXPECT_NE(error.find("line"), std::string::npos) << error;
        }
    }
    // A file one byte over the size limit is refused even though every line in it is empty, and a
    // null error pointer is accepted.
    EXPECT_FALSE(ParseKnownControllers(std::string(kMaxKnownControllersFileSize + 1, '\n'), nullptr));
}

TEST(KnownControllersFile, RemembersPrivatelyAndForgets) {
    const std::string folder = test::MakeTempFolder("vlx-known");
    // The "sub" folder does not exist yet; the first Remember below must succeed anyway, so it
    // creates the parent folder.
    const KnownControllersFile file(fs::path(folder) / "sub" / "known-controllers");
    std::string error;
    ASSERT_TRUE(file.Remember("lab:992", kA, &error)) << error;
    ASSERT_TRUE(file.Remember("lab:4433", kA, &error)) << error;
    ASSERT_TRUE(file.Remember("10.0.0.1:992", kA, &error)) << error;
    // Remembering an address already present replaces its fingerprint and, as the expected text
    // shows, moves that entry to the end of the file.
    ASSERT_TRUE(file.Remember("lab:992", kB, &error)) << error;  // replaces
    struct stat info {};
    ASSERT_EQ(::stat(file.Path().c_str(), &info), 0);
    // The file must be readable and writable by its owner only, mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(vlxsim::test::ReadFile(file.Path()),
              "lab:4433 " + kA + "\n10.0.0.1:992 " + kA + "\nlab:992 " + kB + "\n");

    // A host given without a port forgets that host on every port, matching regardless of case
    // ("LAB" removes both lab entries), and the result lists the addresses removed.
    EXPECT_EQ(*file.Forget("LAB", &error), (std::vector<std::string>{"lab:4433", "lab:992"}));
    // An address with no entry is not an error: the result is an engaged but empty list and the
    // file keeps its other entry.
    EXPECT_TRUE(file.Forget("10.0.0.1:4433", &error)->empty());
    EXPECT_EQ(vlxsim::test::ReadFile(file.Path()), "10.0.0.1:992 " + kA + "\n");

    // A damaged file is neither trusted nor written over.
    std::ofstream(file.Path()) << "10.0.0.1:992 not-a-fingerprint\n";
    // Remember reads the existing file first; a bad line makes it fail with the line number in the
    // error and leave the file untouched.
    EXPECT_FALSE(file.Remember("lab:992", kA, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_EQ(vlxsim::test::ReadFile(file.Path()), "10.0.0.1:992 not-a-fingerprint\n");
    fs::remove_all(folder);
}

// Runs detection searches with the known-controllers file kept in a per-test folder, so pins from
// one test never reach another.
class ControllerTrust : public test::DetectionFixture {
protected:
    // XDG_CONFIG_HOME is pointed at the temporary folder so the default known-controllers path
    // falls inside it; the old value is saved so TearDown can put it back.
    void SetUp() override {
        DetectionFixture::SetUp();
        m_folder = test::MakeTempFolder("vlx-trust");
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_savedConfig = old;
        ::setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        // The simulator reads its login password from this file, and the scripted logins in the
        // tests answer with the same password.
        passwordFile = m_folder + "/password";
        std::ofstream(passwordFile) << "s3cret\n";
    }
    // Restores XDG_CONFIG_HOME exactly as found, unsetting it when it was not set, and then
    // deletes the folder with any known-controllers file written during the test.
    void TearDown() override {
        DetectionFixture::TearDown();
        if (m_savedConfig)
            ::setenv("XDG_CONFIG_HOME", m_savedConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_folder);
    }
    // A TLS console with a login, presenting the given certificate (the
    // simulator's own self-signed one when empty), on port (any when 0).
    std::unique_ptr<SimProcess> StartSim(const std::string& certificate, const std::string& key, int port = 0) {
        // The simulator always demands TLS and a login for user admin; the certificate and key
        // flags are added only when a certificate is given.
        std::vector<std::string> arguments = {"--tcp", std::to_string(port), "--tls",     "--login",
                                              "admin", "--password-file",    passwordFile};
        if (!certificate.empty()) arguments.insert(arguments.end(), {"--cert", certificate, "--key", key});
        return std::make_unique<SimProcess>(arguments);
    }
    std::vector<AlertRequest> AlertsTitled(const std::string& title) const {
        std::vector<AlertRequest> found;
        for (const AlertRequest& alert : ui.AlertsShown())
            if (alert.title == title) found.push_back(alert);
        return found;
    }
    // Both this and KnownFileExists use the default path, which SetUp placed under the test's own
    // folder.
    std::string KnownFileText() const { return vlxsim::test::ReadFile(KnownControllersFile::DefaultPath()); }
    bool KnownFileExists() const { return fs::exists(KnownControllersFile::DefaultPath()); }

    std::string passwordFile;

private:
    std::string m_folder;
    std::optional<std::string> m_savedConfig;
};

TEST_F(ControllerTrust, FirstConnectionAsksAndRemembersThenTrustsSilently) {
    const test::TestCertificates& certificates = test::Certificates();
    auto sim = StartSim(certificates.serverCert, certificates.serverKey);
    const std::string address = "127.0.0.1:" + std::to_string(sim->TcpPort());
    const std::string fingerprint = OpensslFingerprint(certificates.serverCert);
    // Guards the searches below: if openssl were missing, the fingerprint would be empty and find
    // would match it at position 0 in any text. 95 characters is 32 bytes in hex with 31 colons.
    ASSERT_EQ(fingerprint.size(), 95u);

    // The second button is "Trust and Connect", so the question is answered by trusting; the login
    // that follows is then scripted.
    ui.ScriptAlertAnswer(kAlertSecondButton);
    ui.ScriptLogin({true, "admin", "s3cret"});
    EXPECT_EQ(Detect(address), address + " (Secure)-Network");
    const auto asked = AlertsTitled(kUnknownControllerTitle);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].text.find(fingerprint), std::string::npos) << asked[0].text;
    EXPECT_NE(asked[0].text.find(address), std::string::npos);
    // The first button, the default, refuses.
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Cancel", "Trust and Connect"}));
    // The pin is stored as the address, one space and the fingerprint in the file's colon-free
    // lower-case form.
    EXPECT_EQ(KnownFileText(), address + " " + Hex(fingerprint) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(KnownControllersFile::DefaultPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Closing the link makes the second search open a new connection, which must be trusted from
    // the pin without another question: the alert count stays as it was.
    comms->closeSerialPort(comms->Port().fileDescriptor);
    const std::size_t alertsBefore = ui.AlertsShown().size();
    ui.ScriptLogin({true, "admin", "s3cret"});
    EXPECT_EQ(Detect(address), address + " (Secure)-Network");
    EXPECT_EQ(ui.AlertsShown().size(), alertsBefore);
}

TEST_F(ControllerTrust, ChangedCertificateIsRefusedNamingBothFingerprints) {
    const test::TestCertificates& certificates = test::Certificates();
    auto sim = StartSim(certificates.serverCert, certificates.serverKey);
    const int port = sim->TcpPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ui.ScriptAlertAnswer(kAlertSecondButton);
    ui.ScriptLogin({true, "admin", "s3cret"});
    ASSERT_EQ(Detect(address), address + " (Secure)-Network");
    comms->closeSerialPort(comms->Port().fileDescriptor);
    // Logins counted now; the new peer must not add any.
    const std::size_t loginsBefore = ui.LoginsShown().size();

    // Another peer answers at the same address with another certificate.
    sim->Stop();
    // The restarted simulator takes the same port, so the same address now presents a different
    // certificate.
    sim = StartSim(certificates.otherNameCert, certificates.otherNameKey, port);
    // A responder that would answer any login request; any request would show in LoginsShown,
    // which must not grow.
    ui.SetLoginResponder([](const LoginRequest&) { return LoginAnswer{true, "admin", "s3cret"}; });
    const std::string result = Detect(address);
    // rfind with position 0 is a starts-with test: the search found nothing.
    EXPECT_EQ(result.rfind("None-", 0), 0u) << result;
    EXPECT_NE(result.find("has changed"), std::string::npos) << result;
    EXPECT_EQ(ui.LoginsShown().size(), loginsBefore) << "no login may go to the new peer";
    const auto refused = AlertsTitled(kChangedControllerTitle);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].text.find(OpensslFingerprint(certificates.serverCert)), std::string::npos);
    EXPECT_NE(refused[0].text.find(OpensslFingerprint(certificates.otherNameCert)), std::string::npos);
    EXPECT_NE(refused[0].text.find("vlxctl known-controllers forget " + address), std::string::npos);
    // The only question is the one from the first connection; a changed certificate goes straight
    // to refusal.
    EXPECT_TRUE(AlertsTitled(kUnknownControllerTitle).size() == 1u) << "a changed certificate is not asked about";
    EXPECT_FALSE(comms->Port().isOpen);
    // The refusal leaves the old pin in place.
    EXPECT_NE(KnownFileText().find(Hex(OpensslFingerprint(certificates.serverCert))), std::string::npos);
}

TEST_F(ControllerTrust, RefusingTheQuestionStoresNothingAndSendsNoPassword) {
    // Empty certificate and key make the simulator present its own self-signed certificate.
    auto sim = StartSim({}, {});
    const std::string address = "127.0.0.1:" + std::to_string(sim->TcpPort());
    ui.SetLoginResponder([](const LoginRequest&) { return LoginAnswer{true, "admin", "s3cret"}; });
    // No scripted answer: the default button.
    const std::string result = Detect(address);
    EXPECT_EQ(result.rfind("None-", 0), 0u) << result;
    EXPECT_EQ(AlertsTitled(kUnknownControllerTitle).size(), 1u);
    // The login is asked only after the certificate is accepted, so refusing it sends no password.
    EXPECT_TRUE(ui.LoginsShown().empty());
    EXPECT_FALSE(KnownFileExists());
    EXPECT_FALSE(AlertsTitled("TLS Error").size() > 0) << "a refusal is not a failed handshake";
}

TEST_F(ControllerTrust, APlainConsoleWhereTlsWasTrustedGetsNoLogin) {
    // Both ways to a plain console: found at once (TLS not tried first), and
    // after a handshake that failed (TLS tried first).
    for (const bool assumeTLS : {false, true}) {
        SCOPED_TRACE(assumeTLS ? "TLS first" : "plain first");
        settings.Set(keys::kAssumeTLS, assumeTLS);
        // Started without --tls, so the console at the pinned address speaks plain text; each pass
        // gets a new simulator on a new port.
        SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", passwordFile});
        const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
        std::string error;
        // Pins a fingerprint for an address whose console speaks no TLS at all, so no certificate
        // can ever be checked against it.
        ASSERT_TRUE(KnownControllersFile().Remember(address, std::string(64, 'a'), &error)) << error;
        ui.SetLoginResponder([](const LoginRequest&) { return LoginAnswer{true, "admin", "s3cret"}; });
        const std::size_t loginsBefore = ui.LoginsShown().size();
        const std::string result = Detect(address);
        EXPECT_EQ(result.rfind("None-", 0), 0u) << result;
        EXPECT_NE(result.find("without"), std::string::npos) << result;
        EXPECT_EQ(ui.LoginsShown().size(), loginsBefore) << "no login may go to a plain console there";
        ASSERT_FALSE(ui.AlertsShown().empty());
        EXPECT_EQ(ui.AlertsShown().back().title, kChangedControllerTitle);
        EXPECT_NE(ui.AlertsShown().back().text.find("known-controllers forget " + address), std::string::npos);
        EXPECT_FALSE(comms->Port().isOpen);

        // Forgotten, the plain console is used again (with its warning).
        ASSERT_TRUE(KnownControllersFile().Forget(address, &error)) << error;
        // With the pin gone the plain console is accepted: the result lacks "(Secure)" and a login
        // is asked again.
        EXPECT_EQ(Detect(address), address + "-Network");
        EXPECT_GT(ui.LoginsShown().size(), loginsBefore);
        // Closes the link so the next pass starts with no open port; the simulator itself ends
        // with the loop body.
        comms->closeSerialPort(comms->Port().fileDescriptor);
    }
}

TEST_F(ControllerTrust, CAFileVerifiesTheControllersItSignedAndRefusesOthers) {
    const test::TestCertificates& certificates = test::Certificates();
    // The process id keeps the pipe's name apart from other test runs; any leftover with that name
    // is removed before mkfifo.
    const std::string fifo = ::testing::TempDir() + "/vlx-ca-fifo-" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string caFile;
        bool signedByCA;
        bool trusted;
    };
    // Only the first case is trusted: the simulator presents the CA-signed certificate with the
    // real CA file. The others present a self-signed certificate, point at a file holding a
    // password rather than a certificate, or point at a named pipe.
    const Case cases[] = {
        {"signed by the CA", certificates.caFile, true, true},
        {"self-signed", certificates.caFile, false, false},
        {"a CA file that is not one", passwordFile, true, false},
        {"a pipe as the CA file", fifo, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The CA file setting is changed before each search; no alert answer is scripted, so a
        // trusted result can only come from verification.
        settings.Set(keys::kControllerCAFile, c.caFile);
        auto sim = c.signedByCA ? StartSim(certificates.serverCert, certificates.serverKey) : StartSim({}, {});
        const std::string address = "127.0.0.1:" + std::to_string(sim->TcpPort());
        const std::size_t alertsBefore = ui.AlertsShown().size();
        const std::size_t loginsBefore = ui.LoginsShown().size();
        ui.ScriptLogin({true, "admin", "s3cret"});
        const std::string result = Detect(address);
        if (c.trusted) {
            EXPECT_EQ(result, address + " (Secure)-Network");
            EXPECT_EQ(ui.AlertsShown().size(), alertsBefore) << "a verified controller is not asked about";
            comms->closeSerialPort(comms->Port().fileDescriptor);
        } else {
            EXPECT_EQ(result.rfind("None-", 0), 0u) << result;
            EXPECT_EQ(ui.LoginsShown().size(), loginsBefore);
            // Each refusal adds exactly one alert, titled as an untrusted controller, and no login
            // is asked.
            ASSERT_EQ(ui.AlertsShown().size(), alertsBefore + 1);
            EXPECT_EQ(ui.AlertsShown().back().title, kUntrustedControllerTitle);
        }
        // With a CA file set, no case writes a pin, whether it was trusted or not.
        EXPECT_FALSE(KnownFileExists()) << "the CA decides; nothing is pinned";
    }
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace vlx
