// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl-C in the
// terminal) end the application as a normal quit does. The signal handler
// only writes the signal's number into a pipe; a socket notifier reads it on
// the main thread, which then runs the ordinary shutdown.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace vlx::app {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for the process; one instance at a time. A
    // second signal that arrives before the quit has finished ends the
    // process at once, as the signal would without a handler.
    QuitSignals();
    // Gives the three signals their default handling back.
    ~QuitSignals() override;

    bool Installed() const { return m_notifier != nullptr; }

signals:
    // On the main thread, once for each signal received.
    void quitRequested(int signalNumber);

private:
    void ReadPipe();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace vlx::app
