/*
 * Holds off sleep for the object's lifetime. It first asks the session bus's screen saver for an
 * inhibit cookie. Failing that, it asks logind on the system bus for an idle "block" lock held as
 * a file descriptor. How() reports which of the two worked.
 */
#include "app/SleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vlx::app {

namespace {
constexpr const char* kApplication = "VLX Device Interface";
}  // namespace

SleepInhibitor::SleepInhibitor(const std::string& reason) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Each step runs only if the one before succeeded; any failure falls through to the system
    // attempt.
    if (sd_bus_open_user(&m_bus) >= 0 &&
        sd_bus_call_method(m_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", kApplication,
                           reason.c_str()) >= 0 &&
        sd_bus_message_read(reply, "u", &m_cookie) >= 0) {
        m_how = "desktop";
    } else {
        // Error, reply and bus are reset so the second attempt starts clean;
        // sd_bus_flush_close_unref returns null.
        sd_bus_error_free(&error);
        error = SD_BUS_ERROR_NULL;
        sd_bus_message_unref(reply);
        reply = nullptr;
        m_bus = sd_bus_flush_close_unref(m_bus);
        int fd = -1;
        if (sd_bus_open_system(&m_bus) >= 0 &&
            sd_bus_call_method(m_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                               kApplication, reason.c_str(), "block") >= 0 &&
            sd_bus_message_read(reply, "h", &fd) >= 0) {
            // The descriptor belongs to the reply: keep a copy of it.
            m_lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            // m_how stays empty when the duplicate cannot be made.
            if (m_lockFd >= 0) m_how = "system";
        }
        // The system lock lives in the file descriptor, so the bus is closed right away.
        m_bus = sd_bus_flush_close_unref(m_bus);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
}

SleepInhibitor::~SleepInhibitor() {
    // The screen-saver inhibit is undone with the same cookie; the system lock ends when its
    // descriptor is closed.
    if (m_bus && m_how == "desktop") {
        sd_bus_call_method(m_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, nullptr, "u", m_cookie);
    }
    sd_bus_flush_close_unref(m_bus);
    if (m_lockFd >= 0) ::close(m_lockFd);
}

}  // namespace vlx::app
