#include "comms/SerialComms.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vlx {

SerialComms::SerialComms(std::atomic<bool>& deviceConnected) : m_deviceConnected(deviceConnected) {
    m_serialPort.readLineFiltersControlChars = true;
    m_deviceConnected = false;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SerialComms::~SerialComms() {
    ShutDown();
    clearResponses();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

std::chrono::milliseconds SerialComms::IdleInterval() const {
    return std::chrono::milliseconds(m_deviceConnected ? 10 : 250);
}

std::uint64_t SerialComms::DefaultLineTimeout() const {
    return m_serialPort.isNetworkConnection ? kNetworkLineTimeoutMs : kSerialLineTimeoutMs;
}

std::uint64_t SerialComms::WithNetworkExtra(std::uint64_t timeoutMs) const {
    // A time-out of 0 means "do not wait", on every kind of link.
    if (timeoutMs == 0) return 0;
    return m_serialPort.isNetworkConnection ? timeoutMs + kNetworkExtraMs : timeoutMs;
}

bool SerialComms::LinkUsable() const {
    return m_serialPort.fileDescriptor != kNoLink && !m_serialPortHasDisappeared;
}

void SerialComms::WakeReader() {
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void SerialComms::WaitForWake(std::chrono::milliseconds timeout) {
    pollfd wake{m_wakeFd, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(timeout.count())) > 0) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }
}

void SerialComms::NotifyReceiver() {
    {
        std::lock_guard<std::mutex> lock(m_receiverWakeLock);
        ++m_receiverWakeCount;
    }
    m_receiverWake.notify_all();
}

void SerialComms::SignalState() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
    }
    m_stateChanged.notify_all();
}



void SerialComms::SetLoggingParms(DebugLogHandle logFile, bool enabled) {
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_logFile = std::move(logFile);
    }
    m_programmaticEnableOfDebugLog = enabled;
}

void SerialComms::Log(std::string_view message, int level) {
    if (!m_programmaticEnableOfDebugLog) return;
    DebugLogHandle file;
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        file = m_logFile;
    }
    LogDebugLine(message, level, file, true);
}

}  // namespace vlx
