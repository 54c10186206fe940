/*
 * Answers the simulated Tovaro's console commands, each mapped to a reply line and, for some, a
 * change of mode. The mode flag decides between application and bootloader answers; "ex" enters
 * the bootloader, "bl" leaves it when an application is present, and "xe" with the serial's tail
 * asks the caller to start an upload.
 */
#include "Tovaro.h"

namespace vlxsim {

namespace {

const char* const kSerial = "TV1-00417";
const char* const kSerialTail = "00417";
const char* const kVersion = "1.4";

}  // namespace

Tovaro::Answer Tovaro::Command(const std::string& name, const std::string& arguments) {
    // The version reply depends on the mode, so a host can tell the bootloader from the
    // application.
    if (name == "vs") return {m_inBootloader ? "s:TBv2.0" : std::string("s:TCv") + kVersion};
    if (name == "lv") {
        // The bootloader cannot name an application it is not running.
        return {m_inBootloader ? "ERR5" : std::string("Tovaro Focus Library v") + kVersion};
    }
    if (name == "sn") return {kSerial};
    if (name == "rm") return {"OK"};
    if (name == "sp") {
        if (arguments != "0" && arguments != "1") return {"ERR1"};
        m_spontaneous = arguments == "1";
        return {"OK"};
    }
    // Entering the bootloader sends no reply line.
    if (name == "ex") {
        m_inBootloader = true;
        return {};
    }
    // "bl" answers "?" outside the bootloader and refuses to leave it while no application is
    // present.
    if (name == "bl") {
        if (!m_inBootloader) return {"?"};
        if (!m_hasApplication) return {"No library found"};
        m_inBootloader = false;
        return {};
    }
    if (name == "xe") {
        if (!m_inBootloader) return {"ERR8"};
        // Only the serial's tail is accepted; on a match startUpload is set, so the caller begins
        // receiving the image.
        if (arguments != kSerialTail) return {"ERR7"};
        return {"OK", true};
    }
    return {"?"};
}

}  // namespace vlxsim
