// The pseudo-terminal link. The simulator keeps both sides open: the host
// opens the terminal side by its path (any number of times) and the
// simulator talks through the master side. The speed the host sets on its
// side is read back from the master (the pair shares one termios).
#pragma once

#include "Link.h"

#include <memory>
#include <string>
#include <termios.h>

namespace vlxsim {

// The termios speed constant for a bit rate; 0 when there is none.
speed_t SpeedConstant(int baud);

class PtyLink : public Link {
public:
    // Opens a pseudo-terminal in raw mode at baud; with linkPath, also makes
    // a symbolic link there (replacing an older symbolic link). Null and an
    // error text on failure.
    static std::unique_ptr<PtyLink> Create(int baud, const std::string& linkPath, std::string& error);
    ~PtyLink() override;

    int Fd() const override { return m_master; }
    long Read(char* buffer, size_t size) override;
    long Write(const char* data, size_t size) override;
    bool SpeedMatches() const override;
    void SetSpeed(int baud) override;
    bool IsNetwork() const override { return false; }
    std::string Description() const override { return m_path; }
    const std::string& Path() const { return m_path; }

private:
    PtyLink() = default;

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::string m_linkPath;
    speed_t m_speed = 0;
};

}  // namespace vlxsim
