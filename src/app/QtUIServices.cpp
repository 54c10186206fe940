/*
 * Carries out the core's user-interface calls with Qt, each on the main thread. Work from other
 * threads is queued to the application object, and timers are created, kept by id in m_timers and
 * stopped through a blocking hop to the main thread. Alerts, the login window and the file
 * choosers run modally over m_parentWindow. The chooser helpers turn a request into filters, a
 * start folder or a start path before the Qt dialog opens.
 */
#include "app/QtUIServices.h"

#include "comms/KnownControllers.h"
#include "comms/ui/DeviceLoginWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace vlx::app {

QtUIServices::QtUIServices() = default;

QtUIServices::~QtUIServices() {
    // Timers still in the map at destruction are deleted here; stopped ones were already taken out
    // of it.
    for (auto& [id, timer] : m_timers) delete timer;
}

bool QtUIServices::IsMainThread() const { return QThread::currentThread() == qApp->thread(); }

// Even when called on the main thread, the work runs later from the event loop, not inside this
// call.
void QtUIServices::PostToMain(std::function<void()> work) {
    // Queued events from one thread are delivered in the order posted.
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

void QtUIServices::RunOnMainAndWait(std::function<void()> work) {
    // A blocking queued call made from the main thread would wait on itself forever, so work
    // already on the main thread runs directly.
    if (IsMainThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::BlockingQueuedConnection);
}

TimerId QtUIServices::StartRepeatingTimer(double intervalSeconds, std::function<void()> callback) {
    TimerId id = 0;
    // Capturing by reference works here because the wait keeps id and callback alive until the
    // lambda has run.
    RunOnMainAndWait([&] {
        // Ids start at 1 and only grow, so a stopped timer's id is not handed out again.
        id = m_nextTimer++;
        auto* timer = new QTimer;
        timer->setTimerType(Qt::PreciseTimer);
        // Seconds become whole milliseconds, rounded to nearest: 0.25 gives 250.5, cut to 250;
        // 0.0004 gives 0.9, cut to 0.
        timer->setInterval(static_cast<int>(intervalSeconds * 1000 + 0.5));
        // With the timer as context object, the callback runs on the timer's (main) thread and is
        // disconnected when the timer is deleted.
        QObject::connect(timer, &QTimer::timeout, timer, std::move(callback));
        m_timers[id] = timer;
        timer->start();
    });
    return id;
}

void QtUIServices::StopTimer(TimerId id) {
    RunOnMainAndWait([&] {
        const auto found = m_timers.find(id);
        // An unknown or already stopped id does nothing.
        if (found == m_timers.end()) return;
        found->second->stop();
        // deleteLater rather than delete lets a callback stop its own timer while that timer is
        // still delivering its timeout.
        found->second->deleteLater();
        m_timers.erase(found);
    });
}

int QtUIServices::RunModalAlert(const AlertRequest& request) {
    QMessageBox box(m_parentWindow);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromStdString(request.title));
    box.setText(QString::fromStdString(request.title));
    box.setInformativeText(QString::fromStdString(request.text));
    std::vector<QPushButton*> buttons;
    // Buttons past the third are dropped.
    for (size_t i = 0; i < request.buttons.size() && i < 3; ++i) {
        // The first button is the default; Escape picks the last.
        auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box.addButton(QString::fromStdString(request.buttons[i]), role));
    }
    // With no buttons asked for, a lone OK button is shown and counts as the first.
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.back());
    // Whether to trust a controller's certificate: its first button refuses,
    // and so do Escape and the close box.
    if (request.title == kUnknownControllerTitle) box.setEscapeButton(buttons.front());
    box.exec();
    // The result is kAlertFirstButton plus the clicked button's index: the second of two gives
    // kAlertFirstButton + 1.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return kAlertFirstButton + static_cast<int>(i);
    // When none of the listed buttons was clicked, the answer is the last button's.
    return kAlertFirstButton + static_cast<int>(buttons.size()) - 1;
}

bool QtUIServices::OpenURL(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

LoginAnswer QtUIServices::RunLoginWindow(const LoginRequest& request) {
    return DeviceLoginWindow::Ask(m_parentWindow, request);
}

QStringList QtUIServices::FileFilters(const FileChooserRequest& request) {
    const auto filter = [](const std::string& name, const std::vector<std::string>& extensions) {
        QStringList patterns;
        for (const std::string& extension : extensions) patterns << "*." + QString::fromStdString(extension);
        return QString("%1 (%2)").arg(QString::fromStdString(name), patterns.join(' '));
    };
    // No extensions means no filter at all; the narrower kinds are then ignored too.
    if (request.extensions.empty()) return {};
    // A request without a description is titled "Files": extensions {"bin"} give "Files (*.bin)".
    QStringList filters{filter(request.description.empty() ? "Files" : request.description, request.extensions)};
    for (const auto& [name, extensions] : request.kinds) filters << filter(name, extensions);
    return filters;
}

QString QtUIServices::StartFolder(const std::string& directory) {
    const QString folder = QString::fromStdString(directory);
    // A folder that is gone (or none yet): the home folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QDir::homePath();
    return folder;
}

std::optional<std::string> QtUIServices::ChooseFileToOpen(const FileChooserRequest& request) {
    const QString path = QFileDialog::getOpenFileName(m_parentWindow, QString::fromStdString(request.title),
                                                      StartFolder(request.directory), FileFilters(request).join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

QString QtUIServices::SaveStartPath(const FileSaveRequest& request) {
    const QString folder = QString::fromStdString(request.directory);
    // A name with a folder in it would start the chooser somewhere else:
    // only its last component is offered.
    QString name = QString::fromStdString(request.proposedName);
    // lastIndexOf gives -1 when there is no slash, so the whole name is kept; "logs/run.txt" keeps
    // "run.txt" and "logs/" keeps nothing.
    name = name.mid(name.lastIndexOf('/') + 1);
    bool plain = !name.isEmpty() && name != "." && name != "..";
    for (const QChar c : name)
        if (c == '\\' || c.category() == QChar::Other_Control) plain = false;
    if (!plain) return folder;
    // Folder "/data" and name "run.txt" give "/data/run.txt"; with no folder the bare name is
    // offered.
    return folder.isEmpty() ? name : folder + "/" + name;
}

std::optional<std::string> QtUIServices::ChooseFileToSave(const FileSaveRequest& request) {
    const QString start = SaveStartPath(request);
    const QString path = QFileDialog::getSaveFileName(m_parentWindow, QString::fromStdString(request.title), start);
    // An empty path means the chooser was cancelled.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace vlx::app
