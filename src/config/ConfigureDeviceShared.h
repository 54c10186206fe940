// What the files of the configure-device window's logic share: the reply
// time-out of its commands and a few small helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/DeviceQueries.h"

namespace vlx::configure {

inline constexpr std::uint64_t kCommandTimeoutMs = 2000;

inline std::string LoginSlotTitle(int slot, int status) {
    char text[96];
    const char* what = status == kSlotEmpty          ? "empty"
                       : status == kSlotProgrammed   ? "slot currently programmed"
                       : status == kSlotFactoryUser  ? "slot currently programmed with default user"
                                                     : "unknown status";
    std::snprintf(text, sizeof text, "(%d) Program here - %s", slot, what);
    return text;
}

inline std::string LoginSlotToolTip(int status) {
    switch (status) {
    case kSlotEmpty: return "Select to create the new user in this login slot, which is currently empty.";
    case kSlotProgrammed:
        return "Select to create the new user in this login slot; this slot is currently programmed with a user, by "
               "overwriting you will eliminate that user/password combination from being used to login.";
    case kSlotFactoryUser:
        return "Select to create the new user in this login slot; this slot is currently programmed with the factory "
               "default user, by overwriting you will eliminate that user/password combination from being used to "
               "login.";
    default:
        return "Select to create the new user in this login slot; the current status of this slot is unknown, it "
               "may already contain a user/password.";
    }
}

inline std::string Decimal(std::int64_t value) { return std::to_string(value); }

inline bool AnyLineContains(const std::optional<std::vector<std::string>>& lines, const char* text) {
    return lines && std::any_of(lines->begin(), lines->end(),
                                [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace vlx::configure
