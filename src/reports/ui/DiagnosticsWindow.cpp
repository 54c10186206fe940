/*
 * A Qt dialog that shows a DiagnosticsWindowModel and hands every button press, Escape and close
 * request to a DiagnosticsController. The constructor builds the widgets from the model's texts
 * and ranges and installs Refresh as the model's changed callback, which the destructor clears
 * again. Refresh copies values, texts, visibility and enabled states into the widgets. Run opens
 * the controller with a callback that ends the modal loop, then blocks in exec until the
 * controller calls it.
 */
#include "reports/ui/DiagnosticsWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "comms/ui/DialogHelpers.h"

namespace vlx {

DiagnosticsWindow::DiagnosticsWindow(QWidget* parent, DiagnosticsWindowModel& model, DiagnosticsController& controller)
    : QDialog(parent), m_model(model), m_controller(controller) {
    setWindowTitle(QString::fromStdString(model.title));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* intro =
        new QLabel(tr("The device keeps reports of its faults in a memory of its own. Send them to "
                      "Vorlix Engineering, or save them to a file; the memory is erased afterwards."));
    intro->setWordWrap(true);
    intro->setMinimumWidth(380);
    layout->addWidget(intro);

    auto* memory = new QGridLayout;
    memory->addWidget(new QLabel(QString::fromStdString(model.memoryCaption.text)), 0, 0);
    // The level: a bar without its own text; the label beside it says the figure.
    m_level = new QProgressBar;
    m_level->setTextVisible(false);
    // Refresh sets only the value, so the level's bounds are read from the model once, here.
    m_level->setRange(static_cast<int>(model.memoryLevel.minimum), static_cast<int>(model.memoryLevel.maximum));
    memory->addWidget(m_level, 0, 1);
    m_percent = new QLabel;
    m_percent->setMinimumWidth(40);
    memory->addWidget(m_percent, 0, 2);
    memory->setColumnStretch(1, 1);
    layout->addLayout(memory);

    auto* download = new QHBoxLayout;
    m_progressLabel = new QLabel(QString::fromStdString(model.downloadLabel.text));
    download->addWidget(m_progressLabel);
    m_progress = new QProgressBar;
    download->addWidget(m_progress, 1);
    layout->addLayout(download);

    auto* buttons = new QHBoxLayout;
    // Busy while the device is being asked: a bar that runs without end.
    m_working = new QProgressBar;
    // A 0 to 0 range makes QProgressBar show a busy indicator instead of a fraction.
    m_working->setRange(0, 0);
    m_working->setMaximumWidth(60);
    m_working->setTextVisible(false);
    buttons->addWidget(m_working);
    buttons->addStretch();
    m_close = new QPushButton(QString::fromStdString(model.closeButton.text));
    connect(m_close, &QPushButton::clicked, this, [this] { m_controller.Close(); });
    buttons->addWidget(m_close);
    m_email = new QPushButton(QString::fromStdString(model.emailButton.text));
    connect(m_email, &QPushButton::clicked, this, [this] { m_controller.EmailReport(); });
    buttons->addWidget(m_email);
    m_save = new QPushButton(QString::fromStdString(model.saveButton.text));
    // As the default button, Save is what Enter presses.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { m_controller.SaveReport(); });
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    // Hidden controls keep their place, so the window does not change size.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_progress, m_progressLabel, m_working})
        KeepRoomWhenHidden(widget);

    // Installed before the first Refresh so every later model change reaches the widgets. The
    // lambda captures this, which is why the destructor clears it.
    m_model.changed = [this] { Refresh(); };
    Refresh();
}

// Without this, a model change after destruction would call Refresh on a deleted window.
DiagnosticsWindow::~DiagnosticsWindow() { m_model.changed = nullptr; }

int DiagnosticsWindow::Run() {
    // The controller gets a way to end the dialog: calling the callback with a code makes exec
    // return that code. It is passed before exec because exec blocks.
    m_controller.Open([this](int code) { done(code); });
    CenterDialogOverClient(this, parentWidget());
    return exec();
}

// Escape does not close the dialog by itself. The controller decides, and it ends the dialog
// through the done callback.
void DiagnosticsWindow::reject() { m_controller.Close(); }

void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    // Close's result decides: false ignores the event and keeps the window open.
    if (m_controller.Close())
        event->accept();
    else
        event->ignore();
}

void DiagnosticsWindow::Refresh() {
    m_level->setValue(static_cast<int>(m_model.memoryLevel.value));
    m_percent->setText(QString::fromStdString(m_model.memoryPercent.text));
    // Unlike the memory level, the download range is set again on every refresh.
    m_progress->setRange(static_cast<int>(m_model.downloadProgress.minimum),
                         static_cast<int>(m_model.downloadProgress.maximum));
    m_progress->setValue(static_cast<int>(m_model.downloadProgress.value));
    m_progress->setVisible(m_model.downloadProgress.visible);
    m_progressLabel->setText(QString::fromStdString(m_model.downloadLabel.text));
    m_progressLabel->setVisible(m_model.downloadLabel.visible);
    m_working->setVisible(m_model.working.on);
    m_close->setText(QString::fromStdString(m_model.closeButton.text));
    m_close->setEnabled(m_model.closeButton.enabled);
    m_email->setEnabled(m_model.emailButton.enabled);
    m_save->setEnabled(m_model.saveButton.enabled);
    // The cursor follows the same working flag as the busy bar.
    setCursor(m_model.working.on ? Qt::BusyCursor : Qt::ArrowCursor);
}

}  // namespace vlx
