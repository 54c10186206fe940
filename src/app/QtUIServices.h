// The user-interface services of the core, carried out with Qt on the
// application's main thread.
#pragma once

#include "util/UIServices.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>

class QTimer;
class QWidget;

namespace vlx::app {

class QtUIServices : public QObject, public UIServices {
    Q_OBJECT
public:
    QtUIServices();
    ~QtUIServices() override;

    bool IsMainThread() const override;
    void PostToMain(std::function<void()> work) override;
    void RunOnMainAndWait(std::function<void()> work) override;
    TimerId StartRepeatingTimer(double intervalSeconds, std::function<void()> callback) override;
    void StopTimer(TimerId id) override;
    int RunModalAlert(const AlertRequest& request) override;
    bool OpenURL(const std::string& url) override;
    LoginAnswer RunLoginWindow(const LoginRequest& request) override;
    std::optional<std::string> ChooseFileToOpen(const FileChooserRequest& request) override;
    std::optional<std::string> ChooseFileToSave(const FileSaveRequest& request) override;

    // The window alerts and dialogs are centred over (the main window).
    void SetParentWindow(QWidget* window) { m_parentWindow = window; }
    QWidget* ParentWindow() const { return m_parentWindow; }

    // The open chooser's filters: "Firmware images (*.vlx *.ebin *.bin)",
    // then one for each narrower kind; none when every file may be chosen.
    static QStringList FileFilters(const FileChooserRequest& request);
    // Where a chooser opens: the folder asked for, else (none, or gone) the
    // home folder.
    static QString StartFolder(const std::string& directory);
    // What the save chooser starts with: the folder asked for and the
    // proposed name's last component, when that is a plain file name (no
    // control characters, no backslash, not "." or ".."); else the folder.
    static QString SaveStartPath(const FileSaveRequest& request);

private:
    std::map<TimerId, QTimer*> m_timers;
    TimerId m_nextTimer = 1;
    QWidget* m_parentWindow = nullptr;
};

}  // namespace vlx::app
