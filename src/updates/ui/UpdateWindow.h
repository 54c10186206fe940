// The update window: Qt widgets bound to UpdateWindowModel. The buttons call
// the UpdateController; after each change of the model the widgets are
// refreshed from it. No update logic lives here.
#pragma once

#include "updates/UpdateController.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vlx::updates {

class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    UpdateWindow(QWidget* mainWindow, UpdateWindowModel& model, UpdateController& controller);
    ~UpdateWindow() override;

    // Shows the window centred over the main window and starts the check.
    void Present();
    // The widget of a control of the model, by its name ("status", "ok", ...).
    QWidget* Widget(const std::string& name) const;

    // The release notes button (the caller owns that window).
    std::function<void()> releaseNotesRequested;
    // Writes a downloaded library image into the controller (Update Device).
    std::function<void(std::vector<std::uint8_t>)> startDeviceUpdate;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();
    QLabel* Line(const char* name, bool status);
    // A line under a status: why its check failed (hidden while nothing did).
    QLabel* Reason(const char* name);
    QPushButton* Button(const char* name, const QString& title);

    UpdateWindowModel& m_model;
    UpdateController& m_controller;
    QWidget* m_mainWindow;
    std::map<std::string, QWidget*> m_widgets;
    QProgressBar* m_busy = nullptr;
    bool m_refreshPending = false;
};

}  // namespace vlx::updates
