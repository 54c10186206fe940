// The Tovaro: a second device that can sit behind one of the unit's ports and
// is reached through the unit's routing ("rt%u" ... "routeesc,0"). It has an
// application ("s:TCv1.4") and a bootloader ("s:TBv2.0") that takes a new
// application by XMODEM after "xe" with its serial number's second part.
#pragma once

#include "Options.h"

#include <string>

namespace vlxsim {

class Tovaro {
public:
    static constexpr size_t kImagePackets = 961;  // 123008 bytes

    explicit Tovaro(TovaroState state) : m_inBootloader(state == TovaroState::Bootloader) {}

    struct Answer {
        std::string reply;  // reply line, empty for none
        bool startUpload = false;
    };
    Answer Command(const std::string& name, const std::string& arguments);

    bool InBootloader() const { return m_inBootloader; }
    void ApplicationUploaded() { m_hasApplication = true; }

private:
    bool m_inBootloader;
    bool m_hasApplication = true;
    bool m_spontaneous = true;
};

}  // namespace vlxsim
