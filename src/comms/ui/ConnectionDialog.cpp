/*
 * Builds and runs a modal dialog that keeps at most one address source chosen: a serial port, a
 * recent entry, or a typed host. Each control's handler puts the other two back to nothing.
 * CheckConnectButton then enables Connect and makes it the default button only while some source
 * is chosen. ConnectPressed takes the typed text first, then the recent pop-up, then the port
 * pop-up, and stores the result in m_address. It ends the run with a code that also carries the
 * cleared-recents bit. Run copies m_address out only when Connect or Cancel set it.
 */
#include "comms/ui/ConnectionDialog.h"

#include "comms/ui/DialogHelpers.h"

#include "util/TextHelpers.h"
#include "util/UIServices.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace vlx {

// FillPopUp puts this at index 0 of every non-empty pop-up, so a current index of 1 or more always
// means a real entry and index 0 means nothing chosen.
const QString SpecificConnectionDialog::kSelectItem = QStringLiteral("----Select----");
const QString SpecificConnectionDialog::kDefaultTitle = QStringLiteral("Connect to a Device");

namespace {}  // namespace

// The recents and ports are moved in. BuildControls must run before FillPopUp, which writes into
// the combo boxes it creates.
SpecificConnectionDialog::SpecificConnectionDialog(QWidget* client, const std::optional<QString>& title,
                                                   std::vector<std::string> recents, std::vector<std::string> ports)
    : QDialog(client), m_clientWindow(client), m_recents(std::move(recents)), m_ports(std::move(ports)) {
    setObjectName(QStringLiteral("SpecificConnectionDialog"));
    setWindowTitle(title.value_or(kDefaultTitle));
    setModal(true);
    BuildControls();

    // The pop-ups are filled before CheckConnectButton, so Connect starts disabled: both pop-ups
    // rest on index 0 (or hold no items) and the host field is empty.
    FillPopUp(m_localPorts, m_ports);
    FillPopUp(m_recentsPopUp, m_recents);
    // With no recents there is nothing to clear, so the button starts disabled.
    m_clearRecents->setEnabled(!m_recents.empty());
    CheckConnectButton();
    // Start where the user most likely chooses.
    (m_ports.empty() ? static_cast<QWidget*>(m_networkHost) : m_localPorts)->setFocus(Qt::OtherFocusReason);
}

// Every widget is created with this dialog as parent, so Qt deletes them with it. Only the widgets
// that handlers touch later are kept in members.
void SpecificConnectionDialog::BuildControls() {
    auto* intro =
        new QLabel(tr("Choose a serial port or a recent connection, or type the network address of a device."), this);
    intro->setWordWrap(true);

    m_localPorts = new QComboBox(this);
    m_localPorts->setObjectName(QStringLiteral("btnLocalPorts"));
    // The placeholder shows while the current index is -1. That happens when FillPopUp added
    // nothing, and for the recents box after ClearRecents.
    m_localPorts->setPlaceholderText(tr("No serial ports found"));
    m_localPorts->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // With AdjustToContents this sets a floor of 24 characters, so short entries don't make the
    // box narrow.
    m_localPorts->setMinimumContentsLength(24);
    auto* portsLabel = new QLabel(tr("Serial &port:"), this);
    portsLabel->setBuddy(m_localPorts);

    m_networkHost = new QLineEdit(this);
    m_networkHost->setObjectName(QStringLiteral("txtNetworkHost"));
    m_networkHost->setPlaceholderText(tr("host or host:port"));
    m_networkHost->setClearButtonEnabled(true);
    // The label is a member. Its buddy makes the &A mnemonic move the focus to the host field.
    m_networkHostLabel = new QLabel(tr("Network &address:"), this);
    m_networkHostLabel->setObjectName(QStringLiteral("lblNetworkHost"));
    m_networkHostLabel->setBuddy(m_networkHost);

    m_recentsPopUp = new QComboBox(this);
    m_recentsPopUp->setObjectName(QStringLiteral("btnRecents"));
    m_recentsPopUp->setPlaceholderText(tr("No recent connections"));
    m_recentsPopUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_recentsPopUp->setMinimumContentsLength(24);
    auto* recentsLabel = new QLabel(tr("&Recent connection:"), this);
    recentsLabel->setBuddy(m_recentsPopUp);

    m_clearRecents = new QPushButton(tr("C&lear List"), this);
    m_clearRecents->setObjectName(QStringLiteral("btnClearRecents"));
    m_clearRecents->setToolTip(tr("Forget all recent connections"));

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_connect = new QPushButton(tr("&Connect"), this);
    m_connect->setObjectName(QStringLiteral("btnConnect"));

    // Return belongs to Connect only while something is chosen; no button
    // takes it over just by getting the focus (see keyPressEvent).
    for (QPushButton* button : {m_clearRecents, m_cancel, m_connect}) button->setAutoDefault(false);

    // Rows 0 and 1 span columns 1–2. Row 2 splits its room between the recents pop-up and the
    // Clear List button. Column 1 takes any extra width.
    auto* grid = new QGridLayout;
    grid->addWidget(portsLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(m_localPorts, 0, 1, 1, 2);
    grid->addWidget(m_networkHostLabel, 1, 0, Qt::AlignRight);
    grid->addWidget(m_networkHost, 1, 1, 1, 2);
    grid->addWidget(recentsLabel, 2, 0, Qt::AlignRight);
    grid->addWidget(m_recentsPopUp, 2, 1);
    grid->addWidget(m_clearRecents, 2, 2);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_connect);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(4);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // SetFixedSize holds the dialog at its layout's size hint, so the user cannot resize it. It
    // follows the pop-ups when AdjustToContents changes their widths.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The tab order runs down the grid and then through the buttons, left to right.
    setTabOrder(m_localPorts, m_networkHost);
    setTabOrder(m_networkHost, m_recentsPopUp);
    setTabOrder(m_recentsPopUp, m_clearRecents);
    setTabOrder(m_clearRecents, m_cancel);
    setTabOrder(m_cancel, m_connect);

    // textEdited fires only for the user's typing, not for the clear() calls in PortChosen and
    // RecentChosen. If it fired for those, HostEdited would put back to index 0 the pop-up that
    // was just chosen.
    connect(m_networkHost, &QLineEdit::textEdited, this, [this] { HostEdited(); });
    // activated fires only for the user's picks, not for the setCurrentIndex calls the other
    // handlers make, so the handlers never trigger each other.
    connect(m_localPorts, &QComboBox::activated, this, [this](int index) { PortChosen(index); });
    connect(m_recentsPopUp, &QComboBox::activated, this, [this](int index) { RecentChosen(index); });
    connect(m_clearRecents, &QPushButton::clicked, this, [this] { ClearRecents(); });
    connect(m_connect, &QPushButton::clicked, this, [this] { ConnectPressed(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { CancelPressed(); });
}

// An empty list leaves the box with no items (index -1, placeholder shown). For example, ports
// {"COM3","COM4"} give the items [kSelectItem, COM3, COM4] at index 0.
void SpecificConnectionDialog::FillPopUp(QComboBox* popUp, const std::vector<std::string>& entries) {
    popUp->clear();
    if (entries.empty()) return;
    popUp->addItem(kSelectItem);
    for (const std::string& entry : entries) popUp->addItem(QString::fromStdString(entry));
    popUp->setCurrentIndex(0);
}

// A field holding only spaces therefore counts as nothing typed, both here and in ConnectPressed.
std::string SpecificConnectionDialog::TypedAddress() const { return RemoveSpaces(m_networkHost->text().toStdString()); }

// A current index of -1 (empty box) and 0 (kSelectItem) both count as nothing chosen.
void SpecificConnectionDialog::CheckConnectButton() {
    const bool chosen =
        !TypedAddress().empty() || m_recentsPopUp->currentIndex() >= 1 || m_localPorts->currentIndex() >= 1;
    m_connect->setEnabled(chosen);
    // No button is auto-default, so QDialog's own Return handling presses Connect only while this
    // is true.
    m_connect->setDefault(chosen);
}

// Typing takes over from both pop-ups. The count checks skip an empty box, which has no index 0.
void SpecificConnectionDialog::HostEdited() {
    if (m_localPorts->count() > 0) m_localPorts->setCurrentIndex(0);
    if (m_recentsPopUp->count() > 0) m_recentsPopUp->setCurrentIndex(0);
    CheckConnectButton();
}

// Picking kSelectItem (index 0) leaves the other sources as they are and only rechecks Connect.
void SpecificConnectionDialog::PortChosen(int index) {
    if (index >= 1) {
        if (m_recentsPopUp->count() > 0) m_recentsPopUp->setCurrentIndex(0);
        m_networkHost->clear();
    }
    CheckConnectButton();
}

void SpecificConnectionDialog::RecentChosen(int index) {
    if (index >= 1) {
        if (m_localPorts->count() > 0) m_localPorts->setCurrentIndex(0);
        m_networkHost->clear();
    }
    CheckConnectButton();
}

// The bit stays in m_returnCode, so every later ending (Connect, Cancel, the close box) reports
// it. Only the pop-up is emptied; m_recents is not changed.
void SpecificConnectionDialog::ClearRecents() {
    m_returnCode |= kRecentsCleared;
    m_recentsPopUp->clear();
    // Keep the keyboard focus in the dialog's chain rather than on a
    // disabled button.
    if (m_clearRecents->hasFocus()) m_networkHost->setFocus(Qt::OtherFocusReason);
    // The button stays disabled for the rest of this dialog's life.
    m_clearRecents->setEnabled(false);
    CheckConnectButton();
}

// The typed text wins; otherwise the recent entry comes before the port. For example, with an
// empty host field and the second recent entry chosen, that entry's text is stored and the code is
// 1, or 4097 if the list was cleared.
void SpecificConnectionDialog::ConnectPressed() {
    std::string address = TypedAddress();
    if (address.empty()) {
        if (m_recentsPopUp->currentIndex() >= 1)
            address = m_recentsPopUp->currentText().toStdString();
        else if (m_localPorts->currentIndex() >= 1)
            address = m_localPorts->currentText().toStdString();
    }
    m_address = std::move(address);
    done(m_returnCode | kConnectPressed);
}

// The empty string is still a value, so Run overwrites the caller's address with empty text. This
// differs from reject, which leaves it alone.
void SpecificConnectionDialog::CancelPressed() {
    m_address = std::string();
    done(m_returnCode);
}

// m_address stays unset, so Run leaves the caller's string as it was.
void SpecificConnectionDialog::reject() { done(m_returnCode); }

// Escape is routed to the Cancel button rather than to QDialog's default reject, so it also
// empties the caller's address.
void SpecificConnectionDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        // Escape means the Cancel button.
        m_cancel->click();
        return;
    }
    if (IsReturnKey(event)) {
        // A focused button takes Return for itself; anywhere else Return
        // presses the default button, if there is one (QDialog).
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr && button->isEnabled()) {
            button->click();
            return;
        }
    }
    // Other keys, and Return with no enabled button focused, go to QDialog. For Return, it presses
    // Connect only while Connect is the default button.
    QDialog::keyPressEvent(event);
}

// Clearing m_address first keeps a value from an earlier run of the same dialog from being
// returned. exec gives back the value passed to done.
int SpecificConnectionDialog::Run(std::string& address) {
    m_address.reset();
    CenterDialogOverClient(this, m_clientWindow);
    const int code = exec();
    // Only ConnectPressed and CancelPressed set m_address.
    if (m_address) address = *m_address;
    return code;
}

}  // namespace vlx
