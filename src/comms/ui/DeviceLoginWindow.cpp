/*
 * Builds and runs a modal login dialog with a user-name field and two password fields sharing one
 * place, one masked and one in clear. Only one password field is shown at a time; the eye button
 * swaps them and moves the text across. CheckOkKey makes OK the default button once a name and a
 * password are typed, and keyPressEvent lets a focused button take Return. OkPressed copies the
 * name, moves the password out with TakeSecretText and ends the run. Every ending goes through
 * done, which empties both password fields. Run hands out a copy of the answer and then wipes its
 * own.
 */
#include "comms/ui/DeviceLoginWindow.h"

#include "comms/ui/DialogHelpers.h"

#include <QApplication>
#include <QByteArray>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vlx {

// Shown under the fields only when the constructor's showWarning is true.
const QString DeviceLoginWindow::kNotSecureText =
    QStringLiteral("This connection is not encrypted: the password is sent as plain text.");

namespace {

// OkPressed passes this to done. Run ignores exec's result and reads m_answer.accepted instead.
constexpr int kOkResult = 1;

// An eye drawn on a 16-unit grid at size x size pixels, struck through when
// not open.
QPixmap DrawEye(bool open, int size, const QColor& color) {
    // The transparent fill leaves only the strokes opaque. The scale maps the 16-unit grid onto
    // the pixmap; for example, at size 32 the factor is 2, so the pupil of radius 1.1 is drawn 2.2
    // px wide.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);

    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath outline;
    // Two quadratic curves join the corners (1.5,8) and (14.5,8), one bowing up and one down, to
    // form the lids.
    outline.moveTo(1.5, 8);
    outline.quadTo(8, 1, 14.5, 8);
    outline.quadTo(8, 15, 1.5, 8);
    painter.drawPath(outline);
    painter.drawEllipse(QPointF(8, 8), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(8, 8), 1.1, 1.1);

    if (!open) {
        const QLineF slash(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
        // Cut a gap around the stroke so it reads clearly over the outline.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // The 3.4-wide clear stroke under the 1.3-wide line leaves about (3.4 − 1.3) / 2 ≈ 1 unit
        // of transparent margin on each side of the slash.
        painter.setPen(QPen(Qt::transparent, 3.4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(slash);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(pen);
        painter.drawLine(slash);
    }
    return pixmap;
}

// Moves the text of a password field into out as UTF-8 and empties the
// field. The temporary copies are overwritten before they are released.
void TakeSecretText(QLineEdit* field, std::string& out) {
    QString text = field->text();
    // setText (unlike clear) also drops the field's undo history.
    field->setText(QString());
    QByteArray utf8 = text.toUtf8();
    // out takes utf8.size() bytes, so it holds the whole UTF-8 text, not just the part up to the
    // first NUL.
    out.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    utf8.fill('\0');
    text.fill(QChar(0));
}

// Applied to both password fields, so the clear-text field gets the same input-method hints as the
// masked one.
void ConfigureSecretField(QLineEdit* field) {
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhHiddenText);
}

}  // namespace

// An empty title falls back to "Device Login". CheckOkKey runs before the window is shown, so OK
// does not start as the default button.
DeviceLoginWindow::DeviceLoginWindow(QWidget* client, const QString& title, bool showWarning)
    : QDialog(client), m_clientWindow(client) {
    setObjectName(QStringLiteral("theWindow"));
    setWindowTitle(title.isEmpty() ? tr("Device Login") : title);
    setModal(true);
    BuildControls(showWarning);
    CheckOkKey();
    m_userName->setFocus(Qt::OtherFocusReason);
}

// The fields and m_answer's password are wiped again here. This covers a window that is destroyed
// without Run having wiped them.
DeviceLoginWindow::~DeviceLoginWindow() {
    WipeFields();
    WipeSecret(m_answer.password);
}

void DeviceLoginWindow::BuildControls(bool showWarning) {
    auto* intro = new QLabel(tr("Enter a user name and password for the device."), this);
    intro->setWordWrap(true);
    // Wide enough that neither message wraps into a ragged column.
    intro->setMinimumWidth(fontMetrics().averageCharWidth() * 56);

    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QStringLiteral("txtUserName"));
    // The user name gets no prediction or auto-capitals but stays visible, and it is not marked as
    // sensitive the way the password fields are.
    m_userName->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    auto* userLabel = new QLabel(tr("&User name:"), this);
    userLabel->setBuddy(m_userName);

    // Both password fields share one place; only the one in use is shown.
    m_passwordSecure = new QLineEdit(this);
    m_passwordSecure->setObjectName(QStringLiteral("txtPasswordSecure"));
    // The masked field starts in use, with the label's buddy on it. ToggleShowPassword moves both
    // the text and the buddy to the clear field.
    m_passwordSecure->setEchoMode(QLineEdit::Password);
    ConfigureSecretField(m_passwordSecure);
    m_passwordNormal = new QLineEdit(this);
    m_passwordNormal->setObjectName(QStringLiteral("txtPasswordNormal"));
    ConfigureSecretField(m_passwordNormal);
    m_passwordNormal->hide();
    m_passwordLabel = new QLabel(tr("&Password:"), this);
    m_passwordLabel->setBuddy(m_passwordSecure);

    // Checkable, so a click flips its checked state. ToggleShowPassword then sets that state from
    // m_showingPassword so the two stay in step.
    m_showPassword = new QToolButton(this);
    m_showPassword->setObjectName(QStringLiteral("btnShowPassword"));
    m_showPassword->setCheckable(true);
    m_showPassword->setAutoRaise(true);
    m_showPassword->setIcon(EyeIcon(false));
    m_showPassword->setToolTip(tr("Show the password"));
    m_showPassword->setAccessibleName(tr("Show password"));

    m_notSecure = new QLabel(kNotSecureText, this);
    m_notSecure->setObjectName(QStringLiteral("lblNotSecure"));
    m_notSecure->setWordWrap(true);
    // A hidden label takes no room, and with SetFixedSize the window is that much shorter.
    m_notSecure->setVisible(showWarning);

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("btnOK"));
    // Return belongs to OK only once both texts are typed; no button takes
    // it over just by getting the focus (see keyPressEvent).
    m_cancel->setAutoDefault(false);
    m_ok->setAutoDefault(false);

    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(2);
    // Both fields have stretch 1 in the same row. Only one is ever visible, and it takes the whole
    // width next to the eye button.
    passwordRow->addWidget(m_passwordSecure, 1);
    passwordRow->addWidget(m_passwordNormal, 1);
    passwordRow->addWidget(m_showPassword);

    auto* grid = new QGridLayout;
    grid->addWidget(userLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(m_userName, 0, 1);
    grid->addWidget(m_passwordLabel, 1, 0, Qt::AlignRight);
    grid->addLayout(passwordRow, 1, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(4);
    layout->addLayout(grid);
    layout->addWidget(m_notSecure);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The hidden password field is in the chain but is skipped, so Tab always reaches the visible
    // one.
    setTabOrder(m_userName, m_passwordSecure);
    setTabOrder(m_passwordSecure, m_passwordNormal);
    setTabOrder(m_passwordNormal, m_showPassword);
    setTabOrder(m_showPassword, m_cancel);
    setTabOrder(m_cancel, m_ok);

    // textChanged (unlike textEdited) also fires for the setText calls in ToggleShowPassword and
    // WipeFields, so the OK default is rechecked then too.
    for (QLineEdit* field : {m_userName, m_passwordNormal, m_passwordSecure})
        connect(field, &QLineEdit::textChanged, this, [this] { CheckOkKey(); });
    connect(m_showPassword, &QToolButton::clicked, this, [this] { ToggleShowPassword(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OkPressed(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The colour comes from the application palette's active button text at the time of the call.
// QIcon picks the nearest of the four sizes when it paints.
QIcon DeviceLoginWindow::EyeIcon(bool open) {
    const QColor color = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(DrawEye(open, size, color));
    return icon;
}

QLineEdit* DeviceLoginWindow::PasswordInUse() const { return m_showingPassword ? m_passwordNormal : m_passwordSecure; }

// Either password field counts, since only one holds the text. m_ok stays enabled throughout; only
// its default status changes.
void DeviceLoginWindow::CheckOkKey() {
    const bool complete =
        !m_userName->text().isEmpty() && (!m_passwordNormal->text().isEmpty() || !m_passwordSecure->text().isEmpty());
    m_ok->setDefault(complete);
}

// The text is copied before the old field is emptied. The new field is shown and given the focus
// before the old one is hidden. Hiding the focused field first would let Qt move the focus to some
// other widget.
void DeviceLoginWindow::ToggleShowPassword() {
    QLineEdit* hiding = PasswordInUse();
    m_showingPassword = !m_showingPassword;
    QLineEdit* showing = PasswordInUse();

    m_showPassword->setChecked(m_showingPassword);
    m_showPassword->setIcon(EyeIcon(m_showingPassword));
    m_showPassword->setToolTip(m_showingPassword ? tr("Hide the password") : tr("Show the password"));

    // The password moves to the field now shown; the hidden one keeps no copy.
    showing->setText(hiding->text());
    hiding->setText(QString());
    const bool hadFocus = hiding->hasFocus();
    showing->show();
    if (hadFocus) showing->setFocus(Qt::OtherFocusReason);
    hiding->hide();
    // The mnemonic &P then reaches the field that is visible.
    m_passwordLabel->setBuddy(showing);

    // This selects the last character; for example, a length of 8 selects position 7 with a length
    // of 1.
    const int length = static_cast<int>(showing->text().size());
    if (length > 0) showing->setSelection(length - 1, 1);
    showing->update();
}

// The user name is copied as it is. The password leaves its field through TakeSecretText, which
// also empties the field, before done runs.
void DeviceLoginWindow::OkPressed() {
    m_answer.accepted = true;
    m_answer.userName = m_userName->text().toStdString();
    TakeSecretText(PasswordInUse(), m_answer.password);
    done(kOkResult);
}

// Only the password fields are emptied; the user name stays.
void DeviceLoginWindow::WipeFields() {
    // setText also drops each field's undo history.
    m_passwordNormal->setText(QString());
    m_passwordSecure->setText(QString());
}

// QDialog's reject ends in done too, so Cancel, Escape and the close box all empty the fields
// here, as OK does.
void DeviceLoginWindow::done(int result) {
    WipeFields();
    QDialog::done(result);
}

// The cast is to QAbstractButton, so the eye tool button also takes Return while focused. Escape
// is not handled here: QDialog's handler calls reject, which reaches done.
void DeviceLoginWindow::keyPressEvent(QKeyEvent* event) {
    if (IsReturnKey(event)) {
        // A focused button takes Return for itself; anywhere else Return
        // presses OK only while it is the default button (QDialog).
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button != nullptr && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

// m_answer starts empty, so a run that is not accepted returns a default LoginAnswer. The member's
// password is wiped after it has been copied into the result.
LoginAnswer DeviceLoginWindow::Run() {
    m_answer = LoginAnswer{};
    CenterDialogOverClient(this, m_clientWindow);
    exec();
    LoginAnswer answer;
    if (m_answer.accepted) {
        answer.accepted = true;
        answer.userName = m_answer.userName;
        answer.password = m_answer.password;
    }
    WipeSecret(m_answer.password);
    m_answer = LoginAnswer{};
    return answer;
}

// The window lives only for this call, and its destructor wipes the fields once more after Run
// returns.
LoginAnswer DeviceLoginWindow::Ask(QWidget* client, const LoginRequest& request) {
    DeviceLoginWindow window(client, QString::fromStdString(request.title), request.showNotSecureWarning);
    return window.Run();
}

}  // namespace vlx
