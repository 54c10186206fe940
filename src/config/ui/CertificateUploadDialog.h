// The certificate and key upload window: Qt widgets bound to
// CertificateWindowModel; the logic is UploadController's.
#pragma once

#include <QDialog>

#include "config/UploadController.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vlx {

class CertificateUploadDialog : public QDialog {
    Q_OBJECT
public:
    CertificateUploadDialog(QWidget* parent, CertificateWindowModel& model, UploadController& controller);
    ~CertificateUploadDialog() override;

    // Reads the device and runs the window modally.
    int Run();
    void reject() override;

    QAbstractButton* KindButton(int kind) const { return m_kinds[kind]; }
    QAbstractButton* StoredBox(int kind) const { return m_stored[kind]; }
    QLabel* MemoryLabel() const { return m_memory; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();

    CertificateWindowModel& m_model;
    UploadController& m_controller;
    QAbstractButton* m_kinds[4] = {};
    QAbstractButton* m_stored[4] = {};
    QLineEdit* m_file = nullptr;
    QLabel* m_memory = nullptr;
    QProgressBar* m_busy = nullptr;  // shown while the device is asked
    QPushButton* m_upload = nullptr;
    QPushButton* m_erase = nullptr;
};

}  // namespace vlx
