// Which of the controller's lines a console shows. In terminal mode every
// line keeps one CR and an empty line arrives as a lone CR. Left out are:
// the controller's echo of the last command sent, its own prompt ">", and
// the empty line that the LF of a CR LF line end makes.
#pragma once

#include <string>

namespace vlx {

class EchoFilter {
public:
    // The command just sent (without its CR); its echo is the next line
    // equal to it.
    void CommandSent(std::string command) { m_lastCommandSent = std::move(command); }
    // True when line is to be shown.
    bool Shows(const std::string& line);
    const std::string& LastCommandSent() const { return m_lastCommandSent; }

private:
    std::string m_lastCommandSent;
    // The last line was text ending in CR: a lone CR now is the LF after it.
    bool m_afterTextLine = false;
};

}  // namespace vlx
