// The configure-device window's network interface: the stack, DHCP and the
// addresses changed at once with network commands, and the status query.
#include "config/ConfigureDeviceController.h"

#include "comms/SerialComms.h"
#include "config/ConfigureDeviceShared.h"
#include "device/VLXInterface.h"
#include "util/TextHelpers.h"

namespace vlx {

using namespace configure;

// ---- The network interface -----------------------------------------------------------

void ConfigureDeviceController::TcpIpChanged() {
    if (!m_loaded) return;
    // The checkbox already shows the new state when this runs, so that state is what gets queued.
    const bool on = m_model.Control("chkEnableTCPIP").on;
    Enqueue([this, on] { return DoTcpIp(on); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoTcpIp(bool on) {
    // The image flag is set before the command goes out.
    SetFlag(m_config.images.network, nvm::TCPIP_enable, on);
    // Netinfo queries are paused while the stack changes state, and resumed after the reply.
    m_holdOffNetinfoQuery = true;
    bool succeeded = false;
    if (on) {
        auto exchange = Exchange<std::optional<std::vector<std::string>>>([](SerialComms& engine) {
            // "*stack up" is read as several lines and passes if any of them contains "succeeded";
            // "*stack down" is judged on a single line.
            return engine.newSendCommandWithMultiLineResponseWithTimeout("*stack up", kCommandTimeoutMs);
        });
        const auto lines = co_await exchange;
        succeeded = AnyLineContains(lines, "succeeded");
    } else {
        auto exchange = Exchange<std::string>([](SerialComms& engine) {
            return engine.newSendCommandWithSingleLineResponseWithTimeout("*stack down", kCommandTimeoutMs);
        });
        const std::string reply = co_await exchange;
        succeeded = reply.find("succeeded") != std::string::npos;
    }
    ControlState& box = m_model.Control("chkEnableTCPIP");
    if (!succeeded) {
        // On failure the checkbox flips back to its previous state.
        box.on = !on;
        ShowAlert("Network Error",
                  on ? "There was a problem trying turn on the network interface."
                     : "There was a problem trying turn off the network interface.",
                  "OK");
    }
    CheckForNVMUpdates();
    m_holdOffNetinfoQuery = false;
    // The query comes after the hold is released; otherwise GetNetInfo's worker would skip it.
    GetNetInfo();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::DhcpChanged() {
    if (!m_loaded) return;
    const bool on = m_model.Control("chkEnableDHCP").on;
    Enqueue([this, on] { return DoDhcp(on); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoDhcp(bool on) {
    // The image flag is set before the command, and the checkbox is reverted if the reply lacks
    // "success".
    SetFlag(m_config.images.network, nvm::DHCP_enable, on);
    auto exchange = SingleLine(on ? "*dhcp on" : "*dhcp off", kCommandTimeoutMs);
    const std::string reply = co_await exchange;
    if (reply.find("success") == std::string::npos) {
        m_model.Control("chkEnableDHCP").on = !on;
        ShowAlert("DHCP Error", "There was a problem trying to change the DHCP state.", "OK");
    }
    CheckForNVMUpdates();
    GetNetInfo();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::RenewClicked() {
    if (!m_loaded) return;
    Enqueue([this] { return DoRenew(); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoRenew() {
    auto exchange = SingleLine("*dhcp renew", kCommandTimeoutMs);
    const std::string reply = co_await exchange;
    // Only a reply containing "fail" raises the alert; any other reply counts as renewed.
    if (reply.find("fail") != std::string::npos) ShowAlert("DHCP Error", "Failed trying to renew DHCP lease.", "OK");
    GetNetInfo();
}

void ConfigureDeviceController::RestartStackClicked() {
    if (!m_loaded) return;
    Enqueue([this] { return DoRestartStack(); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoRestartStack() {
    m_holdOffNetinfoQuery = true;
    auto exchange = Exchange<std::optional<std::vector<std::string>>>([](SerialComms& engine) {
        // The restart gets a 5000 timeout. Success needs both a "down succeeded" and an "up
        // succeeded" line.
        return engine.newSendCommandWithMultiLineResponseWithTimeout("*stack restart", 5000);
    });
    const auto lines = co_await exchange;
    if (!AnyLineContains(lines, "down succeeded") || !AnyLineContains(lines, "up succeeded"))
        ShowAlert("Network Error", "There was a problem trying to restart the network interface.", "OK");
    m_holdOffNetinfoQuery = false;
    GetNetInfo();
}

void ConfigureDeviceController::AddressCommitted(const std::string& name) {
    if (!m_loaded) return;
    // All five address texts are captured at commit time, so the queued step uses the values the
    // user had when the edit was committed.
    std::map<std::string, std::string> texts;
    for (const char* field : {"txtIP4Address", "txtIP4Mask", "txtGateway", "txtDNS1", "txtDNS2"})
        texts[field] = m_model.Control(field).text;
    Enqueue([this, name, texts = std::move(texts)] { return DoAddressCommitted(name, texts); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoAddressCommitted(
    std::string name, std::map<std::string, std::string> texts) {
    SettingsImage& network = m_config.images.network;
    // A text that parses to zero sends no command and leaves the image unchanged.
    const auto value = [&texts](const char* field) { return ParseDottedQuad(texts[field]); };
    if (name == "txtIP4Address" || name == "txtIP4Mask") {
        // The address and mask go out in one command. Either field's commit sends both, and only
        // when both parse to non-zero.
        const std::uint32_t address = value("txtIP4Address"), mask = value("txtIP4Mask");
        if (address != 0 && mask != 0) {
            auto exchange =
                SingleLine("*setip " + texts["txtIP4Address"] + " " + texts["txtIP4Mask"], kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            if (reply.find("address OK") == std::string::npos)
                ShowAlert("IP4 Address Error", "There was a problem trying to set the IP address or mask", "OK");
            SetFieldValue(network, nvm::local_address, address);
            SetFieldValue(network, nvm::address_mask, mask);
        }
    } else if (name == "txtGateway") {
        if (const std::uint32_t gateway = value("txtGateway"); gateway != 0) {
            auto exchange = SingleLine("*setgw " + texts[name], kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            if (reply.find("address OK") == std::string::npos)
                ShowAlert("Gateway Address Error", "There was a problem trying to set the gateway address", "OK");
            SetFieldValue(network, nvm::gateway_address, gateway);
        }
    } else if (name == "txtDNS1" || name == "txtDNS2") {
        const bool first = name == "txtDNS1";
        if (const std::uint32_t dns = value(name.c_str()); dns != 0) {
            auto exchange =
                SingleLine(std::string("*setdns ") + (first ? "1 " : "2 ") + texts[name], kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            if (reply.find("success") == std::string::npos)
                ShowAlert("DNS Error",
                          first ? "There was a problem trying to set DNS address 1"
                                : "There was a problem trying to set DNS address 2",
                          "OK");
            SetFieldValue(network, first ? nvm::DNS_address_1 : nvm::DNS_address_2, dns);
        }
    }
    // The editing flag is cleared even when nothing was sent, so the next status reply may
    // overwrite the address fields again.
    m_addressEditingInProgress = false;
    CheckForNVMUpdates();
    Changed();
}

void ConfigureDeviceController::NetworkStatusPoll() {
    // Not queued behind edits still on their way; a later tick asks.
    if (!m_holdOffNetinfoQuery && !Busy()) GetNetInfo();
}

void ConfigureDeviceController::GetNetInfo() {
    // Legacy devices, and devices without a network interface, are never queried.
    if (m_legacyPlatform || !m_config.capabilities.HasNetworkInterface()) return;
    // The query runs on the queue's thread. The alive token and m_closed are checked back on the
    // main thread, so a window that has gone is not updated.
    m_queue.Run([this, alive = m_alive] {
        SerialComms& engine = m_session.serialComms();
        // Checked under the command lock: an exchange that paused the query
        // after this was queued (a login being created, say) must not get
        // the query in the middle of it.
        std::lock_guard<std::recursive_mutex> exchange(engine.CommandLock());
        if (m_holdOffNetinfoQuery) return;
        auto lines = engine.newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse(
            "\rnetinfo", 500, "Status:/Interface is down");
        if (!lines) return;
        Services().PostToMain([this, alive, lines = std::move(*lines)] {
            if (*alive && !m_closed) UpdateNetworkInfo(lines);
        });
    });
}

void ConfigureDeviceController::UpdateNetworkInfo(const std::vector<std::string>& reply) {
    if (reply.empty()) return;
    ControlState& dhcp = m_model.Control("lblInterfaceStatusLine1");
    ControlState& link = m_model.Control("lblInterfaceStatusLine2");
    ControlState& ready = m_model.Control("lblInterfaceStatusLine3");
    // A reply of nine lines or fewer is too short to parse. It only changes the display when its
    // first line reports the interface down.
    if (reply.size() <= 9) {
        if (reply.front().find("is down") != std::string::npos) {
            dhcp.text = "Down";
            link.text.clear();
            ready.text.clear();
            Changed();
        }
        return;
    }
    // Fields are read at fixed offsets from the Host Name line: 0 host name, 1 to 5 the addresses,
    // 6 the MAC address, 7 DHCP, 8 link and 9 readiness.
    const auto host = std::find_if(reply.begin(), reply.end(),
                                   [](const std::string& line) { return line.find("Host Name") != std::string::npos; });
    if (host == reply.end()) return;
    std::vector<std::string> lines(host, reply.end());
    if (lines.size() <= 9) return;

    // Takes the text after the first ": " up to the next space. For example, "Host Name: cam1 x"
    // gives "cam1". A line with no ": " gives an empty string.
    const auto value = [&lines](std::size_t i) {
        const std::string& line = lines[i];
        const auto colon = line.find(": ");
        if (colon == std::string::npos) return std::string();
        const std::string rest = line.substr(colon + 2);
        return rest.substr(0, rest.find(' '));
    };
    m_model.Control("lblHostname").text = value(0);
    m_model.Control("lblMACAddress").text = value(6);
    // The address fields are left alone while the user is editing them.
    if (!m_addressEditingInProgress) {
        m_model.Control("txtIP4Address").text = value(1);
        m_model.Control("txtIP4Mask").text = value(2);
        m_model.Control("txtGateway").text = value(3);
        m_model.Control("txtDNS1").text = value(4);
        m_model.Control("txtDNS2").text = value(5);
    }
    const bool dhcpOn = lines[7].find("DHCP is ON") != std::string::npos;
    if (lines[7].find("IP address is ON") != std::string::npos) lines.erase(lines.begin() + 7);
    dhcp.text = dhcpOn ? "DHCP On" : "DHCP Off";
    // If the removal leaves only nine lines, the link and readiness labels keep their previous
    // text.
    if (lines.size() > 9) {
        const bool down = lines[8].find("is DOWN") != std::string::npos;
        link.text = down ? "Link Down" : "Link Up";
        link.color = down ? "red" : "green";
        const bool notReady = lines[9].find("Not Ready") != std::string::npos;
        ready.text = notReady ? "Not Ready" : "Ready";
        ready.color = notReady ? "red" : "green";
    }
    Changed();
}

}  // namespace vlx
