// The window that asks for a user name and a password when a networked
// controller wants a login.
//
// The password is typed masked unless the user chooses to show it. It is
// never logged; the fields are emptied when the window closes, and copies
// made on the way out are wiped.
#pragma once

#include "util/UIServices.h"

#include <QDialog>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vlx {

class DeviceLoginWindow : public QDialog {
    Q_OBJECT
public:
    // Wording of the not-secure label.
    static const QString kNotSecureText;

    // client: the window it is centred over (may be null: the screen).
    // showWarning: show the label saying the link is not encrypted.
    DeviceLoginWindow(QWidget* client, const QString& title, bool showWarning);
    ~DeviceLoginWindow() override;

    // Runs a new window modally and returns what the user entered;
    // accepted is false (and both texts empty) on Cancel or a closed window.
    static LoginAnswer Ask(QWidget* client, const LoginRequest& request);

    // Runs this window modally; see Ask.
    LoginAnswer Run();

    // The show-password button's images: open_eye while the password is
    // shown in clear, slash_eye while it is masked.
    static QIcon EyeIcon(bool open);

    bool IsShowingPassword() const { return m_showingPassword; }

    // Empties the password fields on every way out.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls(bool showWarning);
    // Return presses OK only with a user name and a password typed.
    void CheckOkKey();
    void ToggleShowPassword();
    void OkPressed();
    QLineEdit* PasswordInUse() const;
    void WipeFields();

    QWidget* m_clientWindow;
    bool m_showingPassword = false;
    LoginAnswer m_answer;

    QLineEdit* m_userName = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordNormal = nullptr;
    QLineEdit* m_passwordSecure = nullptr;
    QLabel* m_notSecure = nullptr;
    QToolButton* m_showPassword = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace vlx
