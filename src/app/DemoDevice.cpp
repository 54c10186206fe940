#include "app/DemoDevice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vlx::app {

DemoDevice::DemoDevice() = default;

DemoDevice::~DemoDevice() {
    if (!m_process) return;
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) m_process->kill();
    m_process->waitForFinished(1000);
    delete m_process;
}

std::string DemoDevice::SimulatorPath() {
    const QString beside = QCoreApplication::applicationDirPath() + "/vlx-sim";
    if (QFileInfo(beside).isExecutable()) return beside.toStdString();
#ifdef VLX_BUILD_SIM_PATH
    if (QFileInfo(VLX_BUILD_SIM_PATH).isExecutable()) return VLX_BUILD_SIM_PATH;
#endif
    return {};
}

bool DemoDevice::Start(std::string* error) {
    const std::string program = SimulatorPath();
    if (program.empty()) {
        if (error) *error = "The demonstration device (vlx-sim) was not found next to this program.";
        return false;
    }
    m_process = new QProcess;
    m_process->setProgram(QString::fromStdString(program));
    // A few diagnostics reports in the unit's memory, for the diagnostics window.
    // A firmware update resets its settings, so that the backup around it
    // has something to show.
    m_process->setArguments(
        {"--pty", "--lens", "24-70", "--diag-reports", "6", "--diag-memory", "4096", "--update-resets-settings"});
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator ends with this program whatever happens to it: the
    // kernel sends it SIGTERM when its parent dies (checked once more after
    // asking, as the parent may already be gone). Its own process group keeps
    // a Ctrl-C in the terminal away from it; the application stops it in
    // order. Only async-signal-safe calls between fork and exec.
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    });
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        if (error) *error = "The demonstration device could not be started: " + m_process->errorString().toStdString();
        return false;
    }
    // The simulator names its terminal on its first line: "READY pty PATH".
    QByteArray line;
    while (!line.contains('\n') && m_process->waitForReadyRead(5000)) line += m_process->readAllStandardOutput();
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() != 3 || words[0] != "READY" || words[1] != "pty") {
        if (error) *error = "The demonstration device did not start.";
        return false;
    }
    m_path = words[2].toStdString();
    return true;
}

}  // namespace vlx::app
