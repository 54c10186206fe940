// The network console's login: "Login:" without a line end, then the user
// name line and the password line; "Access denied" and a new "Login:" after
// a wrong pair, "Logged in successfully" after the right one. After too many
// failures the console gives up and the connection is closed. With echo on,
// every byte of the user name and password lines goes back as it comes, as a
// terminal with echo on sends it.
#pragma once

#include "ConsoleLineReader.h"

#include <functional>
#include <string>
#include <string_view>

namespace vlxsim {

class Login {
public:
    enum class State { AwaitingUser, AwaitingPassword, Accepted, Refused };
    using Sender = std::function<void(std::string_view)>;

    Login(std::string user, std::string password, int maxFailures, Sender send, bool echo = false);

    void Begin();
    // Takes bytes up to the end of the login; returns how many were used.
    size_t Take(std::string_view bytes);
    State GetState() const { return m_state; }

private:
    void HandleLine(const std::string& line);

    std::string m_user;
    std::string m_password;
    int m_maxFailures;
    Sender m_send;
    bool m_echo;
    ConsoleLineReader m_reader;
    State m_state = State::AwaitingUser;
    std::string m_givenUser;
    int m_failures = 0;
};

}  // namespace vlxsim
