// The unit's diagnostics memory: the reports it kept about its own faults,
// how full the memory is ("dtype"), the download of everything stored in the
// report format ("diag") and the erase ("ediag"). The unit's lens report
// ("report") goes out in the same format.
#pragma once

#include <cstddef>
#include <string>

namespace vlxsim {

class DiagnosticsMemory {
public:
    // reports: how many generated reports are stored at start (they are cut
    // off where the memory is full); contents, when not empty, is stored
    // instead of them, as it is.
    DiagnosticsMemory(std::size_t total, int reports, const std::string& contents);

    // "r:COUNT m:FREE,TOTAL".
    std::string UsageLine() const;
    const std::string& Contents() const { return m_contents; }
    bool Empty() const { return m_contents.empty(); }
    void Erase();

    // "report:" + the length (8 hexadecimal digits) + the bytes as
    // hexadecimal pairs + their CRC-32 (8 hexadecimal digits).
    static std::string ReportText(const std::string& bytes);
    // One made-up report of the unit's fault log, numbered from 1.
    static std::string SampleReport(int number);

private:
    std::size_t m_total;
    int m_count = 0;
    std::string m_contents;
};

}  // namespace vlxsim
