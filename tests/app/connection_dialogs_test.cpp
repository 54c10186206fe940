// The specific-connection dialog and the device login window, driven through
// their controls as a user would.
#include "comms/ui/DeviceLoginWindow.h"
#include "comms/ui/ConnectionDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vlx {
namespace {

constexpr int kWatchdogMs = 10000;

// Runs script once the modal loop has started (the dialog is shown by then).
// A dialog the script leaves open is closed by a watchdog so that a failing
// test cannot hang the run.
void WhileModal(std::function<void(QDialog&)> script) {
    // A zero-delay single shot runs on the next pass of the event loop, which is the modal loop
    // that Run or Ask starts. So WhileModal must be called before Run, and the script then finds
    // the dialog already modal. The script is captured by value so that it outlives this call.
    QTimer::singleShot(0, qApp, [script] {
        // activeModalWidget is the topmost modal widget, and qobject_cast yields null when it is
        // not a QDialog. Both cases are reported as a failure instead of running the script.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no modal dialog is running";
            return;
        }
        // A QPointer becomes null if the script's actions destroy the dialog, so the checks after
        // the script never reach a deleted object.
        QPointer<QDialog> guard(dialog);
        script(*dialog);
        if (guard && guard->isVisible()) {
            // The timer's context object is the dialog, so Qt drops this call if the dialog is
            // destroyed first. The lambda still rechecks because the dialog may have been hidden
            // while staying alive.
            QTimer::singleShot(kWatchdogMs, guard, [guard] {
                if (!guard || !guard->isVisible()) return;
                ADD_FAILURE() << "the dialog was left open";
                // done(-1) ends the modal loop with a result of -1, which none of the expected Run
                // codes in these tests match.
                guard->done(-1);
            });
        }
    });
}

// Returns the entry texts in order, and an empty list for an empty pop-up, so that the whole list
// can be compared with one EXPECT_EQ.
QStringList Items(const QComboBox* popUp) {
    QStringList items;
    for (int i = 0; i < popUp->count(); ++i) items << popUp->itemText(i);
    return items;
}

// QString::fromStdString reads the bytes as UTF-8.
QStringList ToQt(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) list << QString::fromStdString(text);
    return list;
}

// ---------------------------------------------------------------------------
// Specific-connection dialog

const std::vector<std::string> kPorts = {"/dev/ttyUSB0", "/dev/ttyACM1"};
// The last recent entry is also in kPorts, so the same text can sit in both pop-ups. Each list
// keeps its own position.
const std::vector<std::string> kRecents = {"10.0.0.7", "lens-rig.local:2323", "/dev/ttyUSB0"};

// These are plain pointers to children that the dialog owns. They are valid only while that dialog
// lives, and a field is null when no child has that object name.
struct ConnectionControls {
    QComboBox* ports;
    QLineEdit* host;
    QComboBox* recents;
    QPushButton* clearRecents;
    QPushButton* connect;
    QPushButton* cancel;
};

// Controls are found by object name, so a renamed control in the dialog must be renamed here too.
// EXPECT records a failure without stopping the test.
ConnectionControls FindConnectionControls(QDialog& dialog) {
    ConnectionControls c{
        dialog.findChild<QComboBox*>("btnLocalPorts"), dialog.findChild<QLineEdit*>("txtNetworkHost"),
        dialog.findChild<QComboBox*>("btnRecents"),    dialog.findChild<QPushButton*>("btnClearRecents"),
        dialog.findChild<QPushButton*>("btnConnect"),  dialog.findChild<QPushButton*>("btnCancel")};
    EXPECT_TRUE(c.ports && c.host && c.recents && c.clearRecents && c.connect && c.cancel);
    // The host label is only checked to exist; nothing uses it afterwards.
    EXPECT_NE(dialog.findChild<QLabel*>("lblNetworkHost"), nullptr);
    return c;
}

// Chooses an entry of a closed pop-up with the arrow keys, as a user does.
void ChooseWithKeys(QComboBox* popUp, int index) {
    // Each key press moves one entry toward the target. For example, from index 0 to index 3 takes
    // three Down presses. The cap of 20 presses stops the loop when the entry cannot be reached,
    // for example in an empty pop-up, and the EXPECT below then reports it.
    for (int step = 0; step < 20 && popUp->currentIndex() != index; ++step)
        QTest::keyClick(popUp, popUp->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_EQ(popUp->currentIndex(), index) << "could not choose entry " << index;
}

// Checks the enabled state and the default-button state together, because the dialog keeps them in
// step.
void ExpectConnect(const ConnectionControls& c, bool enabled) {
    EXPECT_EQ(c.connect->isEnabled(), enabled);
    EXPECT_EQ(c.connect->isDefault(), enabled) << "Return belongs to Connect exactly while it is enabled";
}

// Runs every mix of empty and filled port and recent lists. A filled pop-up gets the
// "----Select----" placeholder at index 0, followed by its entries in the given order. An empty
// one has no placeholder and a current index of -1.
TEST(ConnectionDialog, PopUpsListEntriesAfterSelectOnlyWhenThereAreAny) {
    struct Case {
        const char* name;
        std::vector<std::string> ports;
        std::vector<std::string> recents;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"ports only", kPorts, {}},
        {"recents only", {}, kRecents},
        {"both", kPorts, kRecents},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The constructor takes the parent, an optional title, the recents and then the ports, in
        // the opposite order to the Case fields.
        SpecificConnectionDialog dialog(nullptr, std::nullopt, test.recents, test.ports);
        const ConnectionControls c = FindConnectionControls(dialog);
        const auto expected = [](const std::vector<std::string>& entries) {
            return entries.empty() ? QStringList() : QStringList{"----Select----"} + ToQt(entries);
        };
        EXPECT_EQ(Items(c.ports), expected(test.ports));
        EXPECT_EQ(Items(c.recents), expected(test.recents));
        EXPECT_EQ(c.ports->currentIndex(), test.ports.empty() ? -1 : 0);
        EXPECT_EQ(c.recents->currentIndex(), test.recents.empty() ? -1 : 0);
        EXPECT_EQ(c.clearRecents->isEnabled(), !test.recents.empty());
        EXPECT_TRUE(c.host->text().isEmpty());
        ExpectConnect(c, false);
    }

    // With no title given, the dialog uses its default title; a given title replaces it.
    EXPECT_EQ(SpecificConnectionDialog(nullptr, std::nullopt, {}, {}).windowTitle(), "Connect to a Device");
    EXPECT_EQ(SpecificConnectionDialog(nullptr, QString("Pick a Port"), {}, {}).windowTitle(), "Pick a Port");
}

TEST(ConnectionDialog, ConnectIsEnabledOnlyWhileSomethingIsChosen) {
    SpecificConnectionDialog dialog(nullptr, std::nullopt, kRecents, kPorts);
    dialog.show();
    const ConnectionControls c = FindConnectionControls(dialog);

    // Index 1 is the first port, because index 0 is the placeholder.
    ChooseWithKeys(c.ports, 1);
    ExpectConnect(c, true);
    ChooseWithKeys(c.ports, 0);  // back to "----Select----"
    ExpectConnect(c, false);

    // Index 3 of the recents is "/dev/ttyUSB0", the third entry after the placeholder.
    ChooseWithKeys(c.recents, 3);
    ExpectConnect(c, true);
    ChooseWithKeys(c.recents, 0);
    ExpectConnect(c, false);

    // An address made only of spaces does not count. After "   h" the field holds a non-space
    // character, and Backspace brings it back to spaces only.
    QTest::keyClicks(c.host, "   ");  // only spaces: no address
    ExpectConnect(c, false);
    QTest::keyClicks(c.host, "h");
    ExpectConnect(c, true);
    QTest::keyClick(c.host, Qt::Key_Backspace);
    ExpectConnect(c, false);
}

// The typed address, the port pop-up and the recents pop-up are kept mutually exclusive: choosing
// in one resets the other two.
TEST(ConnectionDialog, ChoosingInOnePlaceResetsTheOthers) {
    SpecificConnectionDialog dialog(nullptr, std::nullopt, kRecents, kPorts);
    dialog.show();
    const ConnectionControls c = FindConnectionControls(dialog);

    QTest::keyClicks(c.host, "10.1.1.1");
    // Index 2 of the recents is "lens-rig.local:2323".
    ChooseWithKeys(c.recents, 2);
    EXPECT_TRUE(c.host->text().isEmpty()) << "a recent entry empties the address";
    EXPECT_EQ(c.ports->currentIndex(), 0);

    // Index 2 of the ports is "/dev/ttyACM1".
    ChooseWithKeys(c.ports, 2);
    EXPECT_EQ(c.recents->currentIndex(), 0) << "a port resets the recents";
    EXPECT_TRUE(c.host->text().isEmpty());

    ChooseWithKeys(c.recents, 1);
    EXPECT_EQ(c.ports->currentIndex(), 0) << "a recent entry resets the ports";

    QTest::keyClicks(c.host, "x");
    EXPECT_EQ(c.ports->currentIndex(), 0) << "typing resets both pop-ups";
    EXPECT_EQ(c.recents->currentIndex(), 0);
    EXPECT_EQ(c.host->text(), "x");
    ExpectConnect(c, true);
}

// Each case runs twice, once by clicking Connect and once by pressing Return in the host field.
// Return works because Connect is the default button while it is enabled.
TEST(ConnectionDialog, ConnectReturnsTheChosenAddress) {
    struct Case {
        const char* name;
        std::vector<std::string> ports;
        std::function<void(const ConnectionControls&)> choose;
        std::string address;
    };
    const Case cases[] = {
        {"port", kPorts, [](auto& c) { ChooseWithKeys(c.ports, 2); }, "/dev/ttyACM1"},
        {"recent", kPorts, [](auto& c) { ChooseWithKeys(c.recents, 2); }, "lens-rig.local:2323"},
        {"recent without any ports", {}, [](auto& c) { ChooseWithKeys(c.recents, 1); }, "10.0.0.7"},
        {"typed address, spaces removed, after choosing in both pop-ups", kPorts,
         [](auto& c) {
             ChooseWithKeys(c.ports, 1);
             ChooseWithKeys(c.recents, 3);
             QTest::keyClicks(c.host, " 192.168.2 .40 :23 ");
         },
         "192.168.2.40:23"},
    };
    for (const bool byReturnKey : {false, true}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (byReturnKey ? ", Return key" : ", Connect clicked"));
            // The dialog is created outside the script; the script queued by WhileModal runs once
            // Run has entered the modal loop.
            SpecificConnectionDialog dialog(nullptr, std::nullopt, kRecents, test.ports);
            WhileModal([&](QDialog& d) {
                const ConnectionControls c = FindConnectionControls(d);
                test.choose(c);
                if (byReturnKey)
                    QTest::keyClick(c.host, Qt::Key_Return);
                else
                    QTest::mouseClick(c.connect, Qt::LeftButton);
            });
            // The address is filled in beforehand to show that a successful Run overwrites it.
            std::string address = "set by the caller";
            EXPECT_EQ(dialog.Run(address), 1);
            EXPECT_EQ(address, test.address);
        }
    }
}

TEST(ConnectionDialog, WithoutPortsTheDialogNeedsATypedOrRecentAddress) {
    SpecificConnectionDialog dialog(nullptr, std::nullopt, {}, {});
    WhileModal([](QDialog& d) {
        const ConnectionControls c = FindConnectionControls(d);
        // Without ports the pop-up has no entries, so the Down key chooses nothing and Connect
        // stays disabled.
        EXPECT_EQ(c.ports->count(), 0);
        QTest::keyClick(c.ports, Qt::Key_Down);
        QTest::keyClick(c.host, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible()) << "Return with nothing chosen must not connect";
        QTest::mouseClick(c.connect, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible()) << "a disabled Connect must not connect";
        QTest::keyClicks(c.host, "device.example");
        QTest::keyClick(c.host, Qt::Key_Return);
    });
    std::string address;
    EXPECT_EQ(dialog.Run(address), 1);
    EXPECT_EQ(address, "device.example");
}

// The expected code is 1 after Connect and 0 after any other ending, plus 4096 once the recents
// were cleared; for example, clear then Connect gives 4096 + 1 = 4097. Cancel and Escape empty the
// caller's address, the close box leaves it as it was, and Connect writes the typed text.
TEST(ConnectionDialog, EndingsCarryTheClearedBitAndTheAddressRules) {
    enum class Ending { Cancel, Escape, Connect, CloseWindow };
    struct Case {
        const char* name;
        bool clear;
        Ending ending;
        int code;
        std::string address;
    };
    const Case cases[] = {
        {"cancel", false, Ending::Cancel, 0, ""},
        {"escape works as cancel", false, Ending::Escape, 0, ""},
        {"close box keeps the caller's address", false, Ending::CloseWindow, 0, "previous"},
        {"clear, cancel", true, Ending::Cancel, 4096, ""},
        {"clear, escape", true, Ending::Escape, 4096, ""},
        {"clear, connect", true, Ending::Connect, 4097, "typed.host"},
        {"clear, close box", true, Ending::CloseWindow, 4096, "previous"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SpecificConnectionDialog dialog(nullptr, std::nullopt, kRecents, kPorts);
        WhileModal([&](QDialog& d) {
            const ConnectionControls c = FindConnectionControls(d);
            if (test.clear) {
                // A recent entry is chosen first, so the check below shows that clearing removes
                // the chosen entry and disables Connect with it.
                ChooseWithKeys(c.recents, 1);
                QTest::mouseClick(c.clearRecents, Qt::LeftButton);
                EXPECT_EQ(c.recents->count(), 0);
                EXPECT_FALSE(c.clearRecents->isEnabled());
                ExpectConnect(c, false);  // the chosen recent entry is gone
                EXPECT_TRUE(d.isVisible()) << "clearing does not end the dialog";
            }
            switch (test.ending) {
            case Ending::Cancel: QTest::mouseClick(c.cancel, Qt::LeftButton); break;
            case Ending::Escape: QTest::keyClick(c.host, Qt::Key_Escape); break;
            case Ending::Connect:
                QTest::keyClicks(c.host, "typed.host");
                QTest::mouseClick(c.connect, Qt::LeftButton);
                break;
            // Closing the window is the close-box path. These cases show it keeps the caller's
            // address, while Cancel and Escape empty it.
            case Ending::CloseWindow: d.close(); break;
            }
        });
        // "previous" lets the close-box cases show that the address was left untouched.
        std::string address = "previous";
        EXPECT_EQ(dialog.Run(address), test.code);
        EXPECT_EQ(address, test.address);
    }
}

// Typing an address makes Connect the default. Return on the focused Cancel button still presses
// Cancel, so Run returns 0 and the address is emptied.
TEST(ConnectionDialog, ReturnOnAFocusedButtonPressesThatButton) {
    SpecificConnectionDialog dialog(nullptr, std::nullopt, kRecents, kPorts);
    WhileModal([](QDialog& d) {
        const ConnectionControls c = FindConnectionControls(d);
        QTest::keyClicks(c.host, "somewhere");
        c.cancel->setFocus();
        QTest::keyClick(c.cancel, Qt::Key_Return);
    });
    std::string address = "previous";
    EXPECT_EQ(dialog.Run(address), 0);
    EXPECT_EQ(address, "") << "Cancel, not the default Connect, took Return";
}

// The dialog is parented to the client window, and its centre is expected to match the client's
// centre.
TEST(ConnectionDialog, CentredOverTheClientWindow) {
    QWidget client;
    client.setGeometry(140, 90, 900, 640);
    client.show();
    // The test waits until the window is exposed, so that frameGeometry reports where the window
    // was actually placed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&client));
    SpecificConnectionDialog dialog(&client, std::nullopt, kRecents, kPorts);
    QPoint centre;
    WhileModal([&](QDialog& d) {
        // The centre is recorded while the dialog is shown, before Cancel ends it.
        centre = d.frameGeometry().center();
        QTest::mouseClick(FindConnectionControls(d).cancel, Qt::LeftButton);
    });
    std::string address;
    dialog.Run(address);
    const QPoint expected = client.frameGeometry().center();
    // A Manhattan distance of up to 2 allows each coordinate to be off by one from integer
    // rounding of the centre.
    EXPECT_LE((centre - expected).manhattanLength(), 2) << centre.x() << "," << centre.y();
}

// ---------------------------------------------------------------------------
// Device login window

struct LoginControls {
    // There are two password fields, one masked and one in clear. The tests expect only one of
    // them to be visible at a time.
    QLineEdit* userName;
    QLineEdit* passwordNormal;
    QLineEdit* passwordSecure;
    QLabel* notSecure;
    QToolButton* showPassword;
    QPushButton* ok;
    QPushButton* cancel;
};

// Works like FindConnectionControls, looking the controls up by object name in the login window.
LoginControls FindLoginControls(QDialog& window) {
    LoginControls c{
        window.findChild<QLineEdit*>("txtUserName"),       window.findChild<QLineEdit*>("txtPasswordNormal"),
        window.findChild<QLineEdit*>("txtPasswordSecure"), window.findChild<QLabel*>("lblNotSecure"),
        window.findChild<QToolButton*>("btnShowPassword"), window.findChild<QPushButton*>("btnOK"),
        window.findChild<QPushButton*>("btnCancel")};
    EXPECT_TRUE(c.userName && c.passwordNormal && c.passwordSecure && c.notSecure && c.showPassword && c.ok &&
                c.cancel);
    return c;
}

// QIcon has no equality operator, so both icons are rendered at 16 pixels and the resulting images
// are compared.
bool ShowsIcon(const QToolButton* button, const QIcon& icon) {
    return button->icon().pixmap(16).toImage() == icon.pixmap(16).toImage();
}

// isVisible is true only for a shown window, which is why window.show() comes before the checks.
TEST(DeviceLogin, StartsMaskedWithTheWarningOnlyWhenAsked) {
    for (const bool warning : {false, true}) {
        SCOPED_TRACE(warning ? "not secure" : "secure");
        DeviceLoginWindow window(nullptr, "This Device Requires a Login", warning);
        window.show();
        const LoginControls c = FindLoginControls(window);
        EXPECT_EQ(window.windowTitle(), "This Device Requires a Login");
        EXPECT_EQ(c.notSecure->isVisible(), warning);
        EXPECT_FALSE(c.notSecure->text().isEmpty());
        EXPECT_TRUE(c.passwordSecure->isVisible());
        EXPECT_EQ(c.passwordSecure->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(c.passwordNormal->isVisible());
        EXPECT_FALSE(window.IsShowingPassword());
        EXPECT_TRUE(ShowsIcon(c.showPassword, DeviceLoginWindow::EyeIcon(false)));
        EXPECT_FALSE(ShowsIcon(c.showPassword, DeviceLoginWindow::EyeIcon(true)));
        EXPECT_TRUE(c.userName->text().isEmpty() && c.passwordSecure->text().isEmpty());
        // OK is always enabled; only its default status changes with the typed text.
        EXPECT_TRUE(c.ok->isEnabled());
        EXPECT_FALSE(c.ok->isDefault());
    }
}

// Return counts as the OK key only when both the user name and the password are filled, whether
// the password is masked or shown in clear.
TEST(DeviceLogin, ReturnIsTheOkKeyOnlyWithUserNameAndPassword) {
    struct Case {
        const char* user;
        const char* password;
        bool shownInClear;
        bool returnKey;
    };
    const Case cases[] = {
        {"", "", false, false},       {"admin", "", false, false}, {"", "pw", false, false},
        {"admin", "pw", false, true}, {"admin", "", true, false},  {"admin", "pw", true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "user '" << test.user << "' password '" << test.password << "'"
                                        << (test.shownInClear ? " shown" : " masked"));
        DeviceLoginWindow window(nullptr, "Login", false);
        window.show();
        const LoginControls c = FindLoginControls(window);
        // The click comes before typing, so the password goes into the plain field.
        if (test.shownInClear) c.showPassword->click();
        QTest::keyClicks(c.userName, test.user);
        QTest::keyClicks(test.shownInClear ? c.passwordNormal : c.passwordSecure, test.password);
        EXPECT_EQ(c.ok->isDefault(), test.returnKey);
        EXPECT_TRUE(c.ok->isEnabled());
    }
}

// Return in the password field and then in the user-name field each leaves the window open. Only
// the OK button sends the empty password.
TEST(DeviceLogin, EmptyPasswordIsSentByTheButtonButNotByReturn) {
    DeviceLoginWindow window(nullptr, "Login", true);
    WhileModal([](QDialog& d) {
        const LoginControls c = FindLoginControls(d);
        QTest::keyClicks(c.userName, "operator");
        QTest::keyClick(c.passwordSecure, Qt::Key_Return);
        QTest::keyClick(c.userName, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible()) << "Return must not send a login without a password";
        QTest::mouseClick(c.ok, Qt::LeftButton);
    });
    const LoginAnswer answer = window.Run();
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.userName, "operator");
    EXPECT_EQ(answer.password, "");
}

TEST(DeviceLogin, OkSendsTheTextOfThePasswordFieldInUse) {
    struct Case {
        const char* name;
        int showPasswordClicks;
        std::string password;
    };
    // Typed "secre" masked; the first click shows it in clear with the last
    // character selected; the user moves to the end and types "t!"; a second
    // click masks it again.
    const Case cases[] = {
        {"masked", 0, "secre"},
        {"shown in clear, edited", 1, "secret!"},
        {"shown, edited, masked again", 2, "secret!"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DeviceLoginWindow window(nullptr, "Login", false);
        WhileModal([&](QDialog& d) {
            const LoginControls c = FindLoginControls(d);
            // The modal widget here is the window created above, so the cast gives access to
            // IsShowingPassword.
            auto& login = static_cast<DeviceLoginWindow&>(d);
            QTest::keyClicks(c.userName, "admin");
            QTest::keyClicks(c.passwordSecure, "secre");
            if (test.showPasswordClicks >= 1) {
                QTest::mouseClick(c.showPassword, Qt::LeftButton);
                EXPECT_TRUE(login.IsShowingPassword());
                EXPECT_TRUE(c.passwordNormal->isVisible());
                EXPECT_FALSE(c.passwordSecure->isVisible());
                EXPECT_EQ(c.passwordNormal->text(), "secre");
                // Showing in clear selects the last character: "e" at position 4 of the
                // five-character "secre".
                EXPECT_EQ(c.passwordNormal->selectedText(), "e");
                EXPECT_EQ(c.passwordNormal->selectionStart(), 4);
                EXPECT_TRUE(ShowsIcon(c.showPassword, DeviceLoginWindow::EyeIcon(true)));
                QTest::keyClick(c.passwordNormal, Qt::Key_End);
                QTest::keyClicks(c.passwordNormal, "t!");
            }
            if (test.showPasswordClicks >= 2) {
                QTest::mouseClick(c.showPassword, Qt::LeftButton);
                EXPECT_FALSE(login.IsShowingPassword());
                EXPECT_TRUE(c.passwordSecure->isVisible());
                EXPECT_FALSE(c.passwordNormal->isVisible());
                EXPECT_EQ(c.passwordSecure->text(), "secret!");
                // Masking again follows the same pattern, with the selection starting at position
                // 6, the last of the seven characters of "secret!".
                EXPECT_EQ(c.passwordSecure->selectionStart(), 6);
                EXPECT_TRUE(c.passwordNormal->text().isEmpty()) << "the hidden field keeps no copy";
                EXPECT_TRUE(ShowsIcon(c.showPassword, DeviceLoginWindow::EyeIcon(false)));
            }
            QTest::mouseClick(c.ok, Qt::LeftButton);
            // This is checked inside the script, right after OK, while the window object still
            // exists for Run to read the answer from.
            EXPECT_TRUE(c.passwordNormal->text().isEmpty() && c.passwordSecure->text().isEmpty())
                << "the password fields are emptied on close";
        });
        const LoginAnswer answer = window.Run();
        EXPECT_TRUE(answer.accepted);
        EXPECT_EQ(answer.userName, "admin");
        EXPECT_EQ(answer.password, test.password);
    }
}

// Every ending other than OK must give an answer that is not accepted and has empty text, even
// though a name and a password were typed.
TEST(DeviceLogin, CancelEscapeOrCloseBoxAnswerNothing) {
    const std::pair<const char*, std::function<void(QDialog&, const LoginControls&)>> endings[] = {
        {"cancel", [](QDialog&, const LoginControls& c) { QTest::mouseClick(c.cancel, Qt::LeftButton); }},
        {"escape", [](QDialog&, const LoginControls& c) { QTest::keyClick(c.passwordSecure, Qt::Key_Escape); }},
        {"close box", [](QDialog& d, const LoginControls&) { d.close(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        DeviceLoginWindow window(nullptr, "Login", false);
        // end refers to an element of endings, which outlives this iteration's Run call.
        WhileModal([&end](QDialog& d) {
            const LoginControls c = FindLoginControls(d);
            QTest::keyClicks(c.userName, "admin");
            QTest::keyClicks(c.passwordSecure, "hunter2");
            end(d, c);
            EXPECT_TRUE(c.passwordSecure->text().isEmpty()) << "the password fields are emptied on close";
        });
        // The user name typed before cancelling is not passed back either.
        const LoginAnswer answer = window.Run();
        EXPECT_FALSE(answer.accepted);
        EXPECT_EQ(answer.userName, "");
        EXPECT_EQ(answer.password, "");
    }
}

// Ask builds a window from the request, parented to the client, and runs it modally. The script
// queued beforehand answers it.
TEST(DeviceLogin, AskRunsAWindowForTheRequest) {
    QWidget client;
    client.setGeometry(300, 200, 700, 500);
    client.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&client));
    QPoint centre;
    WhileModal([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Access Denied - Try Again");
        const LoginControls c = FindLoginControls(d);
        EXPECT_TRUE(c.notSecure->isVisible());
        centre = d.frameGeometry().center();
        QTest::keyClicks(c.userName, "admin");
        // Typed key by key; QTest::keyClicks handles ASCII only.
        for (const QChar ch : QString::fromUtf8("pässwörd"))
            QTest::sendKeyEvent(QTest::Click, c.passwordSecure, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::keyClick(c.passwordSecure, Qt::Key_Return);
    });
    // The request's first field becomes the window title and the second shows the not-secure
    // warning, as the checks in the script confirm.
    const LoginAnswer answer = DeviceLoginWindow::Ask(&client, LoginRequest{"Access Denied - Try Again", true});
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.userName, "admin");
    EXPECT_EQ(answer.password, "p\xC3\xA4ssw\xC3\xB6rd") << "UTF-8";
    // Like the connection dialog, the login window is centred over its client within 2 pixels.
    EXPECT_LE((centre - client.frameGeometry().center()).manhattanLength(), 2);
}

}  // namespace
}  // namespace vlx
