// What a name the user gave for a controller is: a network address or a
// serial device, and what to tell the user when a serial device cannot be
// opened. Used by the search and the connection dialog.
#pragma once

#include <string>

namespace vlx {

// No for empty text and for "/dev/..." paths; yes otherwise.
bool LooksLikeANetworkAddress(const std::string& text);
// An existing character device (a /dev path, a by-id link, a pseudo-terminal).
bool IsCharacterDevicePath(const std::string& text);
// "Error #%d %s", with how to fix a refused permission or a busy port.
std::string SerialOpenErrorText(const std::string& path, int error);

}  // namespace vlx
