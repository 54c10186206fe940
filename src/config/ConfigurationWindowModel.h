// The configure-device window as plain data: every fixed control by name,
// the tabs that are present, the rows of check boxes and radio buttons that
// are generated from the device's capabilities, and the application table.
// ConfigureDeviceController writes it on the main thread; the desktop
// application binds its widgets to it and writes back what the user does
// before it calls the matching operation; tests read it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/ControlState.h"

namespace vlx {

enum class ConfigTab { Lens, Consoles, Network, Accounts, Applications, Miscellaneous };

// Tags of generated buttons: a group base plus the row.
inline constexpr int kSerialGroup = 0x10;
inline constexpr int kUsbGroup = 0x20;
inline constexpr int kDefaultGroup = 0x40;
inline constexpr int kLensGroup = 0x80;
inline constexpr int kLoginGroup = 0x100;

struct GeneratedButton {
    int tag = 0;
    bool radio = false;
    ControlState state;  // title, tool tip, on, enabled
    double x = 0, y = 0, width = 0, height = 18;
};

struct ApplicationRow {
    int index = 0;
    std::string name;
    std::string version;
    bool boot = false;     // its radio button
    bool running = false;  // the check mark
};

class ConfigurationWindowModel {
public:
    ConfigurationWindowModel();

    std::string title = "Configure Device";
    std::vector<ConfigTab> tabs;  // present tabs, in order
    ConfigTab selectedTab = ConfigTab::Lens;

    std::vector<GeneratedButton> serialRows, usbRows, defaultRows, lensRows, loginSlots;
    std::vector<ApplicationRow> applications;

    // Edits are on their way to the device (the window shows it is working),
    // and OK, Cancel or the close box was pressed (the window ends once they
    // are sent; nothing more is taken).
    bool busy = false;
    bool closing = false;

    // A fixed control by name; every name the window has is registered.
    ControlState& Control(std::string_view name);
    const ControlState& Control(std::string_view name) const;
    const std::map<std::string, ControlState, std::less<>>& Controls() const { return m_controls; }

    // The generated button with this tag, or null.
    GeneratedButton* Button(int tag);
    bool HasTab(ConfigTab tab) const;
    void RemoveTab(ConfigTab tab);

    // Called after the controller changed the model (on the main thread).
    std::function<void()> changed;
    void Changed() const {
        if (changed) changed();
    }

private:
    std::map<std::string, ControlState, std::less<>> m_controls;
};

// Titles of the tabs as shown.
const char* TabTitle(ConfigTab tab);

}  // namespace vlx
