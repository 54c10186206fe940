/*
 * Runs the network console's login as a small state machine fed with raw bytes. Take passes bytes
 * to the line reader until a state ends the login, and each completed line goes to HandleLine.
 */
#include "Login.h"

namespace vlxsim {

Login::Login(std::string user, std::string password, int maxFailures, Sender send, bool echo)
    : m_user(std::move(user)),
      m_password(std::move(password)),
      m_maxFailures(maxFailures),
      m_send(std::move(send)),
      m_echo(echo) {}

void Login::Begin() {
    m_state = State::AwaitingUser;
    m_send("Login:");
}

size_t Login::Take(std::string_view bytes) {
    size_t used = 0;
    // Stops at Accepted or Refused, so the caller gets back the count and can treat the remaining
    // bytes as console input.
    while (used < bytes.size() && (m_state == State::AwaitingUser || m_state == State::AwaitingPassword)) {
        const auto taken = m_reader.Take(bytes.substr(used));
        // Echoes exactly the bytes the reader used, line ends included.
        if (m_echo) m_send(bytes.substr(used, taken.used));
        used += taken.used;
        if (taken.line) HandleLine(*taken.line);
    }
    return used;
}

void Login::HandleLine(const std::string& line) {
    if (m_state == State::AwaitingUser) {
        m_givenUser = line;
        m_state = State::AwaitingPassword;
        return;
    }
    // The user name is only judged together with the password, so a wrong name still gets asked
    // for a password.
    if (m_givenUser == m_user && line == m_password) {
        m_state = State::Accepted;
        m_send("Logged in successfully\r\n");
        return;
    }
    ++m_failures;
    m_send("Access denied\r\n");
    if (m_failures >= m_maxFailures) {
        m_state = State::Refused;
        return;
    }
    // Sends "Login:" again and waits for a new user name; the failure count carries on.
    Begin();
}

}  // namespace vlxsim
