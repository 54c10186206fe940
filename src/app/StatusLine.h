// The main window's status line: status updates from the session and the
// search, with a spinning character while work goes on (a status text that
// ends in "-").
#pragma once

#include "device/MainWindowModel.h"
#include "util/UIServices.h"

#include <functional>
#include <optional>
#include <string>

namespace vlx::app {

class StatusLine {
public:
    // portLabel receives "On Port" or "Host/Address".
    StatusLine(MainWindowModel& model, std::function<void(const std::string&)> portLabel);
    ~StatusLine();

    // The status-update callback of the session and the search (main thread).
    void doUIUpdatesFromCaller(const UIUpdatesObject& update);
    // Called for a found device (type 1 with the flag set).
    std::function<void()> onDeviceFound;

    void startAnimatingDeviceLookupString(const std::string& base);
    void stopAnimatingDeviceLookupString();
    bool Animating() const { return m_animatingTimer.has_value(); }
    int AnimationIndex() const { return m_stringAnimationIndex; }
    // One tick of the animation (the timer's work).
    void animateString();

    static constexpr double kAnimationInterval = 0.1;

private:
    MainWindowModel& m_model;
    std::function<void(const std::string&)> m_portLabel;
    std::optional<TimerId> m_animatingTimer;
    int m_stringAnimationIndex = 0;
    std::string m_base;
};

}  // namespace vlx::app
