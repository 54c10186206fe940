// Byte <-> readable text conversions used by the transcript and by scenario
// files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vlxsim {

// Printable ASCII stays as it is; "\" becomes "\\"; CR, LF, TAB become
// "\r", "\n", "\t"; every other byte becomes "\xHH" (two lower-case digits).
std::string EscapeBytes(std::string_view bytes);

// The inverse of EscapeBytes: "\r", "\n", "\t", "\\", "\xHH" and "\e" (ESC).
// Empty optional when an escape is malformed.
std::optional<std::string> UnescapeText(std::string_view text);

}  // namespace vlxsim
