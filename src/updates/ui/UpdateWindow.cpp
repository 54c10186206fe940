/*
 * Builds the update window from named controls whose state lives in UpdateWindowModel. Each label
 * and button is registered in m_widgets under the name of a model field, and Refresh copies
 * enabled state, text and colour from the matching field onto the widget. Buttons forward to
 * UpdateController, and the model's changed callback batches bursts of changes into one deferred
 * Refresh. Present sizes the window, shows it over the main window and starts the controller;
 * closing it calls the controller's Close.
 */
#include "updates/ui/UpdateWindow.h"

#include "comms/ui/DialogHelpers.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vlx::updates {

namespace {

// Maps a widget name to the ControlState member of the same name, through a table of pointers to
// members built once. An unlisted name gives nullptr, which Refresh skips. For example "ok" yields
// &model.ok.
ControlState* Field(UpdateWindowModel& model, const std::string& name) {
    static const std::map<std::string, ControlState UpdateWindowModel::*> fields = {
        {"status", &UpdateWindowModel::status},
        {"libraryStatus", &UpdateWindowModel::libraryStatus},
        {"currentAppVersion", &UpdateWindowModel::currentAppVersion},
        {"latestAppVersion", &UpdateWindowModel::latestAppVersion},
        {"currentLibraryVersion", &UpdateWindowModel::currentLibraryVersion},
        {"latestLibraryVersion", &UpdateWindowModel::latestLibraryVersion},
        {"ok", &UpdateWindowModel::ok},
        {"downloadAppButton", &UpdateWindowModel::downloadAppButton},
        {"downloadLibraryButton", &UpdateWindowModel::downloadLibraryButton},
        {"updateDeviceButton", &UpdateWindowModel::updateDeviceButton},
        {"readReleaseNotes", &UpdateWindowModel::readReleaseNotes},
        {"statusReason", &UpdateWindowModel::statusReason},
        {"libraryReason", &UpdateWindowModel::libraryReason},
    };
    const auto found = fields.find(name);
    // model.*member applies the stored pointer to member to this model, so the one table serves
    // any UpdateWindowModel.
    return found == fields.end() ? nullptr : &(model.*(found->second));
}

}  // namespace

UpdateWindow::UpdateWindow(QWidget* mainWindow, UpdateWindowModel& model, UpdateController& controller)
    : QWidget(mainWindow, Qt::Window), m_model(model), m_controller(controller), m_mainWindow(mainWindow) {
    setObjectName("UpdateWindow");
    setWindowTitle(tr("Check For Updates"));
    auto* layout = new QVBoxLayout(this);

    auto* application = new QGroupBox(tr("Application"), this);
    auto* applicationLines = new QVBoxLayout(application);
    applicationLines->addWidget(Line("status", true));
    applicationLines->addWidget(Reason("statusReason"));
    applicationLines->addWidget(Line("currentAppVersion", false));
    applicationLines->addWidget(Line("latestAppVersion", false));
    layout->addWidget(application);

    auto* library = new QGroupBox(tr("Library"), this);
    auto* libraryLines = new QVBoxLayout(library);
    libraryLines->addWidget(Line("libraryStatus", true));
    libraryLines->addWidget(Reason("libraryReason"));
    libraryLines->addWidget(Line("currentLibraryVersion", false));
    libraryLines->addWidget(Line("latestLibraryVersion", false));
    layout->addWidget(library);

    m_busy = new QProgressBar(this);
    m_busy->setObjectName("busy");
    // A range of 0 to 0 makes Qt draw an indeterminate busy bar instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumHeight(8);
    layout->addWidget(m_busy);

    auto* buttons = new QHBoxLayout;
    QPushButton* downloadApp = Button("downloadAppButton", tr("Download Application"));
    QPushButton* downloadLibrary = Button("downloadLibraryButton", tr("Download Library..."));
    QPushButton* updateDevice = Button("updateDeviceButton", tr("Update Device..."));
    QPushButton* notes = Button("readReleaseNotes", tr("Release Notes"));
    QPushButton* ok = Button("ok", tr("OK"));
    // Only OK is default, and Button turns autoDefault off on every button, so Return goes to OK
    // whichever button has the focus.
    ok->setDefault(true);
    for (QPushButton* button : {downloadApp, downloadLibrary, updateDevice, notes}) buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(downloadApp, &QPushButton::clicked, this, [this] { m_controller.DownloadApp(); });
    connect(downloadLibrary, &QPushButton::clicked, this, [this] { m_controller.DownloadLibrary(); });
    // startDeviceUpdate is read when the button is clicked, so it must be set before then.
    connect(updateDevice, &QPushButton::clicked, this, [this] { m_controller.UpdateDevice(startDeviceUpdate); });
    connect(notes, &QPushButton::clicked, this, [this] {
        if (releaseNotesRequested) releaseNotesRequested();
    });
    // close() leads to closeEvent, so OK also ends in the controller's Close.
    connect(ok, &QPushButton::clicked, this, &QWidget::close);

    m_model.changed = [this] {
        // One refresh per turn of the event loop.
        if (m_refreshPending) return;
        // Changes that arrive before the queued refresh runs are dropped; that refresh reads the
        // model as it then stands, so nothing is lost. Example: three changes in one handler queue
        // a single Refresh.
        m_refreshPending = true;
        // The timer's context object is this, so a queued refresh is dropped if the window is
        // destroyed first.
        QTimer::singleShot(0, this, [this] {
            m_refreshPending = false;
            Refresh();
        });
    };
    // The first refresh runs at once, so the widgets hold the model's state before the window is
    // shown.
    Refresh();
}

// Clearing changed keeps the model from calling into a destroyed window.
UpdateWindow::~UpdateWindow() { m_model.changed = nullptr; }

QLabel* UpdateWindow::Line(const char* name, bool status) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (status) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // The name serves both as the object name and as the key that Refresh looks up in the model.
    m_widgets[name] = label;
    return label;
}

QLabel* UpdateWindow::Reason(const char* name) {
    QLabel* label = Line(name, false);
    label->setWordWrap(true);
    // Hidden until Refresh finds text for it.
    label->setVisible(false);
    return label;
}

QPushButton* UpdateWindow::Button(const char* name, const QString& title) {
    auto* button = new QPushButton(title, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    m_widgets[name] = button;
    return button;
}

QWidget* UpdateWindow::Widget(const std::string& name) const {
    const auto found = m_widgets.find(name);
    return found == m_widgets.end() ? nullptr : found->second;
}

void UpdateWindow::Refresh() {
    for (const auto& [name, widget] : m_widgets) {
        const ControlState* control = Field(m_model, name);
        if (!control) continue;
        widget->setEnabled(control->enabled);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(QString::fromStdString(control->text));
            // Only "red" changes the colour; any other value, "green" included, resets the style
            // sheet to the default.
            label->setStyleSheet(control->color == "red" ? "color: #c01c28;" : "");
        }
        // The reason of a failure shows only when there is one.
        if (name == "statusReason" || name == "libraryReason") widget->setVisible(!control->text.empty());
    }
    // Working: the check, or a download started by a button.
    m_busy->setVisible(!m_model.checkFinished || m_controller.busy());
}

void UpdateWindow::Present() {
    adjustSize();
    // The width is at least 560 pixels; the height stays the one adjustSize chose.
    resize(std::max(width(), 560), height());
    bool placed = false;
    PresentWindowOver(this, m_mainWindow, &placed);
    // The controller is started only after the window has been shown.
    m_controller.Start();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // The controller is told first; the event is not ignored, so the window always closes.
    m_controller.Close();
    QWidget::closeEvent(event);
}

}  // namespace vlx::updates
