#pragma once

// Dotted IPv4 address text. The 32-bit value holds the address with the first
// field of the text in the lowest byte (network byte order in memory on a
// little-endian host).

#include <cstdint>
#include <string>
#include <string_view>

namespace vlx {

// "a.b.c.d" with a the lowest byte of value and d the highest.
std::string FormatIPv4Address(uint32_t value);

// The inverse of FormatIPv4Address. Each field is cut to 8 bits; fewer than
// four fields give 0. Fields after the fourth are ignored.
uint32_t ParseIPv4Address(std::string_view text);

}  // namespace vlx
