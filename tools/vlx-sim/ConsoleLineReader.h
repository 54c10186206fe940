// Splits the bytes of a console into command lines.
//
// A line ends at CR or LF; a run of them counts as one end, so the leading
// CRs with which the host starts many commands ("\r\rlv 1") and CR LF pairs
// never produce empty commands. Several commands can share one write
// ("\rsp0\rvs"). A line that grows beyond the limit is thrown away up to its
// end, like the device's fixed input buffer would.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vlxsim {

class ConsoleLineReader {
public:
    static constexpr size_t kMaxLine = 256;

    // Takes bytes until a line is complete. Returns the line (without its
    // end) and how many bytes of the input were used; the caller passes the
    // rest again (the first line may switch the console to binary input).
    struct Result {
        std::optional<std::string> line;
        size_t used = 0;
    };
    Result Take(std::string_view bytes);

    // Drops a partial line.
    void Reset();
    const std::string& Partial() const { return m_partial; }

private:
    std::string m_partial;
    bool m_overflow = false;
};

}  // namespace vlxsim
