/*
 * A modal preferences dialog with four tabs (General, Keyboard, Reports, Ports) that reads its
 * values from the settings store and writes them back. The constructor builds every widget once.
 * UpdateWindow loads the stored values into them and resets the shortcut capture, so the widgets
 * hold stored values only after it has run. OKButton checks the port, update-server and e-mail
 * fields, writes everything back and accepts. While a shortcut button is checked, its number is
 * held in m_lastKeyButton, and the application-wide event filter sends the next key to
 * HandleKeyEvent instead of to any widget or shortcut. The static user-name helpers read the
 * account's name from the password database and drop placeholder names.
 */
#include "app/PreferencesController.h"

#include "app/KeyboardShortcut.h"
#include "device/VLXInterface.h"
#include "util/PreferenceRules.h"
#include "util/SettingsStore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace vlx::app {

namespace {

// One row of the Keyboard tab: the button's object name, a caption marked with QT_TRANSLATE_NOOP
// (translated only when SlotLabel runs), and the settings key its shortcut text is stored under.
struct ShortcutSlot {
    const char* objectName;
    const char* caption;
    const char* settingKey;
};

// In button-number order (button n is entry n - 1).
const std::array<ShortcutSlot, PreferencesController::kShortcutButtonCount> kShortcutSlots = {{
    {"focus_out_fine", QT_TRANSLATE_NOOP("PreferencesController", "Focus &out, fine step:"), keys::kFocusOutFineKey},
    {"focus_out_course", QT_TRANSLATE_NOOP("PreferencesController", "Focus out, &coarse step:"),
     keys::kFocusOutCourseKey},
    {"focus_in_fine", QT_TRANSLATE_NOOP("PreferencesController", "Focus &in, fine step:"), keys::kFocusInFineKey},
    {"focus_in_course", QT_TRANSLATE_NOOP("PreferencesController", "Focus in, co&arse step:"), keys::kFocusInCourseKey},
    {"aperture_close", QT_TRANSLATE_NOOP("PreferencesController", "C&lose aperture one step:"),
     keys::kApertureCloseKey},
    {"aperture_open", QT_TRANSLATE_NOOP("PreferencesController", "O&pen aperture one step:"), keys::kApertureOpenKey},
}};

// Row and column numbers of the radio groups, as the settings map them.
constexpr int kUnitsMetres = 0;
constexpr int kUnitsFeet = 1;
// These ids are given to QButtonGroup::addButton and compared with checkedId(). The stored e-mail
// setting is a bool that is true exactly when kEmailDirect is checked.
constexpr int kEmailThroughMailProgram = 0;
constexpr int kEmailDirect = 1;
// Skip-selected is stored as kPortScanType true, which is also what UpdateWindow assumes when the
// setting is absent.
constexpr int kScanSkipSelected = 0;
constexpr int kScanOnlySelected = 1;

// The aperture slider's range. UpdateWindow passes the stored value through
// VLXInterface::ClampApertureSpeed before setting it.
constexpr int kMinApertureSpeed = 1;
constexpr int kMaxApertureSpeed = 10;

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// A shortcut text as a button title: "&" is a mnemonic marker there.
QString ButtonTitle(const std::string& text) { return FromStd(text).replace('&', "&&"); }

// button is 1-based (1 to kShortcutButtonCount), so entry button - 1 is read. The context string
// must match the one in QT_TRANSLATE_NOOP, or the caption stays untranslated.
QString SlotLabel(int button) {
    return QCoreApplication::translate("PreferencesController", kShortcutSlots[button - 1].caption);
}

// The slot's name in running text: "Focus out, fine step".
QString SlotName(int button) { return SlotLabel(button).remove('&').remove(':'); }

// Only ASCII space, tab, CR and LF count as blank. The result is a view into the caller's storage,
// and all-blank input gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The group only tracks the button under id for checkedId() and button(id). The caller puts the
// radio into a layout, and that gives it a parent.
QRadioButton* AddRadio(QButtonGroup* group, int id, const QString& title, const char* objectName) {
    auto* radio = new QRadioButton(title);
    radio->setObjectName(objectName);
    group->addButton(radio, id);
    return radio;
}

}  // namespace

// m_ports is fixed for the dialog's life: row n of the port table is m_ports[n] in both
// UpdateWindow and OKButton.
PreferencesController::PreferencesController(QWidget* parent, std::vector<std::string> ports,
                                             std::string systemUserName)
    : QDialog(parent), m_ports(std::move(ports)), m_systemUserName(std::move(systemUserName)) {
    setObjectName("preferencesWindow");
    setWindowTitle(tr("Preferences"));
    setModal(true);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName("tabViewControl");
    m_tabs->addTab(BuildGeneralTab(), tr("General"));
    // m_keyboardTab and m_portsTab are kept so that TabChanged can tell these pages apart by
    // pointer.
    m_tabs->addTab(m_keyboardTab = BuildKeyboardTab(), tr("Keyboard"));
    m_tabs->addTab(BuildReportsTab(), tr("Reports"));
    m_tabs->addTab(m_portsTab = BuildPortsTab(), tr("Ports"));
    connect(m_tabs, &QTabWidget::currentChanged, this, &PreferencesController::TabChanged);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    m_okButton->setObjectName("OKButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
    // accepted goes to OKButton rather than straight to accept(), so invalid input leaves the
    // dialog open: accept() is called only after the checks pass and the values are saved.
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesController::OKButton);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesController::CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);

    // Keys meant for a waiting shortcut button must reach it before any
    // widget of this window (a button takes Space, the tab bar the arrows,
    // the dialog Return and Escape) and before any shortcut of the
    // application, so the filter sits on the application.
    qApp->installEventFilter(this);
}

// qApp is null once the application object is gone. Otherwise the filter is removed, so the
// application no longer calls into this destroyed dialog.
PreferencesController::~PreferencesController() {
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

QWidget* PreferencesController::BuildGeneralTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabGeneral");
    auto* form = new QFormLayout(tab);

    // Each box gets this dialog as parent at once, and the layout it is added to reparents it
    // within the dialog.
    const auto check = [this](const char* objectName, const QString& title) {
        auto* box = new QCheckBox(title, this);
        box->setObjectName(objectName);
        return box;
    };
    m_rememberWindowPositions = check("rememberWindowPositions", tr("&Remember the main window's position"));
    m_autoSearchOnStart = check("autoSearchOnStart", tr("&Search for a device at start-up"));
    m_extendedBaudRateSearch = check("extendedBaudRateSearch", tr("E&xtended baud rate search"));
    m_extendedBaudRateSearch->setToolTip(tr("Also try the less common baud rates when searching for a device."));
    m_detectPeripherals = check("detectPeripherals", tr("&Detect peripherals"));
    m_automaticReconnection = check("automaticReconnection", tr("Reconnect &automatically"));
    m_automaticReconnection->setToolTip(
        tr("When the link to the controller is lost, wait for the same controller to come back and connect "
           "to it again. The lens is not moved."));
    auto* startUp = new QVBoxLayout;
    startUp->addWidget(m_rememberWindowPositions);
    startUp->addWidget(m_autoSearchOnStart);
    form->addRow(tr("Start-up:"), startUp);
    auto* search = new QVBoxLayout;
    search->addWidget(m_extendedBaudRateSearch);
    search->addWidget(m_detectPeripherals);
    search->addWidget(m_automaticReconnection);
    form->addRow(tr("Device search:"), search);

    m_distanceUnits = new QButtonGroup(this);
    m_distanceUnits->setObjectName("distanceUnits");
    auto* units = new QHBoxLayout;
    units->addWidget(AddRadio(m_distanceUnits, kUnitsMetres, tr("&Metres (m)"), "distanceUnitsMetres"));
    units->addWidget(AddRadio(m_distanceUnits, kUnitsFeet, tr("&Feet (ft)"), "distanceUnitsFeet"));
    units->addStretch();
    form->addRow(tr("Distance units:"), units);

    m_apertureSpeed = new QSlider(Qt::Horizontal);
    m_apertureSpeed->setObjectName("apertureSpeed");
    m_apertureSpeed->setRange(kMinApertureSpeed, kMaxApertureSpeed);
    // A page step of 1 makes a click beside the handle move it by a single tick, the same as an
    // arrow key.
    m_apertureSpeed->setPageStep(1);
    m_apertureSpeed->setTickPosition(QSlider::TicksBelow);
    m_apertureSpeed->setTickInterval(1);
    m_apertureSpeed->setToolTip(tr("How fast the aperture moves: 1 is the slowest, 10 the fastest."));
    // The normal tooltip is kept so that UpdateWindow can put it back after it has swapped in the
    // library-revision message.
    m_savedApertureToolTip = m_apertureSpeed->toolTip();
    auto* speed = new QHBoxLayout;
    speed->addWidget(new QLabel(tr("Slow")));
    speed->addWidget(m_apertureSpeed, 1);
    speed->addWidget(new QLabel(tr("Fast")));
    auto* speedLabel = new QLabel(tr("&Aperture speed:"));
    speedLabel->setBuddy(m_apertureSpeed);
    form->addRow(speedLabel, speed);
    return tab;
}

QWidget* PreferencesController::BuildKeyboardTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabKeyboard");
    auto* layout = new QVBoxLayout(tab);
    auto* hint =
        new QLabel(tr("Click a button, then press the key to use for it; several keys can be tried in a "
                      "row. Click the button again when done."));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* form = new QFormLayout;
    // Button numbers are 1-based (number = i + 1), matching kShortcutSlots order. A checked button
    // means that button is waiting for a key.
    for (int i = 0; i < kShortcutButtonCount; ++i) {
        const int number = i + 1;
        auto* button = new QPushButton;
        button->setObjectName(kShortcutSlots[i].objectName);
        button->setCheckable(true);
        // Without auto-default, a focused shortcut button does not take over Return, so Return
        // still reaches the dialog's OK when no key is being captured.
        button->setAutoDefault(false);
        button->setMinimumWidth(120);
        button->setAccessibleName(SlotName(number));
        // clicked carries the new checked state: true starts waiting for a key, false stops it.
        connect(button, &QPushButton::clicked, this,
                [this, number](bool down) { ShortcutButtonToggled(number, down); });
        m_shortcutButtons[i] = button;
        auto* label = new QLabel(SlotLabel(number));
        label->setBuddy(button);
        form->addRow(label, button);
    }
    layout->addLayout(form);

    m_shortcutMessage = new QLabel;
    m_shortcutMessage->setObjectName("shortcutMessage");
    m_shortcutMessage->setWordWrap(true);
    layout->addWidget(m_shortcutMessage);
    layout->addStretch();
    return tab;
}

QWidget* PreferencesController::BuildReportsTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabReports");
    auto* form = new QFormLayout(tab);

    m_emailMethod = new QButtonGroup(this);
    m_emailMethod->setObjectName("emailMethod");
    auto* method = new QVBoxLayout;
    method->addWidget(
        AddRadio(m_emailMethod, kEmailThroughMailProgram, tr("Through my &mail program"), "emailMethodDefault"));
    method->addWidget(
        AddRadio(m_emailMethod, kEmailDirect, tr("&Directly from this application"), "emailMethodBruteForce"));
    // idClicked fires only on user clicks, not on setChecked. This is why UpdateWindow calls the
    // same enable functions itself after checking a radio.
    connect(m_emailMethod, &QButtonGroup::idClicked, this, [this](int id) {
        if (id == kEmailDirect)
            EmailMethodBruteForce();
        else
            EmailMethodDefault();
    });
    form->addRow(tr("Send reports:"), method);

    m_userName = new QLineEdit;
    m_userName->setObjectName("userName");
    m_labelName = new QLabel(tr("&Name:"));
    m_labelName->setObjectName("labelName");
    m_labelName->setBuddy(m_userName);
    form->addRow(m_labelName, m_userName);

    m_emailAddress = new QLineEdit;
    m_emailAddress->setObjectName("emailAddress");
    // textChanged also fires on setText from UpdateWindow, so the OK button follows every change
    // of this field.
    connect(m_emailAddress, &QLineEdit::textChanged, this, &PreferencesController::UpdateOkButton);
    m_labelEmail = new QLabel(tr("&E-mail address:"));
    m_labelEmail->setObjectName("labelEmail");
    m_labelEmail->setBuddy(m_emailAddress);
    form->addRow(m_labelEmail, m_emailAddress);

    // Where the direct method sends (STARTTLS on port 587 unless another is
    // named), and whom every report goes to.
    m_mailServer = new QLineEdit;
    m_mailServer->setObjectName("mailServer");
    m_mailServer->setToolTip(
        tr("The mail server for reports sent directly: a host name, or host:port "
           "([address]:port for an IPv6 address); port 587 when none is given."));
    m_labelMailServer = new QLabel(tr("Mail se&rver:"));
    m_labelMailServer->setBuddy(m_mailServer);
    form->addRow(m_labelMailServer, m_mailServer);
    m_mailCAFile = new QLineEdit;
    m_mailCAFile->setObjectName("mailCAFile");
    m_mailCAFile->setPlaceholderText(tr("The system's certificate authorities"));
    m_mailCAFile->setToolTip(
        tr("A PEM file of the certificate authority that signed the mail server's "
           "certificate (for a server with its own); empty for the system's."));
    m_labelMailCAFile = new QLabel(tr("Mail server C&A file:"));
    m_labelMailCAFile->setBuddy(m_mailCAFile);
    form->addRow(m_labelMailCAFile, m_mailCAFile);
    m_supportAddress = new QLineEdit;
    m_supportAddress->setObjectName("supportAddress");
    m_supportAddress->setToolTip(tr("The address reports are sent to."));
    auto* supportLabel = new QLabel(tr("Reports &go to:"));
    supportLabel->setBuddy(m_supportAddress);
    form->addRow(supportLabel, m_supportAddress);

    m_sendCrashReports = new QCheckBox(tr("&Look for crash reports at start-up and offer to send them"));
    m_sendCrashReports->setObjectName("sendCrashreports");
    form->addRow(m_sendCrashReports);
    return tab;
}

QWidget* PreferencesController::BuildPortsTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabPorts");
    auto* layout = new QVBoxLayout(tab);

    auto* serial = new QGroupBox(tr("Serial ports"));
    auto* serialLayout = new QVBoxLayout(serial);
    m_portScanType = new QButtonGroup(this);
    m_portScanType->setObjectName("portScanType");
    serialLayout->addWidget(
        AddRadio(m_portScanType, kScanSkipSelected, tr("S&kip the selected ports"), "portScanSkipSelected"));
    serialLayout->addWidget(
        AddRadio(m_portScanType, kScanOnlySelected, tr("Search &only the selected ports"), "portScanOnlySelected"));

    // Rows are created in UpdateWindow from m_ports. A selected row means that port is excluded
    // or, in only-selected mode, the only one searched, depending on the scan-type radios.
    m_portList = new QTableWidget(0, 1);
    m_portList->setObjectName("portList");
    m_portList->setHorizontalHeaderLabels({tr("Port")});
    m_portList->horizontalHeader()->setStretchLastSection(true);
    m_portList->verticalHeader()->hide();
    // Clicking (or Space on the current row) adds a port to the selection or
    // takes it out, without a modifier key.
    m_portList->setSelectionMode(QAbstractItemView::MultiSelection);
    m_portList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_portList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_portList->setTabKeyNavigation(false);
    m_portList->setAccessibleName(tr("Serial ports"));
    m_portList->setToolTip(tr("Click a port, or press Space on it, to select it or clear it."));
    serialLayout->addWidget(m_portList);
    m_noPorts = new QLabel(tr("No serial ports are present now."));
    serialLayout->addWidget(m_noPorts);
    layout->addWidget(serial);

    auto* network = new QGroupBox(tr("Network"));
    auto* form = new QFormLayout(network);
    m_defaultPort = new QLineEdit;
    m_defaultPort->setObjectName("txtDefaultPort");
    // The validator accepts zero to five digits, so "" and "70000" can still be typed.
    // NetworkPortIsValid then keeps OK disabled until the number passes prefs::IsValidNetworkPort.
    m_defaultPort->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), m_defaultPort));
    m_defaultPort->setMaxLength(5);
    m_defaultPort->setToolTip(tr("The TCP port used for a network address that names none (1 to 65535)."));
    connect(m_defaultPort, &QLineEdit::textChanged, this, &PreferencesController::UpdateOkButton);
    auto* portLabel = new QLabel(tr("Default &port:"));
    portLabel->setBuddy(m_defaultPort);
    form->addRow(portLabel, m_defaultPort);
    m_assumeTLS = new QCheckBox(tr("Try &TLS first"));
    m_assumeTLS->setObjectName("chkAssumeTLS");
    form->addRow(m_assumeTLS);
    m_controllerCAFile = new QLineEdit;
    m_controllerCAFile->setObjectName("txtControllerCAFile");
    m_controllerCAFile->setPlaceholderText(tr("Ask once per controller and remember it"));
    m_controllerCAFile->setToolTip(
        tr("A PEM file of your own certificate authority that signed the controllers' certificates: a controller "
           "over TLS is then trusted only when its certificate verifies against it. Empty: each controller's "
           "certificate is shown once, and remembered when you trust it."));
    auto* controllerCALabel = new QLabel(tr("Controllers' C&A file:"));
    controllerCALabel->setBuddy(m_controllerCAFile);
    form->addRow(controllerCALabel, m_controllerCAFile);
    layout->addWidget(network);

    auto* updates = new QGroupBox(tr("Updates"));
    auto* updateForm = new QFormLayout(updates);
    m_updateServer = new QLineEdit;
    m_updateServer->setObjectName("txtUpdateServer");
    m_updateServer->setToolTip(
        tr("Where updates, release notes and manuals come from: an https:// address, or a file:/// folder "
           "holding the same files (an offline mirror)."));
    connect(m_updateServer, &QLineEdit::textChanged, this, &PreferencesController::UpdateOkButton);
    auto* serverLabel = new QLabel(tr("Update &server:"));
    serverLabel->setBuddy(m_updateServer);
    updateForm->addRow(serverLabel, m_updateServer);
    m_updateCAFile = new QLineEdit;
    m_updateCAFile->setObjectName("txtUpdateCAFile");
    m_updateCAFile->setPlaceholderText(tr("The system's certificate authorities"));
    m_updateCAFile->setToolTip(
        tr("A PEM file of the certificate authority that signed the server's certificate "
           "(for a mirror with its own); empty for the system's."));
    auto* caLabel = new QLabel(tr("&CA file:"));
    caLabel->setBuddy(m_updateCAFile);
    updateForm->addRow(caLabel, m_updateCAFile);
    layout->addWidget(updates);
    return tab;
}

bool PreferencesController::UpdateServerIsValid() const {
    // The raw text goes to the rule, while OKButton stores the trimmed text.
    return prefs::IsValidUpdateServer(m_updateServer->text().toStdString());
}

bool PreferencesController::EmailAddressIsValid() const {
    // Blank input is trimmed to empty and accepted: an address is optional. Anything else must
    // pass prefs::IsMailAddress.
    const std::string address = m_emailAddress->text().trimmed().toStdString();
    return address.empty() || prefs::IsMailAddress(address);
}

// libraryRevision selects whether the aperture slider is enabled, and -1 enables it as well. The
// capture state is cleared first, so no shortcut button is left checked from an earlier showing.
void PreferencesController::UpdateWindow(int libraryRevision) {
    SettingsStore& settings = Settings();

    m_lastKeyButton = kNoShortcutButton;
    DeHighlightButtons(kNoShortcutButton);
    m_shortcutMessage->clear();
    m_closedWithButton = false;

    m_rememberWindowPositions->setChecked(settings.GetBool(keys::kRememberMainWindowPosition));
    m_autoSearchOnStart->setChecked(settings.GetBool(keys::kAutoSearchOnLoad));
    m_extendedBaudRateSearch->setChecked(settings.GetBool(keys::kExtendedBaudRateSearch));
    m_automaticReconnection->setChecked(settings.GetBool(keys::kAutomaticReconnection, true));
    m_detectPeripherals->setChecked(settings.GetBool(keys::kDetectPeripherals));
    m_sendCrashReports->setChecked(settings.GetBool(keys::kSendCrashReports));
    // The focus readout is metric exactly when the stored unit is "m".
    const bool metres = settings.GetString(keys::kDistanceUnits, "m") == "m";
    m_distanceUnits->button(metres ? kUnitsMetres : kUnitsFeet)->setChecked(true);
    m_emailAddress->setText(FromStd(settings.GetString(keys::kUserEmail)));
    m_mailServer->setText(FromStd(settings.GetString(keys::kMailServer)));
    m_mailCAFile->setText(FromStd(settings.GetString(keys::kMailCAFile)));
    m_supportAddress->setText(FromStd(settings.GetString(keys::kSupportAddress)));

    // Without a stored value the speed is 2, and any stored value is clamped before the slider
    // gets it.
    const long long speed = settings.GetInteger(keys::kApertureMovement, 2);
    m_apertureSpeed->setValue(VLXInterface::ClampApertureSpeed(speed));
    // If libraryRevision is below kFirstRevisionWithApertureSpeed and not -1, the slider is
    // disabled and its tooltip names the first revision that supports it. Otherwise the saved
    // tooltip returns.
    const bool speedAdjustable = libraryRevision >= kFirstRevisionWithApertureSpeed || libraryRevision == -1;
    m_apertureSpeed->setEnabled(speedAdjustable);
    m_apertureSpeed->setToolTip(
        speedAdjustable
            ? m_savedApertureToolTip
            : tr("This feature is active for library versions %1 and up.").arg(kFirstRevisionWithApertureSpeed));

    // Loads each slot's stored text into m_shortcutTexts and onto its button, slot n from entry n
    // - 1.
    for (int n = 1; n <= kShortcutButtonCount; ++n)
        SetShortcutText(n, settings.GetString(kShortcutSlots[n - 1].settingKey));

    // A usable system name wins over the stored one and is written to the settings at once, before
    // OK or Cancel. m_needsUserName also keeps the name field disabled in direct mode when such a
    // name exists.
    const std::string systemName = UsableUserName(m_systemUserName);
    m_needsUserName = systemName.empty();
    if (m_needsUserName) {
        m_userName->setText(FromStd(settings.GetString(keys::kUserName)));
    } else {
        m_userName->setText(FromStd(systemName));
        settings.Set(keys::kUserName, systemName);
    }

    // setChecked does not emit idClicked, so the matching enable function is called here by hand.
    const bool direct = settings.GetBool(keys::kEmailMethodBruteForce);
    m_emailMethod->button(direct ? kEmailDirect : kEmailThroughMailProgram)->setChecked(true);
    if (direct)
        EmailMethodBruteForce();
    else
        EmailMethodDefault();

    // An unset scan type counts as skip-selected.
    const bool skipSelected = settings.GetBool(keys::kPortScanType, true);
    m_portScanType->button(skipSelected ? kScanSkipSelected : kScanOnlySelected)->setChecked(true);

    // A row starts selected when its port is in the stored excluded list. For example, stored {A,
    // C} and present ports {A, B} select A only, and C is not listed at all.
    const std::vector<std::string> excluded = settings.GetStringList(keys::kExcludedPorts);
    m_portList->clearSelection();
    m_portList->setRowCount(static_cast<int>(m_ports.size()));
    for (int row = 0; row < static_cast<int>(m_ports.size()); ++row) {
        auto* item = new QTableWidgetItem(FromStd(m_ports[row]));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_portList->setItem(row, 0, item);
        item->setSelected(std::find(excluded.begin(), excluded.end(), m_ports[row]) != excluded.end());
    }
    // The notice shows only when no ports were passed in. The table stays visible with zero rows.
    m_noPorts->setVisible(m_ports.empty());

    // 992 is used when no port is stored.
    m_defaultPort->setText(QString::number(settings.GetInteger(keys::kNetworkPort, 992)));
    m_assumeTLS->setChecked(settings.GetBool(keys::kAssumeTLS, true));
    m_updateServer->setText(FromStd(settings.GetString(keys::kUpdateServerURL)));
    m_updateCAFile->setText(FromStd(settings.GetString(keys::kUpdateCAFile)));
    m_controllerCAFile->setText(FromStd(settings.GetString(keys::kControllerCAFile)));
    // textChanged does not fire when setText repeats the current text, so the OK state is computed
    // once more here to cover every field.
    UpdateOkButton();
}

void PreferencesController::OKButton() {
    // The OK button is normally disabled in these cases already, but the checks are repeated so
    // that a failed one returns with nothing written and the dialog still open.
    if (!NetworkPortIsValid() || !UpdateServerIsValid() || !EmailAddressIsValid()) return;
    m_closedWithButton = true;
    SettingsStore& settings = Settings();

    settings.Set(keys::kRememberMainWindowPosition, m_rememberWindowPositions->isChecked());
    settings.Set(keys::kAutoSearchOnLoad, m_autoSearchOnStart->isChecked());
    settings.Set(keys::kExtendedBaudRateSearch, m_extendedBaudRateSearch->isChecked());
    settings.Set(keys::kAutomaticReconnection, m_automaticReconnection->isChecked());
    settings.Set(keys::kDetectPeripherals, m_detectPeripherals->isChecked());
    settings.Set(keys::kSendCrashReports, m_sendCrashReports->isChecked());
    // Units are stored as the strings "m" and "ft", which UpdateWindow reads back by comparing
    // with "m".
    settings.Set(keys::kDistanceUnits, std::string(m_distanceUnits->checkedId() == kUnitsMetres ? "m" : "ft"));
    settings.Set(keys::kApertureMovement, static_cast<long long>(m_apertureSpeed->value()));
    for (int n = 1; n <= kShortcutButtonCount; ++n)
        settings.Set(kShortcutSlots[n - 1].settingKey, m_shortcutTexts[n - 1]);
    settings.Set(keys::kEmailMethodBruteForce, m_emailMethod->checkedId() == kEmailDirect);
    settings.Set(keys::kPortScanType, m_portScanType->checkedId() == kScanSkipSelected);
    settings.Set(keys::kUserName, m_userName->text().toStdString());
    settings.Set(keys::kUserEmail, m_emailAddress->text().trimmed().toStdString());
    settings.Set(keys::kMailServer, m_mailServer->text().trimmed().toStdString());
    settings.Set(keys::kMailCAFile, m_mailCAFile->text().trimmed().toStdString());
    settings.Set(keys::kSupportAddress, m_supportAddress->text().trimmed().toStdString());
    // The validator and the check above guarantee the text is a number of at most five digits.
    settings.Set(keys::kNetworkPort, static_cast<long long>(m_defaultPort->text().toUInt()));
    settings.Set(keys::kAssumeTLS, m_assumeTLS->isChecked());
    settings.Set(keys::kUpdateServerURL, m_updateServer->text().trimmed().toStdString());
    settings.Set(keys::kUpdateCAFile, m_updateCAFile->text().trimmed().toStdString());
    settings.Set(keys::kControllerCAFile, m_controllerCAFile->text().trimmed().toStdString());

    // Only the ports present now are decided here: one excluded earlier and
    // unplugged since stays excluded.
    std::vector<std::string> excluded = settings.GetStringList(keys::kExcludedPorts);
    std::vector<std::string> selected;
    for (int row = 0; row < m_portList->rowCount(); ++row)
        if (m_portList->item(row, 0)->isSelected()) selected.push_back(m_ports[row]);
    const auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Worked example: stored excluded {A, C}, present ports {A, B}, selected {B}. A is present and
    // unselected, so it is erased, and C stays because it is absent. B is then appended, giving
    // {C, B}. Appending keeps each name only once.
    std::erase_if(excluded,
                  [&](const std::string& name) { return contains(m_ports, name) && !contains(selected, name); });
    for (const std::string& name : selected)
        if (!contains(excluded, name)) excluded.push_back(name);
    settings.Set(keys::kExcludedPorts, excluded);

    // accept() comes only after every setting has been written.
    accept();
}

// Cancel writes no settings; only the user name stored by UpdateWindow remains. m_closedWithButton
// tells this apart from closing the window another way.
void PreferencesController::CancelButton() {
    m_closedWithButton = true;
    reject();
}

// Returns true when the key was consumed, which happens whenever a button is waiting. A unique key
// replaces that slot's text, and the button stays checked so another key can be tried. A key
// already held by another slot beeps on press and names that slot, and the old text stays.
bool PreferencesController::HandleKeyEvent(const QKeyEvent& event) {
    if (m_lastKeyButton == kNoShortcutButton) return false;
    const std::string text = KeyboardShortcut::GetKeyboardStringFromEvent(event);
    // A modifier on its own: the key that goes with it is still to come.
    if (text.empty()) return true;
    if (IsUniqueKey(text, m_lastKeyButton)) {
        SetShortcutText(m_lastKeyButton, text);
        m_shortcutMessage->clear();
    } else if (event.type() == QEvent::KeyPress) {
        QApplication::beep();
        for (int n = 1; n <= kShortcutButtonCount; ++n) {
            if (n != m_lastKeyButton && m_shortcutTexts[n - 1] == text)
                m_shortcutMessage->setText(tr("%1 is already the shortcut for \"%2\".")
                                               .arg(FromStd(KeyboardShortcut::DisplayText(text)), SlotName(n)));
        }
    }
    return true;
}

// The slot being set is skipped, so pressing the key it already has counts as unique and simply
// keeps it.
bool PreferencesController::IsUniqueKey(const std::string& text, int button) const {
    for (int n = 1; n <= kShortcutButtonCount; ++n)
        if (n != button && m_shortcutTexts[n - 1] == text) return false;
    return true;
}

// Unchecks every shortcut button except number button, and leaves that one's checked state as it
// is.
void PreferencesController::DeHighlightButtons(int button) {
    for (int n = 1; n <= kShortcutButtonCount; ++n)
        if (n != button) m_shortcutButtons[n - 1]->setChecked(false);
}

// Checking a button unchecks the others, so only one slot waits at a time. Unchecking the waiting
// button ends capture and clears the prompt.
void PreferencesController::ShortcutButtonToggled(int button, bool down) {
    m_lastKeyButton = down ? button : kNoShortcutButton;
    DeHighlightButtons(m_lastKeyButton);
    m_shortcutMessage->setText(down ? tr("Press the key for \"%1\".").arg(SlotName(button)) : QString());
}

// Slot numbers are 1-based. The stored text is kept exactly as captured. The button shows
// DisplayText with each "&" doubled, so no mnemonic is made from it.
void PreferencesController::SetShortcutText(int button, const std::string& text) {
    m_shortcutTexts[button - 1] = text;
    // Shown with this desktop's key names; stored as captured.
    m_shortcutButtons[button - 1]->setText(ButtonTitle(KeyboardShortcut::DisplayText(text)));
}

// Leaving the Keyboard tab ends any capture, so keys typed on other tabs are not taken as
// shortcuts. On the Ports tab the table takes focus, so Space toggles the current row straight
// away.
void PreferencesController::TabChanged(int index) {
    QWidget* page = m_tabs->widget(index);
    if (page != m_keyboardTab) {
        m_lastKeyButton = kNoShortcutButton;
        DeHighlightButtons(kNoShortcutButton);
        m_shortcutMessage->clear();
    }
    if (page == m_portsTab) m_portList->setFocus();
}

// Disables the name, address, server and CA fields and their labels, but keeps their text, which
// OKButton still saves.
void PreferencesController::EmailMethodDefault() {
    m_userName->setEnabled(false);
    m_emailAddress->setEnabled(false);
    m_labelName->setEnabled(false);
    m_labelEmail->setEnabled(false);
    m_mailServer->setEnabled(false);
    m_labelMailServer->setEnabled(false);
    m_mailCAFile->setEnabled(false);
    m_labelMailCAFile->setEnabled(false);
}

// The name field is enabled only when no usable system user name was found. Its label is enabled
// either way.
void PreferencesController::EmailMethodBruteForce() {
    m_emailAddress->setEnabled(true);
    m_userName->setEnabled(m_needsUserName);
    m_labelName->setEnabled(true);
    m_labelEmail->setEnabled(true);
    m_mailServer->setEnabled(true);
    m_labelMailServer->setEnabled(true);
    m_mailCAFile->setEnabled(true);
    m_labelMailCAFile->setEnabled(true);
}

bool PreferencesController::NetworkPortIsValid() const {
    bool ok = false;
    // toUInt fails on empty text, and ok stays false, so an empty field is invalid whatever the
    // range rule says.
    const unsigned port = m_defaultPort->text().toUInt(&ok);
    return ok && prefs::IsValidNetworkPort(port);
}

// Called from the textChanged signals and at the end of UpdateWindow. It uses the same three
// checks as OKButton.
void PreferencesController::UpdateOkButton() {
    m_okButton->setEnabled(NetworkPortIsValid() && UpdateServerIsValid() && EmailAddressIsValid());
}

// As an application filter this sees every object's events. It acts only while a button is
// waiting, and only on key presses and shortcut overrides sent to widgets inside this dialog's
// window. Key releases and everything else go on to QDialog::eventFilter.
bool PreferencesController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (m_lastKeyButton != kNoShortcutButton && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        // Accepting the override turns a would-be shortcut into a key press,
        // which then comes here.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // When HandleKeyEvent returns false the event is passed on, but with a button waiting it
        // returns true.
        if (HandleKeyEvent(*static_cast<QKeyEvent*>(event))) return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Returns empty for blank text or an exact, case-sensitive placeholder ("User", "Guest", "Owner",
// "."). Otherwise anything from "(" on is cut and the rest is trimmed, so " Lab PC (work) " gives
// "Lab PC". The placeholder test runs before the cut.
std::string PreferencesController::UsableUserName(std::string_view value) {
    value = Trimmed(value);
    if (value.empty() || value == "User" || value == "Guest" || value == "Owner" || value == ".") return {};
    if (const size_t paren = value.find('('); paren != std::string_view::npos) value = Trimmed(value.substr(0, paren));
    return std::string(value);
}

// Takes the account field's first comma-separated part. For example, "Lab Operator,Room 4,," gives
// "Lab Operator", and text with no comma is used whole because find returns npos.
std::string PreferencesController::UserNameFromAccountField(std::string_view gecos) {
    return UsableUserName(gecos.substr(0, gecos.find(',')));
}

std::string PreferencesController::SystemUserName() {
    // sysconf gives -1 when the limit is indeterminate, and then a 16384-byte buffer is used.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, a missing entry or a null account field all give the empty name, which makes
    // UpdateWindow fall back to the stored user name.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_gecos == nullptr)
        return {};
    return UserNameFromAccountField(found->pw_gecos);
}

}  // namespace vlx::app
