/*
 * Builds the modal device-configuration window: six tab pages whose named widgets are each bound
 * to the ConfigurationWindowModel control of the same name, with every user action forwarded to
 * ConfigureDeviceController. A widget's signal first writes its model control and then calls the
 * controller; the controller changes the model, whose changed callback schedules one coalesced
 * Refresh that copies each control's visibility, enabled state, tooltip, text and check state back
 * into the widgets. Refresh also chooses and orders the tabs, rebuilds the generated rows of
 * buttons and the applications table, and sets m_refreshing so that signals raised by its own
 * setters are dropped where that flag is checked. Run opens the controller before exec.
 */
#include "config/ui/ConfigurationDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "comms/ui/DeviceLoginWindow.h"
#include "comms/ui/DialogHelpers.h"
#include "config/ConfigurationFile.h"
#include "config/ConfigureDeviceController.h"
#include "config/SettingsControls.h"

namespace vlx {
namespace {

// Short form of QString::fromStdString, used throughout the file.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The five network address fields; a commit on one of them goes to AddressCommitted rather than to
// the lens handler.
const char* const kAddressFields[] = {"txtIP4Address", "txtIP4Mask", "txtGateway", "txtDNS1", "txtDNS2"};

bool IsAddressField(const std::string& name) {
    for (const char* field : kAddressFields)
        if (name == field) return true;
    return false;
}

// A sunken separator line, horizontal or vertical.
QFrame* Line(Qt::Orientation orientation) {
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

ConfigurationDialog::ConfigurationDialog(QWidget* parent, ConfigurationWindowModel& model,
                                         ConfigureDeviceController& controller)
    : QDialog(parent), m_model(model), m_controller(controller) {
    setWindowTitle(Q(model.title));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    m_tabs = new QTabWidget;
    // Each page is built once and kept in m_pages; the tab widget stays empty until RefreshTabs
    // adds the pages that model.tabs lists.
    m_pages[ConfigTab::Lens] = BuildLensTab();
    m_pages[ConfigTab::Consoles] = BuildConsolesTab();
    m_pages[ConfigTab::Network] = BuildNetworkTab();
    m_pages[ConfigTab::Accounts] = BuildAccountsTab();
    m_pages[ConfigTab::Applications] = BuildApplicationsTab();
    m_pages[ConfigTab::Miscellaneous] = BuildMiscellaneousTab();
    layout->addWidget(m_tabs);
    // The index is mapped into model.tabs, which RefreshTabs keeps in tab order; changes made by
    // Refresh itself (removing, adding or selecting tabs) are ignored, and so is -1 from an empty
    // tab widget.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_refreshing || index < 0 || index >= static_cast<int>(m_model.tabs.size())) return;
        m_controller.TabSelected(m_model.tabs[static_cast<std::size_t>(index)]);
    });

    auto* warnings = new QVBoxLayout;
    // Label stores its built-in text, which Refresh shows whenever the model's text for that name
    // is empty.
    auto* cleartext = Label("lblCleartextWarning",
                            tr("The connection to this device is not encrypted: settings travel in clear text."));
    cleartext->setStyleSheet("color: #b05000;");
    warnings->addWidget(cleartext);
    warnings->addWidget(Label("lblSettingsMayReflectAppWarning",
                              tr("These settings may reflect the application running on the device.")));
    layout->addLayout(warnings);

    auto* buttons = new QHBoxLayout;
    auto* files = new QGroupBox(tr("Configuration Files"));
    auto* fileButtons = new QHBoxLayout(files);
    auto* save = new QPushButton;
    auto* restore = new QPushButton;
    // These buttons are created without text; Refresh gives them the model's text for their names.
    Bind("btnSaveConfigurations", save);
    Bind("btnRestoreConfigurations", restore);
    fileButtons->addWidget(save);
    fileButtons->addWidget(restore);
    // The group box is bound too, so the model can hide or disable both file buttons together.
    Bind("boxNewPlatformConfigs", files);
    connect(save, &QPushButton::clicked, this, [this] { SaveConfigurations(); });
    connect(restore, &QPushButton::clicked, this, [this] { RestoreConfigurations(); });
    buttons->addWidget(files);
    buttons->addStretch();
    // While edits are on their way to the device: a moving bar and a word,
    // in a room kept when hidden, so that nothing moves when it comes and goes.
    m_busy = new QWidget;
    m_busy->setObjectName("busyIndicator");
    auto* busyLayout = new QHBoxLayout(m_busy);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->addWidget(MakeBusyBar());
    busyLayout->addWidget(new QLabel(tr("Sending...")));
    m_busy->setToolTip(tr("The changes are on their way to the device."));
    KeepRoomWhenHidden(m_busy);
    m_busy->setVisible(false);
    buttons->addWidget(m_busy);
    auto* nvm = new QPushButton;
    nvm->setToolTip(tr("Store the settings in the device's non-volatile memory, so that they survive a restart."));
    Bind("btnWriteToNVM", nvm);
    connect(nvm, &QPushButton::clicked, this, [this] { m_controller.WriteToNVM(); });
    buttons->addWidget(nvm);
    auto* cancel = new QPushButton;
    auto* ok = new QPushButton;
    // OK answers the Return key.
    ok->setDefault(true);
    Bind("btnCancel", cancel);
    Bind("btnOK", ok);
    connect(cancel, &QPushButton::clicked, this, [this] { m_controller.Cancel(); });
    connect(ok, &QPushButton::clicked, this, [this] { m_controller.OK(); });
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // The controller asks for a custom baud rate through this callback: the spin box starts at
    // start and is limited to 300 to 230400 in steps of 100; Cancel returns -1. For example,
    // accepting with 57600 shown returns 57600.
    m_controller.SetCustomBaudRateDialog([this](int start) {
        bool accepted = false;
        const int rate = QInputDialog::getInt(this, tr("Custom Baud Rate"), tr("Baud rate (300 to 230400):"), start,
                                              300, 230400, 100, &accepted);
        return accepted ? rate : -1;
    });
    // model.changed can fire many times while the controller works.
    m_model.changed = [this] {
        // Coalesced: one refresh per turn of the event loop.
        if (m_refreshQueued) return;
        m_refreshQueued = true;
        // The queued refresh has the dialog as its context, so it is dropped if the dialog is
        // destroyed before the event loop runs it.
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            Refresh();
        });
    };
    // Installed on the whole application, so Alt presses reach the filter whichever child widget
    // has focus; the destructor removes it.
    qApp->installEventFilter(this);
    Refresh();
}

ConfigurationDialog::~ConfigurationDialog() {
    qApp->removeEventFilter(this);
    // Unhooked so that a later model change schedules nothing on a destroyed dialog.
    m_model.changed = nullptr;
}

int ConfigurationDialog::Run() {
    // done(code) ends exec with the controller's code.
    m_controller.Open([this](int code) { done(code); });
    CenterDialogOverClient(this, parentWidget());
    return exec();
}

// Escape goes to the controller's Cancel, so the controller alone ends the modal run.
void ConfigurationDialog::reject() { m_controller.Cancel(); }

void ConfigurationDialog::closeEvent(QCloseEvent* event) {
    // The close box keeps the edits, as OK does. With edits still on their
    // way the window stays until they are sent; the controller ends it then.
    m_controller.WindowWillClose();
    if (m_controller.Busy())
        event->ignore();
    else
        event->accept();
}

bool ConfigurationDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only while this dialog is the active window, and for both press and release, so the
    // controller sees the key go down and come up.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && isActiveWindow()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat is skipped so that a held key gives a single press; the controller's answer
        // decides whether the event is consumed.
        if (key->key() == Qt::Key_Alt && !key->isAutoRepeat())
            return m_controller.OptionKeyChanged(event->type() == QEvent::KeyPress);
    }
    return QDialog::eventFilter(watched, event);
}

// Returns nullptr for a name that was never bound.
QWidget* ConfigurationDialog::Widget(const std::string& name) const {
    const auto found = m_widgets.find(name);
    return found == m_widgets.end() ? nullptr : found->second;
}

// Returns nullptr for a tag that has no generated button.
QAbstractButton* ConfigurationDialog::RowButton(int tag) const {
    const auto found = m_rowButtons.find(tag);
    return found == m_rowButtons.end() ? nullptr : found->second;
}

// ---- Building ----------------------------------------------------------------------

void ConfigurationDialog::Bind(const std::string& name, QWidget* widget) {
    // The object name lets findChild and style sheets reach the widget; m_widgets is what Refresh
    // walks, and binding one name twice keeps only the last widget in it.
    widget->setObjectName(Q(name));
    m_widgets[name] = widget;
}

QLabel* ConfigurationDialog::Label(const std::string& name, const QString& text) {
    auto* label = new QLabel(text);
    // Kept as a property so that Refresh can fall back to it when the model gives no text.
    label->setProperty("ownText", text);
    Bind(name, label);
    return label;
}

QLineEdit* ConfigurationDialog::TextField(const std::string& name, bool password) {
    auto* field = new QLineEdit;
    // Password fields show masks; their text still goes to the model in full.
    if (password) field->setEchoMode(QLineEdit::Password);
    Bind(name, field);
    // textEdited fires only for the user's typing, not for setText, so Refresh writing the field
    // does not come back through this handler. The second argument tells the controller whether
    // the caret is at the end of the text.
    connect(field, &QLineEdit::textEdited, this, [this, name, field](const QString& text) {
        m_model.Control(name).text = text.toStdString();
        m_controller.TextEdited(name, field->cursorPosition() == text.size());
        // The filtered text at once, with the caret where the typing was.
        const QString filtered = Q(m_model.Control(name).text);
        if (filtered != text) {
            // The caret is clamped to the new length: typing "12a" with the caret at 3, filtered
            // to "12", puts the caret at 2.
            const int cursor = field->cursorPosition();
            field->setText(filtered);
            field->setCursorPosition(std::min(cursor, static_cast<int>(filtered.size())));
        }
    });
    // editingFinished comes on Return or when focus leaves the field; the commit itself is handled
    // in FieldCommitted.
    connect(field, &QLineEdit::editingFinished, this, [this, name] { FieldCommitted(name); });
    return field;
}

QLineEdit* ConfigurationDialog::NumberField(const std::string& name) {
    // A number field is a narrower, right-aligned text field; any filtering of what is typed is
    // done by the controller in TextEdited.
    QLineEdit* field = TextField(name);
    field->setMaximumWidth(90);
    field->setAlignment(Qt::AlignRight);
    return field;
}

QCheckBox* ConfigurationDialog::Switch(const std::string& name, const QString& title) {
    auto* box = new QCheckBox(title);
    Bind(name, box);
    // clicked comes only from the user, never from setChecked in Refresh; three switches have
    // their own handlers and every other switch goes to NetworkSwitchChanged.
    connect(box, &QCheckBox::clicked, this, [this, name](bool on) {
        m_model.Control(name).on = on;
        if (name == "chkEnableTCPIP")
            m_controller.TcpIpChanged();
        else if (name == "chkEnableDHCP")
            m_controller.DhcpChanged();
        else if (name == "chkUseBuiltInDefaults")
            m_controller.UseBuiltInDefaultsClicked();
        else
            m_controller.NetworkSwitchChanged(name);
    });
    return box;
}

void ConfigurationDialog::FieldCommitted(const std::string& name) {
    // Commits caused by Refresh moving focus or changing text are dropped; a name that is neither
    // an address field nor a settings text field is not passed on.
    if (m_refreshing) return;
    if (IsAddressField(name))
        m_controller.AddressCommitted(name);
    else if (FindSettingsTextField(name))
        m_controller.LensFieldCommitted(name);
}

QWidget* ConfigurationDialog::BuildLensTab() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    auto* form = new QFormLayout;
    const std::pair<const char*, QString> fields[] = {
        {"txtAutodetectDelay", tr("Autodetect delay (ms):")},
        {"txtPowerUpDelay", tr("Lens power-up delay (ms):")},
        {"txtServoApertureStep", tr("Servo aperture step:")},
        {"txtFastLensPollRate", tr("Fast lens poll rate (ms):")},
        {"txtImageStabilizationRate", tr("Image stabilization rate:")},
        {"txtDistanceStopStepSize", tr("Distance stop step size:")},
        {"txtServoFocusStep", tr("Servo focus step:")},
        {"txtServoFocusCommandInterval", tr("Servo focus command interval (ms):")},
        {"txtNormalLensPollRate", tr("Normal lens poll rate (ms):")},
        {"txtApertureStepSize", tr("Aperture step size:")},
    };
    // Each lens field gets a label; the labels are not bound, so Refresh reaches them only through
    // the name-plus-"Label" lookup.
    for (const auto& [name, title] : fields) {
        auto* label = new QLabel(title);
        form->addRow(label, NumberField(name));
        // Clicking or the label's shortcut moves focus to the field that NumberField has just
        // bound under this name.
        label->setBuddy(Widget(name));
        // The label follows its field's visibility.
        label->setObjectName(Q(std::string(name) + "Label"));
    }
    layout->addLayout(form);
    layout->addWidget(Line(Qt::Vertical));
    auto* rows = new QWidget;
    // The column begins with only a stretch; RefreshRows inserts the generated buttons from index
    // 0, so they sit above it.
    m_lensRows = new QVBoxLayout(rows);
    m_lensRows->addStretch();
    layout->addWidget(rows, 1);
    return page;
}

QWidget* ConfigurationDialog::BuildConsolesTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* top = new QHBoxLayout;
    top->addWidget(Label("lblSelectPort", tr("Port:")));
    auto* selector = new QComboBox;
    Bind("btnSelectPort", selector);
    // activated fires only for the user's choice, not for setCurrentIndex in Refresh, so redraws
    // do not call the controller.
    connect(selector, &QComboBox::activated, this, [this](int index) {
        m_model.Control("btnSelectPort").selected = index;
        m_controller.LegacyPortSelected();
    });
    top->addWidget(selector);
    top->addWidget(Label("lblBaudRate", tr("Baud rate:")));
    auto* baud = new QComboBox;
    Bind("btnBaudRates", baud);
    connect(baud, &QComboBox::activated, this, [this](int index) {
        m_model.Control("btnBaudRates").selected = index;
        m_controller.BaudRateChosen();
    });
    top->addWidget(baud);
    top->addStretch();
    layout->addLayout(top);
    layout->addWidget(
        Label("lblLegacyDescription", tr("Settings of the selected serial port and of the USB console.")));

    auto* columns = new QHBoxLayout;
    // Builds a titled column and stores its new button layout through the reference, so
    // m_serialRows and m_usbRows point at the layouts RefreshRows fills.
    const auto column = [&](const char* labelName, const QString& title, QVBoxLayout*& rows) {
        auto* box = new QVBoxLayout;
        box->addWidget(Label(labelName, title));
        rows = new QVBoxLayout;
        box->addLayout(rows);
        box->addStretch();
        columns->addLayout(box);
    };
    auto* defaults = new QVBoxLayout;
    defaults->addWidget(Label("lblDefaultForNewConnections", tr("Default for new connections")));
    // No title here; the text comes from the model at Refresh.
    defaults->addWidget(Switch("chkUseBuiltInDefaults", {}));
    m_defaultRows = new QVBoxLayout;
    defaults->addLayout(m_defaultRows);
    defaults->addStretch();
    columns->addLayout(defaults);
    auto* horizontal = Line(Qt::Vertical);
    Bind("sepConsolesHorizontal", horizontal);
    columns->addWidget(horizontal);
    column("lblSerialColumn", tr("Serial"), m_serialRows);
    auto* vertical = Line(Qt::Vertical);
    Bind("sepConsolesVertical", vertical);
    columns->addWidget(vertical);
    column("lblUSBColumn", tr("USB"), m_usbRows);
    layout->addLayout(columns);

    // Empty at first; its text comes only from the model.
    auto* marker = Label("lblCurrentPort", {});
    layout->addWidget(marker);

    auto* store = new QHBoxLayout;
    store->addWidget(Label("lblStoreConsoleSettings", tr("Keep settings of remote connections by:")));
    const std::pair<const char*, std::pair<QString, nvm::ConsoleStoreType>> choices[] = {
        {"rdoStoreByMAC", {tr("MAC address"), nvm::ConsoleStoreType::byMacAddress}},
        {"rdoStoreByIP", {tr("IP address"), nvm::ConsoleStoreType::byIpAddress}},
        {"rdoStoreByPort", {tr("Port"), nvm::ConsoleStoreType::byPort}},
    };
    // Owned by the dialog; it makes the three radios exclusive.
    auto* group = new QButtonGroup(this);
    for (const auto& [name, choice] : choices) {
        auto* radio = new QRadioButton(choice.first);
        Bind(name, radio);
        group->addButton(radio);
        const nvm::ConsoleStoreType type = choice.second;
        // Each radio sends its own store type, captured by value.
        connect(radio, &QRadioButton::clicked, this, [this, type] { m_controller.ConsoleStoreTypeChosen(type); });
        store->addWidget(radio);
    }
    store->addStretch();
    layout->addLayout(store);
    layout->addStretch();
    return page;
}

QWidget* ConfigurationDialog::BuildNetworkTab() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);

    auto* left = new QVBoxLayout;
    auto* stack = new QHBoxLayout;
    stack->addWidget(Switch("chkEnableTCPIP", tr("Enable TCP/IP")));
    auto* restart = new QPushButton(tr("Restart Interface"));
    Bind("btnRestartStack", restart);
    connect(restart, &QPushButton::clicked, this, [this] { m_controller.RestartStackClicked(); });
    stack->addWidget(restart);
    left->addLayout(stack);
    auto* dhcp = new QHBoxLayout;
    dhcp->addWidget(Switch("chkEnableDHCP", tr("Use DHCP")));
    auto* renew = new QPushButton(tr("Renew"));
    Bind("btnRenew", renew);
    connect(renew, &QPushButton::clicked, this, [this] { m_controller.RenewClicked(); });
    dhcp->addWidget(renew);
    left->addLayout(dhcp);

    auto* addresses = new QFormLayout;
    const std::pair<const char*, QString> fields[] = {
        {"txtIP4Address", tr("IP address:")},
        {"txtIP4Mask", tr("Subnet mask:")},
        {"txtGateway", tr("Gateway:")},
        {"txtDNS1", tr("DNS 1:")},
        {"txtDNS2", tr("DNS 2:")},
    };
    const char* labels[] = {"lblIP4Address", "lblIP4Mask", "lblGateway", "lblDNS1", "lblDNS2"};
    // fields and labels are parallel, five entries each in the same order.
    for (std::size_t i = 0; i < std::size(fields); ++i)
        addresses->addRow(Label(labels[i], fields[i].second), TextField(fields[i].first));
    // These labels have no built-in text, so they show only what the model gives them.
    addresses->addRow(Label("lblHostnameTitle", tr("Host name:")), Label("lblHostname", {}));
    addresses->addRow(Label("lblMACAddressTitle", tr("MAC address:")), Label("lblMACAddress", {}));
    auto* status = new QVBoxLayout;
    for (const char* line : {"lblInterfaceStatusLine1", "lblInterfaceStatusLine2", "lblInterfaceStatusLine3"})
        status->addWidget(Label(line, {}));
    addresses->addRow(Label("lblInterfaceStatus", tr("Interface:")), status);
    left->addLayout(addresses);
    left->addWidget(Label("lblNetworkConnectivityWarning",
                          tr("You are connected over the network: changes here may end the connection.")));
    left->addStretch();
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    // Creates a bound, titled group box in the right column and returns its form for the rows.
    const auto server = [&](const char* boxName, const QString& title) {
        auto* box = new QGroupBox(title);
        Bind(boxName, box);
        auto* form = new QFormLayout(box);
        right->addWidget(box);
        return form;
    };
    QFormLayout* telnet = server("boxTelnet", tr("Telnet"));
    telnet->addRow(Switch("chkEnableTelnet", tr("Enable")));
    telnet->addRow(Label("lblTelnetPort", tr("Port:")), NumberField("txtTelnetPort"));
    telnet->addRow(Switch("chkForceTelnetSecurity", tr("Secure connections only")));
    telnet->addRow(Switch("chkUseLogin", tr("Require a login")));
    telnet->addRow(Label("lblLoginAttempts", tr("Login attempts:")), NumberField("txtLoginAttempts"));
    telnet->addRow(Label("lblLoginBlockAttempts", tr("Block after failures:")), NumberField("txtLoginBlockAttempts"));
    QFormLayout* http = server("boxHTTP", tr("HTTP"));
    http->addRow(Switch("chkEnableHTTP", tr("Enable")));
    http->addRow(Label("lblHTTPPort", tr("Port:")), NumberField("txtHTTPPort"));
    http->addRow(Switch("chkForceHTTPSecurity", tr("Secure connections only")));
    QFormLayout* ssh = server("boxSSH", tr("SSH"));
    ssh->addRow(Switch("chkEnableSSH", tr("Enable")));
    ssh->addRow(Label("lblSSHPort", tr("Port:")), NumberField("txtSSHPort"));
    right->addWidget(Switch("chkEnableICMP", tr("Answer ping (ICMP)")));
    right->addWidget(Switch("chkEnableMultipleLogins", tr("Allow several logins at once")));
    auto* separator = Line(Qt::Horizontal);
    Bind("sepNetworkSection", separator);
    right->addWidget(separator);
    right->addWidget(Label("lblSettingsRestart", tr("Server settings take effect after the device restarts.")));
    right->addStretch();
    layout->addLayout(right);
    return page;
}

QWidget* ConfigurationDialog::BuildAccountsTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Label("lblLoginSlots", tr("Login slot for the new user:")));
    m_loginSlots = new QVBoxLayout;
    m_slotGroup = new QButtonGroup(this);
    layout->addLayout(m_loginSlots);

    // One password row: a masked field, a plain preview field and an eye button; current picks
    // which controller handler the eye calls.
    const auto passwordRow = [this](QFormLayout* form, const QString& title, const char* field, const char* preview,
                                    const char* button, bool current) {
        auto* row = new QHBoxLayout;
        row->addWidget(TextField(field, true));
        row->addWidget(TextField(preview));
        auto* eye = new QToolButton;
        // Starts with the closed-eye icon; Refresh switches it when the model's text for the
        // button is "open_eye".
        eye->setIcon(DeviceLoginWindow::EyeIcon(false));
        eye->setToolTip(tr("Show or hide the password"));
        Bind(button, eye);
        connect(eye, &QToolButton::clicked, this, [this, current] {
            if (current)
                m_controller.ShowCurrentPasswordClicked();
            else
                m_controller.ShowNewPasswordClicked();
        });
        row->addWidget(eye);
        form->addRow(title, row);
    };
    auto* currentBox = new QGroupBox(tr("Authorise with an existing login"));
    Bind("boxCurrentLogin", currentBox);
    auto* current = new QFormLayout(currentBox);
    current->addRow(tr("User name:"), TextField("txtCurrentUserName"));
    passwordRow(current, tr("Password:"), "txtCurrentPassword", "txtCurrentPasswordPreview", "btnShowCurrentPassword",
                true);
    current->addRow(tr("Confirm password:"), TextField("txtConfirmPassword", true));
    current->addRow(Label("lblPasswordsDoNotMatchCurrent", tr("The passwords do not match.")));
    layout->addWidget(currentBox);

    auto* newBox = new QGroupBox(tr("New login"));
    Bind("boxNewLogin", newBox);
    auto* fresh = new QFormLayout(newBox);
    fresh->addRow(tr("User name:"), TextField("txtNewUserName"));
    passwordRow(fresh, tr("Password:"), "txtNewPassword", "txtNewPasswordPreview", "btnShowNewPassword", false);
    fresh->addRow(tr("Confirm password:"), TextField("txtConfirmNewPassword", true));
    fresh->addRow(Label("lblPasswordsDoNotMatchNew", tr("The passwords do not match.")));
    layout->addWidget(newBox);

    auto* create = new QPushButton(tr("Create Login"));
    Bind("btnCreateLogin", create);
    connect(create, &QPushButton::clicked, this, [this] { m_controller.CreateLoginClicked(); });
    layout->addWidget(create, 0, Qt::AlignRight);
    layout->addStretch();
    return page;
}

QWidget* ConfigurationDialog::BuildApplicationsTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // No rows yet; RefreshApplications sets the row count from the model.
    m_applications = new QTableWidget(0, 4);
    m_applications->setHorizontalHeaderLabels({tr("Boot"), tr("Application"), tr("Version"), tr("Running")});
    m_applications->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_applications->verticalHeader()->hide();
    // The table is read-only; the only action is the Boot radio in column 0.
    m_applications->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_applications->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_applications);
    auto* latest = new QRadioButton;
    Bind("rdoBootLatestApp", latest);
    // -1 stands for the latest application; rows send their own index.
    connect(latest, &QRadioButton::clicked, this, [this] { m_controller.BootApplicationChosen(-1); });
    layout->addWidget(latest);
    return page;
}

QWidget* ConfigurationDialog::BuildMiscellaneousTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(
        new QLabel(tr("Return every setting of the device to its factory value. The device restarts, "
                      "and this window reads it again.")));
    auto* reset = new QPushButton;
    Bind("btnFactoryReset", reset);
    connect(reset, &QPushButton::clicked, this, [this] { m_controller.FactoryResetClicked(); });
    layout->addWidget(reset, 0, Qt::AlignLeft);
    layout->addStretch();
    return page;
}

// ---- Refreshing ----------------------------------------------------------------------

void ConfigurationDialog::Refresh() {
    // Setters below emit signals; handlers that check this flag ignore them.
    m_refreshing = true;
    setWindowTitle(Q(m_model.title));
    RefreshTabs();
    m_busy->setVisible(m_model.busy);
    for (const auto& [name, widget] : m_widgets) {
        const ControlState& state = m_model.Control(name);
        // Every bound widget takes its state from the model control of the same name.
        widget->setVisible(state.visible);
        widget->setEnabled(state.enabled);
        widget->setToolTip(Q(state.toolTip));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // An empty model text restores the label's built-in text; the colors "red" and "green"
            // map to fixed styles, and any other value clears the style.
            label->setText(state.text.empty() ? label->property("ownText").toString() : Q(state.text));
            label->setStyleSheet(state.color == "red"     ? "color: #c62828;"
                                 : state.color == "green" ? "color: #2e7d32;"
                                                          : QString());
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // Only rewritten when it differs, so the caret does not jump while the user types;
            // otherwise the caret is clamped to the new length.
            if (field->text() != Q(state.text)) {
                const int cursor = field->cursorPosition();
                field->setText(Q(state.text));
                field->setCursorPosition(std::min(cursor, static_cast<int>(field->text().size())));
            }
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            QStringList items;
            for (const std::string& item : state.items) items << Q(item);
            QStringList current;
            for (int i = 0; i < box->count(); ++i) current << box->itemText(i);
            // The items are replaced only when they differ, so an unchanged list keeps its popup
            // state; the selection is set on every refresh.
            if (current != items) {
                box->clear();
                box->addItems(items);
            }
            box->setCurrentIndex(state.selected);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Text is set only when the model gives one, and never on the eye buttons, whose model
            // text picks the icon instead.
            if (!state.text.empty() && !qobject_cast<QToolButton*>(widget)) button->setText(Q(state.text));
            // Only checkable buttons take the model's on flag; plain push buttons ignore it.
            if (button->isCheckable()) button->setChecked(state.on);
            if (auto* eye = qobject_cast<QToolButton*>(widget))
                eye->setIcon(DeviceLoginWindow::EyeIcon(state.text == "open_eye"));
        }
    }
    // A field's label follows the field.
    for (const SettingsTextField& field : LensTextFields())
        if (QWidget* label = findChild<QWidget*>(Q(std::string(field.name) + "Label")))
            label->setVisible(m_model.Control(field.name).visible);

    // Only the login slots are radio buttons; every other row is a check box.
    RefreshRows(m_model.lensRows, m_lensRows, false);
    RefreshRows(m_model.serialRows, m_serialRows, false);
    RefreshRows(m_model.usbRows, m_usbRows, false);
    RefreshRows(m_model.defaultRows, m_defaultRows, false);
    RefreshRows(m_model.loginSlots, m_loginSlots, true);
    RefreshApplications();
    // Once OK, Cancel or the close box was pressed nothing more is taken:
    // the window only waits for the edits made before.
    if (m_model.closing) {
        // The whole tab area and the five buttons are switched off after the per-widget states
        // above, so nothing turns them back on while closing.
        m_tabs->setEnabled(false);
        for (const char* name :
             {"btnOK", "btnCancel", "btnWriteToNVM", "btnSaveConfigurations", "btnRestoreConfigurations"})
            if (QWidget* widget = Widget(name)) widget->setEnabled(false);
    }
    // Cleared last, after every setter has run.
    m_refreshing = false;
}

void ConfigurationDialog::RefreshTabs() {
    // The pages that model.tabs asks for, in order, compared by widget with the pages now shown.
    std::vector<QWidget*> wanted;
    for (ConfigTab tab : m_model.tabs) wanted.push_back(m_pages[tab]);
    bool same = static_cast<int>(wanted.size()) == m_tabs->count();
    for (int i = 0; same && i < m_tabs->count(); ++i) same = m_tabs->widget(i) == wanted[static_cast<std::size_t>(i)];
    if (!same) {
        while (m_tabs->count() > 0) m_tabs->removeTab(0);
        for (ConfigTab tab : m_model.tabs) m_tabs->addTab(m_pages[tab], tr(TabTitle(tab)));
    }
    // The tab equal to selectedTab becomes current; if it is not listed, the current tab is left
    // as it is.
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_model.tabs[static_cast<std::size_t>(i)] == m_model.selectedTab) m_tabs->setCurrentIndex(i);
}

void ConfigurationDialog::RefreshRows(std::vector<GeneratedButton>& rows, QVBoxLayout* column, bool radio) {
    // Rebuilt when the rows themselves changed; otherwise only their states.
    std::vector<QAbstractButton*> present;
    // Only button widgets are counted; stretches and other layout items are skipped.
    for (int i = 0; i < column->count(); ++i)
        if (auto* button = qobject_cast<QAbstractButton*>(column->itemAt(i)->widget())) present.push_back(button);
    bool same = present.size() == rows.size();
    // Equal when the tags match in the same order; a change of text or state alone keeps the
    // buttons.
    for (std::size_t i = 0; same && i < rows.size(); ++i) same = present[i]->property("tag").toInt() == rows[i].tag;
    if (!same) {
        for (QAbstractButton* button : present) {
            // Each old button is taken out of the tag map and the slot group before it is deleted.
            m_rowButtons.erase(button->property("tag").toInt());
            if (m_slotGroup) m_slotGroup->removeButton(button);
            delete button;
        }
        // New buttons are inserted from the top, ahead of any stretch already in the column.
        int at = 0;
        for (GeneratedButton& row : rows) {
            QAbstractButton* button =
                radio ? static_cast<QAbstractButton*>(new QRadioButton) : static_cast<QAbstractButton*>(new QCheckBox);
            button->setProperty("tag", row.tag);
            const int tag = row.tag;
            if (radio) {
                // Slot radios join m_slotGroup, which BuildAccountsTab creates before the first
                // Refresh, so only one slot can be on.
                m_slotGroup->addButton(button);
                connect(button, &QAbstractButton::clicked, this, [this, tag] { m_controller.LoginSlotChosen(tag); });
            } else {
                connect(button, &QAbstractButton::clicked, this, [this, tag](bool on) {
                    // The check box writes its state into the model's button before the controller
                    // is told.
                    if (GeneratedButton* generated = m_model.Button(tag)) generated->state.on = on;
                    m_controller.ButtonClicked(tag);
                });
            }
            column->insertWidget(at++, button);
            m_rowButtons[tag] = button;
        }
    }
    for (GeneratedButton& row : rows) {
        // m_rowButtons is one map shared by every column, so each tag names one button across all
        // of them.
        QAbstractButton* button = m_rowButtons[row.tag];
        button->setText(Q(row.state.text));
        button->setToolTip(Q(row.state.toolTip));
        button->setEnabled(row.state.enabled);
        // States are reapplied on every refresh, whether or not the buttons were rebuilt.
        button->setChecked(row.state.on);
    }
}

void ConfigurationDialog::RefreshApplications() {
    // Shrinking drops the last rows along with their cell widgets; the existing Boot radios in the
    // remaining rows are reused.
    m_applications->setRowCount(static_cast<int>(m_model.applications.size()));
    for (std::size_t i = 0; i < m_model.applications.size(); ++i) {
        const ApplicationRow& application = m_model.applications[i];
        const int row = static_cast<int>(i);
        auto* boot = qobject_cast<QRadioButton*>(m_applications->cellWidget(row, 0));
        if (!boot) {
            boot = new QRadioButton;
            // The row index is captured once, when the radio is made for that row.
            connect(boot, &QRadioButton::clicked, this, [this, row] { m_controller.BootApplicationChosen(row); });
            m_applications->setCellWidget(row, 0, boot);
        }
        // Auto-exclusive is off, so which Boot radios are checked comes only from
        // application.boot, not from Qt's grouping.
        boot->setAutoExclusive(false);
        boot->setChecked(application.boot);
        // The text items are replaced on each refresh; the table owns them.
        m_applications->setItem(row, 1, new QTableWidgetItem(Q(application.name)));
        m_applications->setItem(row, 2, new QTableWidgetItem(Q(application.version)));
        m_applications->setItem(row, 3, new QTableWidgetItem(application.running ? QString::fromUtf8("✓") : QString()));
    }
}

// ---- Configuration files ---------------------------------------------------------------

namespace {

// Adds two coupled check boxes under a file panel: the second only makes
// sense with the first, and keeps its state while the first is off.
std::pair<QCheckBox*, QCheckBox*> AddCoupledOptions(QFileDialog& panel, const QString& firstTitle,
                                                    const QString& secondTitle, bool first, bool second,
                                                    bool& savedState) {
    auto* firstBox = new QCheckBox(firstTitle);
    auto* secondBox = new QCheckBox(secondTitle);
    firstBox->setChecked(first);
    secondBox->setChecked(second);
    // The second box can be used only while the first is checked; its checked state is shown
    // either way.
    secondBox->setEnabled(first);
    // savedState is a dialog member and outlives the panel; CoupledOptions is given the state from
    // before this toggle, and its result sets the second box and the kept state.
    QObject::connect(firstBox, &QCheckBox::toggled, &panel, [secondBox, &savedState](bool on) {
        CoupledOptions options{!on, secondBox->isChecked(), secondBox->isEnabled(), savedState};
        options.SetFirst(on);
        savedState = options.savedState;
        secondBox->setChecked(options.second);
        secondBox->setEnabled(options.secondEnabled);
    });
    // Both boxes go in new rows spanning the panel's whole grid; this grid exists because callers
    // set DontUseNativeDialog.
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout())) {
        grid->addWidget(firstBox, grid->rowCount(), 0, 1, -1);
        grid->addWidget(secondBox, grid->rowCount(), 0, 1, -1);
    }
    return {firstBox, secondBox};
}

}  // namespace

void ConfigurationDialog::SaveConfigurations() {
    QFileDialog panel(this, tr("Save Configurations"));
    // The native dialog has no widget layout, so the extra check boxes need Qt's own panel.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setNameFilters({tr("Configuration files (*.vlxcfg)"), tr("All files (*)")});
    // The extension is appended when the chosen name has none.
    panel.setDefaultSuffix(kConfigurationFileExtension);
    const auto [mark, lock] = AddCoupledOptions(panel, tr("Mark with this device's serial number"),
                                                tr("Lock to this device"), m_saveMark, m_saveLock, m_savedLockState);
    // Cancel, or no file chosen, keeps the remembered choices unchanged.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
    // Remembered in members, so the next panel opens with the same choices.
    m_saveMark = mark->isChecked();
    m_saveLock = lock->isChecked();
    m_controller.SaveConfigurations(panel.selectedFiles().front().toStdString(), m_saveMark, m_saveLock);
}

void ConfigurationDialog::RestoreConfigurations() {
    QFileDialog panel(this, tr("Restore Configurations"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    // Only an existing file can be picked.
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilters({tr("Configuration files (*.vlxcfg)")});
    const auto [push, commit] =
        AddCoupledOptions(panel, tr("Send the settings to the device"),
                          tr("Store them in the device's non-volatile memory"), m_push, m_commit, m_savedCommitState);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
    m_push = push->isChecked();
    m_commit = commit->isChecked();
    // Storing is requested only together with sending, while m_commit itself is kept: with sending
    // off and storing on, the controller gets false, false, and the next panel shows storing
    // checked but disabled.
    m_controller.RestoreConfigurations(panel.selectedFiles().front().toStdString(), m_push, m_push && m_commit);
}

}  // namespace vlx
