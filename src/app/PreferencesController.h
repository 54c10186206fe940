// The preferences window: start-up behaviour, distance units, aperture speed,
// the six focus and aperture shortcuts, how reports are mailed and under which
// name, which serial ports the device search skips, and the default network
// port and TLS choice. It is made for each opening and run modally; OK stores
// every control, Cancel and the close box store nothing.
#pragma once

#include <QDialog>

#include <array>
#include <string>
#include <string_view>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTableWidget;

namespace vlx::app {

class PreferencesController : public QDialog {
    Q_OBJECT
public:
    // The shortcut buttons by number; 0 is "no button waits for a key".
    enum ShortcutButton {
        kNoShortcutButton = 0,
        kFocusOutFine = 1,
        kFocusOutCoarse = 2,
        kFocusInFine = 3,
        kFocusInCoarse = 4,
        kApertureClose = 5,
        kApertureOpen = 6,
    };
    static constexpr int kShortcutButtonCount = 6;
    // Controllers of older libraries have a fixed aperture speed.
    static constexpr int kFirstRevisionWithApertureSpeed = 18;

    // ports: the serial ports present now; systemUserName: the user's full
    // name from the system (SystemUserName()), "" when unknown.
    PreferencesController(QWidget* parent, std::vector<std::string> ports, std::string systemUserName);
    ~PreferencesController() override;

    // Fills the window from the stored settings. libraryRevision is the
    // connected controller's library revision, -1 without a controller. A
    // usable system user name is shown and stored under UserName at once; the
    // name field is then not editable.
    void UpdateWindow(int libraryRevision);

    // While a shortcut button is down, every key pressed in this window comes
    // here first: the button takes the key's text unless another shortcut
    // already has it (then the system beeps). Returns whether the key was
    // taken; it is not when no button waits.
    bool HandleKeyEvent(const QKeyEvent& event);
    // True unless one of the shortcut buttons other than `button` shows text.
    bool IsUniqueKey(const std::string& text, int button) const;
    // Releases every shortcut button except `button` (all of them for 0).
    void DeHighlightButtons(int button);
    // The shortcut button waiting for a key, 0 for none.
    int WaitingButton() const { return m_lastKeyButton; }
    // The window was closed with OK or Cancel (not with the close box).
    bool ClosedWithButton() const { return m_closedWithButton; }

    // The dialog's buttons: OK stores every control and accepts; Cancel
    // rejects and stores nothing.
    void OKButton();
    void CancelButton();

    // The user name rule: the value trimmed, cut before any "(" and trimmed
    // again ("Jane Doe (jdoe)" gives "Jane Doe"); "" when nothing usable is
    // left or the value is one of the placeholder names "User", "Guest",
    // "Owner" and ".".
    static std::string UsableUserName(std::string_view value);
    // The user name from an account's GECOS field: its first comma-separated
    // part, under the rule above.
    static std::string UserNameFromAccountField(std::string_view gecos);
    // The running user's full name from the account database, "" when there
    // is none that is usable.
    static std::string SystemUserName();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildGeneralTab();
    QWidget* BuildKeyboardTab();
    QWidget* BuildReportsTab();
    QWidget* BuildPortsTab();
    // The update server's address: https:// or a file:/// mirror folder.
    bool UpdateServerIsValid() const;
    // Empty, or an address the mail can carry (util/PreferenceRules).
    bool EmailAddressIsValid() const;

    void ShortcutButtonToggled(int button, bool down);
    void SetShortcutText(int button, const std::string& text);
    void TabChanged(int index);
    // The e-mail method actions: the mail program fills in name and address
    // itself, so both fields are off; direct sending needs them.
    void EmailMethodDefault();
    void EmailMethodBruteForce();
    bool NetworkPortIsValid() const;
    void UpdateOkButton();

    QTabWidget* m_tabs = nullptr;
    QWidget* m_keyboardTab = nullptr;
    QWidget* m_portsTab = nullptr;
    QPushButton* m_okButton = nullptr;

    QCheckBox* m_rememberWindowPositions = nullptr;
    QCheckBox* m_autoSearchOnStart = nullptr;
    QCheckBox* m_extendedBaudRateSearch = nullptr;
    QCheckBox* m_automaticReconnection = nullptr;
    QCheckBox* m_detectPeripherals = nullptr;
    QCheckBox* m_sendCrashReports = nullptr;
    QButtonGroup* m_distanceUnits = nullptr;
    QSlider* m_apertureSpeed = nullptr;

    std::array<QPushButton*, kShortcutButtonCount> m_shortcutButtons{};
    std::array<std::string, kShortcutButtonCount> m_shortcutTexts;
    QLabel* m_shortcutMessage = nullptr;

    QButtonGroup* m_emailMethod = nullptr;
    QLabel* m_labelName = nullptr;
    QLabel* m_labelEmail = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_emailAddress = nullptr;
    QLabel* m_labelMailServer = nullptr;
    QLabel* m_labelMailCAFile = nullptr;
    QLineEdit* m_mailServer = nullptr;
    QLineEdit* m_mailCAFile = nullptr;
    QLineEdit* m_supportAddress = nullptr;

    QButtonGroup* m_portScanType = nullptr;
    QTableWidget* m_portList = nullptr;
    QLabel* m_noPorts = nullptr;
    QLineEdit* m_defaultPort = nullptr;
    QCheckBox* m_assumeTLS = nullptr;
    QLineEdit* m_controllerCAFile = nullptr;
    QLineEdit* m_updateServer = nullptr;
    QLineEdit* m_updateCAFile = nullptr;

    std::vector<std::string> m_ports;
    std::string m_systemUserName;
    int m_lastKeyButton = kNoShortcutButton;
    bool m_closedWithButton = false;
    bool m_needsUserName = true;
    QString m_savedApertureToolTip;
};

}  // namespace vlx::app
