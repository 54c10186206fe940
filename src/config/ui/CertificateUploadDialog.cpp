/*
 * Builds the modal certificate upload window from CertificateWindowModel and sends every button to
 * UploadController, so the widgets only mirror the model. The constructor lays out four kind radio
 * buttons beside four display-only check boxes, then the read-only file line, the memory label
 * with its busy bar, and the Erase, Cancel and Upload buttons. It hooks model.changed to Refresh,
 * so each write the controller makes redraws the window. Run has the controller read the device
 * and then enters the modal loop, which the controller ends through the finished callback; Escape
 * and the close box also go through the controller.
 */
#include "config/ui/CertificateUploadDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "comms/ui/DialogHelpers.h"

namespace vlx {

CertificateUploadDialog::CertificateUploadDialog(QWidget* parent, CertificateWindowModel& model,
                                                 UploadController& controller)
    : QDialog(parent), m_model(model), m_controller(controller) {
    setWindowTitle(QString::fromStdString(model.title));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* columns = new QHBoxLayout;
    auto* kinds = new QGroupBox(tr("File to upload"));
    auto* kindLayout = new QVBoxLayout(kinds);
    auto* stored = new QGroupBox(tr("In the device"));
    auto* storedLayout = new QVBoxLayout(stored);
    // The lambdas below copy this array of pointers, so they write straight into the model, which
    // therefore has to outlive the dialog.
    ControlState* radios[] = {&model.radioServerCert, &model.radioServerKey, &model.radioClientCert,
                              &model.radioClientKey};
    ControlState* checks[] = {&model.checkServerCert, &model.checkServerKey, &model.checkClientCert,
                              &model.checkClientKey};
    for (int kind = 0; kind < 4; ++kind) {
        auto* radio = new QRadioButton(QString::fromStdString(radios[kind]->text));
        // toggled fires for the button turned on and for the one turned off, and the radios share
        // one group box, so the four model flags follow Qt's exclusive choice with at most one on.
        connect(radio, &QRadioButton::toggled, this, [radios, kind](bool on) { radios[kind]->on = on; });
        kindLayout->addWidget(radio);
        m_kinds[kind] = radio;
        auto* check = new QCheckBox(QString::fromStdString(checks[kind]->text));
        // Display only: a click shows the device's state again.
        connect(check, &QCheckBox::clicked, this, [this] { Refresh(); });
        storedLayout->addWidget(check);
        m_stored[kind] = check;
    }
    columns->addWidget(kinds);
    columns->addWidget(stored);
    layout->addLayout(columns);

    auto* file = new QHBoxLayout;
    m_file = new QLineEdit;
    m_file->setReadOnly(true);
    m_file->setPlaceholderText(tr("Choose a .der or .pem file"));
    auto* browse = new QPushButton(tr("Browse..."));
    connect(browse, &QPushButton::clicked, this, [this] { m_controller.Browse(); });
    file->addWidget(m_file, 1);
    file->addWidget(browse);
    layout->addLayout(file);
    auto* status = new QHBoxLayout;
    m_memory = new QLabel;
    status->addWidget(m_memory, 1);
    // While the device is asked: a moving bar, in a room kept when hidden.
    m_busy = MakeBusyBar();
    m_busy->setToolTip(tr("Waiting for the device."));
    // Hidden at first; Refresh shows it whenever model.busy is set.
    m_busy->setVisible(false);
    status->addWidget(m_busy);
    layout->addLayout(status);

    auto* buttons = new QHBoxLayout;
    m_erase = new QPushButton(QString::fromStdString(model.eraseMemory.text));
    connect(m_erase, &QPushButton::clicked, this, [this] { m_controller.EraseMemory(); });
    buttons->addWidget(m_erase);
    buttons->addStretch();
    auto* cancel = new QPushButton(QString::fromStdString(model.cancel.text));
    connect(cancel, &QPushButton::clicked, this, [this] { m_controller.Cancel(); });
    buttons->addWidget(cancel);
    m_upload = new QPushButton(QString::fromStdString(model.upload.text));
    m_upload->setDefault(true);  // answers the Return key
    connect(m_upload, &QPushButton::clicked, this, [this] { m_controller.Upload(); });
    buttons->addWidget(m_upload);
    layout->addLayout(buttons);

    // Each model change redraws the window at once.
    m_model.changed = [this] { Refresh(); };
    Refresh();
}

// Unhooked so that a controller write after the dialog is gone no longer calls Refresh on a
// destroyed object.
CertificateUploadDialog::~CertificateUploadDialog() { m_model.changed = nullptr; }

int CertificateUploadDialog::Run() {
    // Open comes before exec: the controller's replies arrive through the main loop, so they are
    // handled once exec is running, and finished(code) then ends exec through done with that code.
    m_controller.Open([this](int code) { done(code); });
    CenterDialogOverClient(this, parentWidget());
    return exec();
}

// Escape is routed to the controller instead of closing the dialog directly, so the window ends
// only through the controller's finished callback.
void CertificateUploadDialog::reject() { m_controller.Cancel(); }

void CertificateUploadDialog::closeEvent(QCloseEvent* event) {
    // With a query or erase on its way the window stays until it is answered.
    m_controller.WindowWillClose();
    // The controller hears of the close first, so it knows of it even when the event is ignored
    // here and the window stays open while the device is still being asked.
    if (m_controller.Busy())
        event->ignore();
    else
        event->accept();
}

// Pushes the model into the widgets in one direction only; the radio buttons are not set here,
// because their own toggles keep the model current.
void CertificateUploadDialog::Refresh() {
    const ControlState* checks[] = {&m_model.checkServerCert, &m_model.checkServerKey, &m_model.checkClientCert,
                                    &m_model.checkClientKey};
    // The check boxes are reset from the model each time, which undoes a user's click on them.
    for (int kind = 0; kind < 4; ++kind) m_stored[kind]->setChecked(checks[kind]->on);
    m_file->setText(QString::fromStdString(m_model.fileText.text));
    m_memory->setText(QString::fromStdString(m_model.memoryText.text));
    m_upload->setEnabled(m_model.upload.enabled);
    m_erase->setEnabled(m_model.eraseMemory.enabled);
    m_busy->setVisible(m_model.busy);
}

}  // namespace vlx
