/*
 * Turns a 32-bit IPv4 value into dotted text and back, with the text's first field always in the
 * lowest byte; parsing reads the fields left to right and shifts each one eight bits higher than
 * the last.
 */
#include "util/NetText.h"

#include "util/TextHelpers.h"

namespace vlx {

std::string FormatIPv4Address(uint32_t value) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        if (shift > 0) text += '.';
        text += std::to_string((value >> shift) & 0xFF);
    }
    return text;
}

uint32_t ParseIPv4Address(std::string_view text) {
    uint32_t value = 0;
    size_t start = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        if (start > text.size()) return 0;  // fewer than four fields
        const size_t dot = text.find('.', start);
        const std::string_view field =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        value |= (static_cast<uint32_t>(IntegerValueOf(field)) & 0xFF) << shift;
        // After the last field, start jumps past the end, so a further pass returns 0: "1.2" gives
        // 0.
        start = dot == std::string_view::npos ? text.size() + 1 : dot + 1;
    }
    return value;
}

}  // namespace vlx
