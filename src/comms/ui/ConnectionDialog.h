// The dialog in which the user picks one serial port or one recent connection,
// or types a network address, instead of letting the device search try every
// port.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vlx {

class SpecificConnectionDialog : public QDialog {
    Q_OBJECT
public:
    // Bits of the code that ends the modal run.
    static constexpr int kConnectPressed = 0x1;
    static constexpr int kRecentsCleared = 0x1000;

    // First item of both pop-ups while they hold entries.
    static const QString kSelectItem;
    // Window title used when the caller gives none.
    static const QString kDefaultTitle;

    // client: the window the dialog is centred over (may be null: the screen).
    // recents: the recent connections, most recent first.
    // ports: the machine's serial ports (SerialComms::GetSerialPorts()).
    SpecificConnectionDialog(QWidget* client, const std::optional<QString>& title, std::vector<std::string> recents,
                             std::vector<std::string> ports);

    // Runs the dialog modally and returns its code: kConnectPressed when
    // Connect ended it, plus kRecentsCleared when the recent list was cleared
    // (0, 1, 4096 or 4097). Connect writes the chosen address, Cancel writes
    // empty text; closing the window by other means leaves address untouched.
    int Run(std::string& address);

    // Ends the run with the code so far and no address (window close box).
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void FillPopUp(QComboBox* popUp, const std::vector<std::string>& entries);
    // The typed address with every space removed.
    std::string TypedAddress() const;
    // Enables Connect, and makes Return press it, while something is chosen.
    void CheckConnectButton();

    void HostEdited();
    void PortChosen(int index);
    void RecentChosen(int index);
    void ClearRecents();
    void ConnectPressed();
    void CancelPressed();

    QWidget* m_clientWindow;
    std::vector<std::string> m_recents;
    std::vector<std::string> m_ports;
    int m_returnCode = 0;
    // Set by Connect and Cancel: what Run writes to the caller's holder.
    std::optional<std::string> m_address;

    QComboBox* m_localPorts = nullptr;
    QLabel* m_networkHostLabel = nullptr;
    QLineEdit* m_networkHost = nullptr;
    QComboBox* m_recentsPopUp = nullptr;
    QPushButton* m_clearRecents = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace vlx
