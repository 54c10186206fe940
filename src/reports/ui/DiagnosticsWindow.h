// The device diagnostics window: Qt widgets bound to DiagnosticsWindowModel;
// the logic is DiagnosticsController's. Modal over the main window.
#pragma once

#include <QDialog>

#include "reports/DiagnosticsController.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vlx {

class DiagnosticsWindow : public QDialog {
    Q_OBJECT
public:
    DiagnosticsWindow(QWidget* parent, DiagnosticsWindowModel& model, DiagnosticsController& controller);
    ~DiagnosticsWindow() override;

    // Reads the memory usage and runs the window modally; returns 1.
    int Run();
    // Escape and the close box: ignored while the device is being asked,
    // except that they cancel a download (as the Close button, which reads
    // "Cancel" then, does).
    void reject() override;

    QProgressBar* MemoryLevel() const { return m_level; }
    QLabel* MemoryPercent() const { return m_percent; }
    QProgressBar* DownloadProgress() const { return m_progress; }
    QLabel* DownloadLabel() const { return m_progressLabel; }
    QPushButton* EmailButton() const { return m_email; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* CloseButton() const { return m_close; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();

    DiagnosticsWindowModel& m_model;
    DiagnosticsController& m_controller;
    QProgressBar* m_level = nullptr;
    QLabel* m_percent = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_working = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_email = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace vlx
