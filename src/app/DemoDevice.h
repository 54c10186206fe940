// The demonstration device: the simulator program on a pseudo-terminal,
// started with the application and stopped with it (also when the
// application is killed).
#pragma once

#include <QObject>

#include <string>

class QProcess;

namespace vlx::app {

class DemoDevice : public QObject {
    Q_OBJECT
public:
    DemoDevice();
    ~DemoDevice() override;

    // Starts the simulator and waits (up to 5 s) for its terminal; false with
    // the reason in error when it cannot.
    bool Start(std::string* error);
    const std::string& PtyPath() const { return m_path; }
    // The simulator program: next to this program, else the build tree's.
    static std::string SimulatorPath();

private:
    QProcess* m_process = nullptr;
    std::string m_path;
};

}  // namespace vlx::app
