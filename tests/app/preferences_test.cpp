// The preferences window driven through its controls on the offscreen
// platform, and the key-to-shortcut texts it captures.
#include "app/KeyboardShortcut.h"
#include "app/PreferencesController.h"
#include "util/PreferenceRules.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlx::app {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Key events to shortcut texts

std::string TextOf(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    // The event is built by hand and never sent to a widget, so the text depends only on the key
    // code, modifiers and event text given here; text defaults to empty, as it is for keys that
    // type nothing.
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return KeyboardShortcut::GetKeyboardStringFromEvent(event);
}

// The rows show Qt's Control modifier written as ⌘ and Meta as ⌃, and Home, End, Page Up and Page
// Down written as an arrow behind "FN ".
TEST(KeyboardShortcut, KeyEventsGiveShortcutTexts) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        // The stored shortcut text the event must give; an empty string means the press makes no
        // shortcut.
        std::string expected;
    };
    // Short name so the rows without modifiers stay on one line.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Case cases[] = {
        {Qt::Key_Right, Qt::ControlModifier, "", "⌘→"},
        {Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, "", "⌥⇧←"},
        // Modifiers always come in the order ⌃ ⌥ ⇧ ⌘.
        {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier, "\x18", "⌃⌥⇧⌘X"},
        // Arrows from the keypad (Num Lock off) are the same arrows.
        {Qt::Key_Down, Qt::KeypadModifier, "", "↓"},
        {Qt::Key_F5, none, "", "F5"},
        {Qt::Key_F12, Qt::ShiftModifier, "", "⇧F12"},
        {Qt::Key_Home, none, "", "FN ←"},
        {Qt::Key_End, Qt::ControlModifier, "", "FN ⌘→"},
        {Qt::Key_PageUp, none, "", "FN ↑"},
        {Qt::Key_PageDown, none, "", "FN ↓"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", "FN ENT"},
        {Qt::Key_Return, none, "\r", "ENT"},
        {Qt::Key_Escape, none, "\x1b", "⎋"},
        {Qt::Key_Space, none, " ", "SPC"},
        {Qt::Key_Space, Qt::ShiftModifier, " ", "⇧SPC"},
        {Qt::Key_A, Qt::ShiftModifier, "A", "⇧A"},
        {Qt::Key_A, none, "a", "A"},
        // Ctrl turns the event's text into a control character; the key's
        // own character is still the name.
        {Qt::Key_A, Qt::ControlModifier, "\x01", "⌘A"},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", "⇧!"},
        {Qt::Key_5, Qt::KeypadModifier, "5", "5"},
        {Qt::Key_Udiaeresis, none, "ü", "Ü"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", "⇧TAB"},
        {Qt::Key_Tab, none, "\t", "TAB"},
        {Qt::Key_Delete, none, "", "DEL"},
        // A modifier pressed on its own is no shortcut yet.
        {Qt::Key_Shift, Qt::ShiftModifier, "", ""},
        {Qt::Key_Control, Qt::ControlModifier, "", ""},
        {Qt::Key_Meta, Qt::MetaModifier, "", ""},
    };
    // On failure the key code is printed in hex and the modifier flags as an integer, so the
    // failing row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(TextOf(c.key, c.modifiers, c.text), c.expected)
            << "key 0x" << std::hex << c.key << " modifiers 0x" << c.modifiers.toInt();
}

// The stored defaults must be texts that real key presses produce, or the
// default shortcuts could never be matched or re-entered.
TEST(KeyboardShortcut, DefaultShortcutsAreTextsOfKeyPresses) {
    // Only the registered defaults are read here; nothing is stored, and the store is not
    // installed globally.
    MemorySettingsStore store;
    store.RegisterDefaults(ApplicationDefaults());
    // Each setting is paired with the text a real press produces, e.g. Ctrl+Right gives "⌘→" as in
    // the table above, which must be what kFocusOutCourseKey holds by default.
    const std::map<const char*, std::string> presses = {
        {keys::kFocusOutFineKey, TextOf(Qt::Key_Right)},
        {keys::kFocusInFineKey, TextOf(Qt::Key_Left)},
        {keys::kFocusOutCourseKey, TextOf(Qt::Key_Right, Qt::ControlModifier)},
        {keys::kFocusInCourseKey, TextOf(Qt::Key_Left, Qt::ControlModifier)},
        {keys::kApertureCloseKey, TextOf(Qt::Key_Down)},
        {keys::kApertureOpenKey, TextOf(Qt::Key_Up)},
    };
    // The setting name is printed on failure, so a mismatched default is named directly.
    for (const auto& [key, text] : presses) EXPECT_EQ(store.GetString(key), text) << key;
}

// Stored texts are shown with this desktop's key names; texts no key press
// makes are shown as stored.
TEST(KeyboardShortcut, StoredTextsShownWithLinuxNames) {
    // Stored order of modifiers does not matter ("⌘⇧A" and "⇧⌘A" both show as Ctrl+Shift+A), while
    // the shown order is always Ctrl, Alt, Shift, Super; ⌃ shows as Super.
    const std::pair<const char*, const char*> cases[] = {
        {"⌘⇧A", "Ctrl+Shift+A"},
        {"⇧⌘A", "Ctrl+Shift+A"},
        {"⌃B", "Super+B"},
        {"⌃⌥⇧⌘X", "Ctrl+Alt+Shift+Super+X"},
        {"→", "Right"},
        {"⌘←", "Ctrl+Left"},
        {"↑", "Up"},
        {"↓", "Down"},
        {"FN ←", "Home"},
        {"FN ⌘→", "Ctrl+End"},
        {"FN ↑", "Page Up"},
        {"FN ⌥↓", "Alt+Page Down"},
        {"FN ENT", "Keypad Enter"},
        {"ENT", "Enter"},
        {"⎋", "Esc"},
        {"SPC", "Space"},
        {"⇧SPC", "Shift+Space"},
        {"F5", "F5"},
        {"⇧F12", "Shift+F12"},
        {"⇧!", "Shift+!"},
        {"Ü", "Ü"},
        {"⇧TAB", "Shift+Tab"},
        {"DEL", "Del"},
        {"BACKSPACE", "Backspace"},
        // Not made by a key press: as stored.
        {"", ""},
        {"A&B", "A&B"},
        {"⇧", "⇧"},
        {"FN X", "FN X"},
        {"⌘NOSUCHKEY", "⌘NOSUCHKEY"},
    };
    // Each stored text is printed on failure so the odd rows, such as the empty one, can be told
    // apart.
    for (const auto& [stored, shown] : cases) EXPECT_EQ(KeyboardShortcut::DisplayText(stored), shown) << stored;
    // Every captured key press has a shown name of its own.
    const std::pair<int, Qt::KeyboardModifiers> presses[] = {
        {Qt::Key_Insert, Qt::NoModifier},    {Qt::Key_Backspace, Qt::ControlModifier}, {Qt::Key_Print, Qt::NoModifier},
        {Qt::Key_Plus, Qt::ControlModifier}, {Qt::Key_Enter, Qt::KeypadModifier},
    };
    // For each press, the shown text must differ from the stored one; equality would mean
    // DisplayText fell back to showing the raw text, as it does for texts no press makes.
    for (const auto& [key, modifiers] : presses) {
        // Stored text comes from the same capture path the window uses, e.g. the keypad Enter
        // press gives "FN ENT", shown as "Keypad Enter".
        const std::string stored = TextOf(key, modifiers);
        EXPECT_NE(KeyboardShortcut::DisplayText(stored), stored) << "key 0x" << std::hex << key;
    }
}

// ---------------------------------------------------------------------------
// The user name rule

TEST(PreferencesUserName, AccountFieldGivesFullNameOrNothing) {
    // The expectations keep the text before the first comma and before any "(", trim it, and
    // refuse empty results and the exact names User, Guest, Owner and "."; other fields after the
    // comma are ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"Jane Doe (jdoe)", "Jane Doe"},
        {"Jane Doe (jdoe),Room 12,555-0100,,", "Jane Doe"},
        {"  Jane Doe  ,,,", "Jane Doe"},
        {"Jane Doe", "Jane Doe"},
        {"Jane Doe,(jdoe)", "Jane Doe"},
        {"", ""},
        {",,,", ""},
        {"User", ""},
        {"Guest,,,", ""},
        {"Owner", ""},
        {".", ""},
        {" User ", ""},
        // Only the exact placeholder names are refused.
        {"Users", "Users"},
        {"Guest Speaker", "Guest Speaker"},
        // Nothing left before the parenthesis.
        {"(jdoe)", ""},
    };
    // The field is printed in quotes so leading and trailing spaces show in a failure.
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(PreferencesController::UserNameFromAccountField(field), expected) << '"' << field << '"';
}

// ---------------------------------------------------------------------------
// The window

const Strings kPresentPorts = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"};

// Each test gets a fresh in-memory store holding only the application defaults, installed as the
// global store; at most one window exists at a time, owned by the fixture.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Defaults go in before the store is installed, so anything reading settings afterwards
        // sees a value for every registered key.
        store.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&store);
    }
    void TearDown() override {
        // The window is destroyed while the store is still installed, and only then is the store
        // removed.
        window.reset();
        InstallSettingsStore(nullptr);
    }

    // Revision -1 leaves the aperture slider enabled (see the revision test); the default port
    // list is the three present ports, and an empty system name means the stored user name is
    // shown.
    PreferencesController& Open(int revision = -1, std::string systemUserName = {}, Strings ports = kPresentPorts) {
        // Assigning destroys any earlier window, so tests that call Open in a loop get a newly
        // filled window each round.
        window = std::make_unique<PreferencesController>(nullptr, std::move(ports), std::move(systemUserName));
        // Fills every control from the installed store; the revision decides whether the aperture
        // slider is usable.
        window->UpdateWindow(revision);
        window->show();
        window->activateWindow();
        // Key clicks need the window active; a failure here is recorded, but the window is still
        // returned.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    template <typename T>
    T* Find(const char* name) {
        // Controls are found by object name, so these tests depend on the names the window gives
        // its widgets.
        T* child = window->findChild<T*>(name);
        // A missing name is reported with that name, and null is returned.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QPushButton* Shortcut(const char* name) { return Find<QPushButton>(name); }
    // Tabs are chosen by the object name of their page widget, not by their title or index.
    void ShowTab(const char* name) { Find<QTabWidget>("tabViewControl")->setCurrentWidget(Find<QWidget>(name)); }
    // A real click: when the OK button is disabled nothing happens, unlike calling OKButton()
    // directly as the validation tests do.
    void Ok() { Find<QPushButton>("OKButton")->click(); }

    // Every registered setting, to tell whether anything was stored.
    std::map<std::string, std::optional<SettingValue>> Snapshot() const {
        // Both snapshots read the same keys, so comparing two of them shows whether any registered
        // setting changed in between; keys outside the defaults are not seen.
        std::map<std::string, std::optional<SettingValue>> values;
        for (const auto& [key, value] : ApplicationDefaults()) values[key] = store.Get(key);
        return values;
    }

    // Stores a value other than the default under every setting the window
    // shows.
    void StoreNonDefaults() {
        // Each value differs from its default, so a control that ignored the store would show up
        // in the fill test.
        store.Set(keys::kRememberMainWindowPosition, true);
        store.Set(keys::kAutoSearchOnLoad, true);
        store.Set(keys::kExtendedBaudRateSearch, true);
        store.Set(keys::kDetectPeripherals, false);
        store.Set(keys::kSendCrashReports, false);
        // Feet is the button with id 1 in the distanceUnits group.
        store.Set(keys::kDistanceUnits, std::string("ft"));
        // Integer settings are stored as long long, so the value compared later must have that
        // type too.
        store.Set(keys::kApertureMovement, 7LL);
        // Shown on the button as "Shift+Right".
        store.Set(keys::kFocusOutFineKey, std::string("⇧→"));
        store.Set(keys::kFocusOutCourseKey, std::string("F5"));
        store.Set(keys::kFocusInFineKey, std::string("⇧←"));
        store.Set(keys::kFocusInCourseKey, std::string("F6"));
        // A Page Down text, shown as "Page Down".
        store.Set(keys::kApertureCloseKey, std::string("FN ↓"));
        // No key press makes this text, so it is shown as stored; its "&" checks that button
        // titles escape the mnemonic marker.
        store.Set(keys::kApertureOpenKey, std::string("A&B"));
        // Selects the button with id 1 in the emailMethod group.
        store.Set(keys::kEmailMethodBruteForce, true);
        store.Set(keys::kUserName, std::string("Stored Name"));
        store.Set(keys::kUserEmail, std::string("stored@example.com"));
        store.Set(keys::kMailServer, std::string("mail.example.com:2525"));
        store.Set(keys::kMailCAFile, std::string("/etc/mail-ca.pem"));
        store.Set(keys::kSupportAddress, std::string("lab@example.com"));
        // False selects the button with id 1 in portScanType, the "only selected" choice used
        // later.
        store.Set(keys::kPortScanType, false);
        // Present at row 1 of the port list, so that row alone starts selected.
        store.Set(keys::kExcludedPorts, Strings{"/dev/ttyUSB0"});
        store.Set(keys::kNetworkPort, 2323LL);
        store.Set(keys::kAssumeTLS, false);
    }

    // Declared before the window, so even without TearDown the window would be destroyed before
    // the store.
    MemorySettingsStore store;
    std::unique_ptr<PreferencesController> window;
};

TEST_F(PreferencesTest, FillShowsStoredSettings) {
    StoreNonDefaults();
    Open();
    EXPECT_TRUE(Find<QCheckBox>("rememberWindowPositions")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("autoSearchOnStart")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("extendedBaudRateSearch")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("detectPeripherals")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("sendCrashreports")->isChecked());
    // Id 1 is the feet button stored above as "ft".
    EXPECT_EQ(Find<QButtonGroup>("distanceUnits")->checkedId(), 1);
    EXPECT_EQ(Find<QSlider>("apertureSpeed")->value(), 7);
    EXPECT_EQ(Shortcut("focus_out_fine")->text(), "Shift+Right");
    EXPECT_EQ(Shortcut("focus_out_course")->text(), "F5");
    EXPECT_EQ(Shortcut("focus_in_fine")->text(), "Shift+Left");
    EXPECT_EQ(Shortcut("focus_in_course")->text(), "F6");
    EXPECT_EQ(Shortcut("aperture_close")->text(), "Page Down");
    // Qt reads a single "&" in a button title as a mnemonic marker, so a literal ampersand appears
    // doubled.
    EXPECT_EQ(Shortcut("aperture_open")->text(), "A&&B");  // a literal "&" in a button title
    EXPECT_EQ(Find<QButtonGroup>("emailMethod")->checkedId(), 1);
    EXPECT_EQ(Find<QLineEdit>("userName")->text(), "Stored Name");
    EXPECT_EQ(Find<QLineEdit>("emailAddress")->text(), "stored@example.com");
    EXPECT_EQ(Find<QLineEdit>("mailServer")->text(), "mail.example.com:2525");
    EXPECT_EQ(Find<QLineEdit>("mailCAFile")->text(), "/etc/mail-ca.pem");
    EXPECT_EQ(Find<QLineEdit>("supportAddress")->text(), "lab@example.com");
    EXPECT_EQ(Find<QButtonGroup>("portScanType")->checkedId(), 1);
    EXPECT_EQ(Find<QLineEdit>("txtDefaultPort")->text(), "2323");
    EXPECT_FALSE(Find<QCheckBox>("chkAssumeTLS")->isChecked());

    auto* ports = Find<QTableWidget>("portList");
    // One row per present port, in the order the constructor got them.
    ASSERT_EQ(ports->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(ports->item(row, 0)->text().toStdString(), kPresentPorts[row]);
        // Selected rows mark excluded ports: only /dev/ttyUSB0 is excluded, and it is row 1.
        EXPECT_EQ(ports->item(row, 0)->isSelected(), row == 1) << row;
    }
}

TEST_F(PreferencesTest, OkWithoutEditsKeepsEverySetting) {
    // The first round checks the defaults, the second the non-default values; Open replaces the
    // first round's window.
    for (bool nonDefaults : {false, true}) {
        if (nonDefaults) StoreNonDefaults();
        const auto before = Snapshot();
        Open();
        Ok();
        EXPECT_EQ(window->result(), QDialog::Accepted);
        // OK counts as closing with a button; the close box does not (see the cancel test).
        EXPECT_TRUE(window->ClosedWithButton());
        // Equal snapshots mean OK stored back exactly what each control was filled with, including
        // the unusual shortcut text "A&B".
        EXPECT_EQ(Snapshot(), before) << (nonDefaults ? "non-defaults" : "defaults");
    }
}

TEST_F(PreferencesTest, OkStoresEachEditedControl) {
    struct Case {
        const char* what;
        std::function<void()> edit;
        const char* key;
        // Expected stored value after the edit and OK; its type must match what the store holds,
        // e.g. long long for integers.
        SettingValue expected;
    };
    const std::vector<Case> cases = {
        {"remember position", [this] { Find<QCheckBox>("rememberWindowPositions")->click(); },
         keys::kRememberMainWindowPosition, true},
        {"auto search", [this] { Find<QCheckBox>("autoSearchOnStart")->click(); }, keys::kAutoSearchOnLoad, true},
        {"baud rates", [this] { Find<QCheckBox>("extendedBaudRateSearch")->click(); }, keys::kExtendedBaudRateSearch,
         true},
        {"peripherals", [this] { Find<QCheckBox>("detectPeripherals")->click(); }, keys::kDetectPeripherals, false},
        {"reconnection", [this] { Find<QCheckBox>("automaticReconnection")->click(); }, keys::kAutomaticReconnection,
         false},
        {"crash reports", [this] { Find<QCheckBox>("sendCrashreports")->click(); }, keys::kSendCrashReports, false},
        {"feet", [this] { Find<QRadioButton>("distanceUnitsFeet")->click(); }, keys::kDistanceUnits, std::string("ft")},
        {"aperture speed", [this] { Find<QSlider>("apertureSpeed")->setValue(9); }, keys::kApertureMovement, 9LL},
        {"direct e-mail", [this] { Find<QRadioButton>("emailMethodBruteForce")->click(); },
         keys::kEmailMethodBruteForce, true},
        {"name",
         [this] {
             // The name, address and mail fields are only enabled for direct sending, so the radio
             // is clicked before editing them.
             Find<QRadioButton>("emailMethodBruteForce")->click();
             Find<QLineEdit>("userName")->setText("Jane Doe");
         },
         keys::kUserName, std::string("Jane Doe")},
        {"address",
         [this] {
             Find<QRadioButton>("emailMethodBruteForce")->click();
             Find<QLineEdit>("emailAddress")->setText("jane@example.com");
         },
         keys::kUserEmail, std::string("jane@example.com")},
        {"mail server",
         [this] {
             Find<QRadioButton>("emailMethodBruteForce")->click();
             // The spaces around the text are dropped when stored, as the expected value shows.
             Find<QLineEdit>("mailServer")->setText(" mail.example.com:2525 ");
         },
         keys::kMailServer, std::string("mail.example.com:2525")},
        {"mail CA file",
         [this] {
             Find<QRadioButton>("emailMethodBruteForce")->click();
             Find<QLineEdit>("mailCAFile")->setText("/etc/lab-ca.pem");
         },
         keys::kMailCAFile, std::string("/etc/lab-ca.pem")},
        {"support address", [this] { Find<QLineEdit>("supportAddress")->setText("lab@example.com"); },
         keys::kSupportAddress, std::string("lab@example.com")},
        {"scan only selected", [this] { Find<QRadioButton>("portScanOnlySelected")->click(); }, keys::kPortScanType,
         false},
        {"network port", [this] { Find<QLineEdit>("txtDefaultPort")->setText("8443"); }, keys::kNetworkPort, 8443LL},
        {"TLS", [this] { Find<QCheckBox>("chkAssumeTLS")->click(); }, keys::kAssumeTLS, false},
        {"update server", [this] { Find<QLineEdit>("txtUpdateServer")->setText(" file:///srv/mirror "); },
         keys::kUpdateServerURL, std::string("file:///srv/mirror")},
        {"update CA file", [this] { Find<QLineEdit>("txtUpdateCAFile")->setText("/etc/lab-ca.pem"); },
         keys::kUpdateCAFile, std::string("/etc/lab-ca.pem")},
        {"controllers' CA file", [this] { Find<QLineEdit>("txtControllerCAFile")->setText(" /etc/lab-ca.pem "); },
         keys::kControllerCAFile, std::string("/etc/lab-ca.pem")},
    };
    // Each case uses a new window and one edited control, so a failure names the control that was
    // not stored.
    for (const Case& c : cases) {
        // Resets the key to its default before the window is filled, so earlier cases cannot
        // decide what the control starts from.
        store.Remove(c.key);
        Open();
        c.edit();
        Ok();
        // The case's description is printed on failure.
        EXPECT_EQ(store.Get(c.key), c.expected) << c.what;
    }
}

TEST_F(PreferencesTest, CancelAndCloseStoreNothing) {
    StoreNonDefaults();
    const auto before = Snapshot();
    // The same edits are discarded once with the Cancel button and once with the close box.
    for (bool closeBox : {false, true}) {
        Open();
        Find<QCheckBox>("rememberWindowPositions")->click();
        Find<QRadioButton>("distanceUnitsMetres")->click();
        Find<QSlider>("apertureSpeed")->setValue(3);
        Find<QLineEdit>("emailAddress")->setText("other@example.com");
        // Selecting every row would exclude all three ports if it were stored.
        Find<QTableWidget>("portList")->selectAll();
        Find<QLineEdit>("txtDefaultPort")->setText("80");
        ShowTab("tabKeyboard");
        Shortcut("focus_out_fine")->click();
        // The button was clicked first, so it is waiting and K is captured as the new shortcut.
        QTest::keyClick(Shortcut("focus_out_fine"), Qt::Key_K);
        // Confirms the capture took hold, so the snapshot check below tests discarding an edit
        // that was really made.
        ASSERT_EQ(Shortcut("focus_out_fine")->text(), "K");
        // Leaving the Keyboard tab also releases the waiting button.
        ShowTab("tabGeneral");

        if (closeBox)
            window->close();
        else
            Find<QPushButton>("CancelButton")->click();
        // Either way the window hides and reports Rejected; only ClosedWithButton tells the two
        // apart.
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->result(), QDialog::Rejected);
        EXPECT_EQ(window->ClosedWithButton(), !closeBox);
        // No setting changed, although many controls were edited.
        EXPECT_EQ(Snapshot(), before) << (closeBox ? "close box" : "Cancel");
    }
}

TEST_F(PreferencesTest, ApertureSpeedNeedsLibraryRevision18) {
    Open();
    auto* slider = Find<QSlider>("apertureSpeed");
    // Taken from the first fill, at revision -1, while the slider is enabled.
    const QString ownTip = slider->toolTip();
    ASSERT_FALSE(ownTip.isEmpty());
    const QString versionTip = "This feature is active for library versions 18 and up.";
    // One window filled again and again: enabling must restore the slider's
    // own tip.
    const std::pair<int, bool> revisions[] = {{17, false}, {18, true}, {0, false}, {-1, true}, {5, false}, {42, true}};
    // The revisions alternate between usable and not, so each step switches the slider both ways:
    // e.g. 17 disables it with the version tip, and 18 must bring back ownTip.
    for (const auto& [revision, enabled] : revisions) {
        window->UpdateWindow(revision);
        EXPECT_EQ(slider->isEnabled(), enabled) << revision;
        EXPECT_EQ(slider->toolTip(), enabled ? ownTip : versionTip) << revision;
    }
}

TEST_F(PreferencesTest, CapturedKeyReplacesTitleUnlessAnotherShortcutHasIt) {
    struct Case {
        const char* button;
        // The button always has focus; the press can still be sent to the window or the tab bar,
        // where Qt would otherwise act on the key.
        const char* receiver;  // the widget the key press is sent to
        int key;
        Qt::KeyboardModifiers modifiers;
        // The button title expected afterwards, in shown form; a refused key leaves the old title,
        // e.g. "Left", the default of focus_in_fine.
        QString expected;
    };
    const Case cases[] = {
        // Taken by focus_out_course and focus_out_fine: refused.
        {"focus_in_fine", "focus_in_fine", Qt::Key_Right, Qt::ControlModifier, "Left"},
        {"focus_in_fine", "focus_in_fine", Qt::Key_Right, Qt::NoModifier, "Left"},
        // The button's own text is no clash.
        {"focus_in_fine", "focus_in_fine", Qt::Key_Left, Qt::NoModifier, "Left"},
        {"focus_in_fine", "focus_in_fine", Qt::Key_F5, Qt::NoModifier, "F5"},
        {"focus_in_course", "focus_in_course", Qt::Key_Home, Qt::NoModifier, "Home"},
        // Keys the window's widgets would otherwise act on: Space presses the
        // button, Return and Escape close the dialog, Tab moves the focus,
        // the arrows switch tabs in the tab bar, Alt+letter is a mnemonic.
        {"aperture_open", "aperture_open", Qt::Key_Space, Qt::NoModifier, "Space"},
        {"aperture_open", "preferencesWindow", Qt::Key_Return, Qt::NoModifier, "Enter"},
        {"aperture_open", "preferencesWindow", Qt::Key_Escape, Qt::NoModifier, "Esc"},
        {"aperture_close", "aperture_close", Qt::Key_Tab, Qt::NoModifier, "Tab"},
        {"aperture_close", "tabBar", Qt::Key_PageDown, Qt::ControlModifier, "Ctrl+Page Down"},
        {"aperture_close", "aperture_close", Qt::Key_O, Qt::AltModifier, "Alt+O"},
    };
    for (const Case& c : cases) {
        // A new window per case, so a key taken in one case cannot make a key in the next case a
        // clash.
        Open();
        ShowTab("tabKeyboard");
        QPushButton* button = Shortcut(c.button);
        button->click();
        // Clicking checks the button and makes it the one waiting for a key.
        ASSERT_TRUE(button->isChecked());
        button->setFocus();
        QWidget* receiver = window.get();
        // The receiver names map to a widget: "tabBar" to the tab widget's bar,
        // "preferencesWindow" to the window itself, any other name to that shortcut button.
        if (c.receiver == std::string("tabBar"))
            receiver = Find<QTabWidget>("tabViewControl")->tabBar();
        else if (c.receiver != std::string("preferencesWindow"))
            receiver = Shortcut(c.receiver);
        // keyClick takes a Qt::Key, while the table stores plain ints.
        QTest::keyClick(receiver, static_cast<Qt::Key>(c.key), c.modifiers);
        // Lets any queued handling run, so a close or tab switch caused by the key would be
        // visible below.
        QApplication::processEvents();
        EXPECT_EQ(button->text(), c.expected) << c.button << " key 0x" << std::hex << c.key;
        // The window stays as it was: open, on the same tab, the button
        // still down and in focus.
        EXPECT_TRUE(window->isVisible()) << c.button << " key 0x" << std::hex << c.key;
        EXPECT_EQ(Find<QTabWidget>("tabViewControl")->currentWidget(), Find<QWidget>("tabKeyboard"));
        EXPECT_TRUE(button->isChecked());
        // Still waiting: the key was handled without releasing the button.
        EXPECT_NE(window->WaitingButton(), 0);
    }
}

TEST_F(PreferencesTest, SeveralKeysCanBeTriedAndOkStoresTheLast) {
    Open();
    ShowTab("tabKeyboard");
    QPushButton* button = Shortcut("focus_in_fine");
    button->click();
    // Ctrl+Right gives "⌘→", the default of focus_out_course, so it is refused.
    QTest::keyClick(button, Qt::Key_Right, Qt::ControlModifier);  // taken by focus_out_course
    EXPECT_EQ(button->text(), "Left");
    // The message uses the shown name of the key and the description of the shortcut that already
    // has it.
    EXPECT_EQ(Find<QLabel>("shortcutMessage")->text(),
              "Ctrl+Right is already the shortcut for \"Focus out, coarse step\".");
    // Alt+Left is used by no other button, so it replaces the title; the button keeps waiting for
    // more keys.
    QTest::keyClick(button, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(button->text(), "Alt+Left");
    // The last accepted key wins; stored, it becomes "⇧⌘→", with ⇧ before ⌘ in the fixed order.
    QTest::keyClick(button, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(button->text(), "Ctrl+Shift+Right");
    // A modifier going down on its own leaves the title alone.
    QTest::keyPress(button, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(button->text(), "Ctrl+Shift+Right");
    QTest::keyRelease(button, Qt::Key_Shift);
    // A second click on the waiting button releases it.
    button->click();
    EXPECT_EQ(window->WaitingButton(), 0);
    // Once released, keys act on the window again: Return is OK.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(store.GetString(keys::kFocusInFineKey), "⇧⌘→");
    // The refused attempt left the other shortcut's stored text unchanged.
    EXPECT_EQ(store.GetString(keys::kFocusOutCourseKey), "⌘→");
}

TEST_F(PreferencesTest, OneShortcutButtonWaitsAtATime) {
    Open();
    ShowTab("tabKeyboard");
    QPushButton* outFine = Shortcut("focus_out_fine");
    QPushButton* apertureOpen = Shortcut("aperture_open");
    // One event reused for each direct call to HandleKeyEvent, whose result tells whether a
    // waiting button took the key.
    const QKeyEvent f7(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier);

    outFine->click();
    // WaitingButton returns the controller's constant for the button that waits, and 0 when none
    // does.
    EXPECT_EQ(window->WaitingButton(), PreferencesController::kFocusOutFine);
    // Clicking a second button unchecks the first, so only one waits.
    apertureOpen->click();
    EXPECT_FALSE(outFine->isChecked());
    EXPECT_TRUE(apertureOpen->isChecked());
    EXPECT_EQ(window->WaitingButton(), PreferencesController::kApertureOpen);
    EXPECT_TRUE(window->HandleKeyEvent(f7));
    EXPECT_EQ(apertureOpen->text(), "F7");
    // The key went only to the waiting button; focus_out_fine keeps its default title.
    EXPECT_EQ(outFine->text(), "Right");

    // Pressing the waiting button again releases it; keys are not taken.
    apertureOpen->click();
    EXPECT_FALSE(apertureOpen->isChecked());
    EXPECT_EQ(window->WaitingButton(), 0);
    // With no button waiting, the key is not taken and would reach the window as usual.
    EXPECT_FALSE(window->HandleKeyEvent(f7));

    // Leaving the Keyboard tab releases the waiting button.
    outFine->click();
    // Switching to another tab while a button waits releases it, and the text it had is kept.
    ShowTab("tabReports");
    EXPECT_FALSE(outFine->isChecked());
    EXPECT_EQ(window->WaitingButton(), 0);
    EXPECT_FALSE(window->HandleKeyEvent(f7));
    EXPECT_EQ(outFine->text(), "Right");

    // The ports tab puts the keyboard on the port list.
    ShowTab("tabPorts");
    // Showing the ports tab gives the port list the keyboard focus.
    EXPECT_TRUE(Find<QTableWidget>("portList")->hasFocus());
}

TEST_F(PreferencesTest, UniquenessIgnoresOnlyTheAskingButton) {
    Open();
    // Defaults: 1 "→", 2 "⌘→", 3 "←", 4 "⌘←", 5 "↓", 6 "↑".
    EXPECT_TRUE(window->IsUniqueKey("→", PreferencesController::kFocusOutFine));
    // The same text asked for by focus_in_fine clashes with focus_out_fine.
    EXPECT_FALSE(window->IsUniqueKey("→", PreferencesController::kFocusInFine));
    EXPECT_FALSE(window->IsUniqueKey("↑", PreferencesController::kFocusOutFine));
    // Adding a modifier gives a text no button holds.
    EXPECT_TRUE(window->IsUniqueKey("⌘↑", PreferencesController::kFocusOutFine));
    // Exact comparison: a prefix or a modifier makes another text.
    EXPECT_TRUE(window->IsUniqueKey("FN →", PreferencesController::kApertureOpen));
    EXPECT_TRUE(window->IsUniqueKey("⇧→", PreferencesController::kApertureOpen));
}

TEST_F(PreferencesTest, OkMergesPortSelectionIntoExcludedPorts) {
    // ttyUSB9 is excluded but unplugged; ttyUSB0 and ttyS0 are excluded and
    // present.
    store.Set(keys::kExcludedPorts, Strings{"/dev/ttyUSB9", "/dev/ttyUSB0", "/dev/ttyS0"});
    Open();
    ShowTab("tabPorts");
    auto* ports = Find<QTableWidget>("portList");
    ASSERT_EQ(ports->rowCount(), 3);
    EXPECT_TRUE(ports->item(0, 0)->isSelected());
    EXPECT_TRUE(ports->item(1, 0)->isSelected());
    // Rows follow the present ports: ttyS0 and ttyUSB0 are excluded and selected, ttyACM0 is not.
    EXPECT_FALSE(ports->item(2, 0)->isSelected());

    // Plain clicks take ttyUSB0 out and add ttyACM0, keeping ttyS0.
    const auto click = [ports](int row) {
        // Clicks at the centre of the row's cell in the viewport, as a user would, with no
        // modifier held.
        QTest::mouseClick(ports->viewport(), Qt::LeftButton, Qt::NoModifier,
                          ports->visualItemRect(ports->item(row, 0)).center());
    };
    click(1);
    // Without modifiers each click toggles only its own row, so row 0 stays selected.
    click(2);
    EXPECT_TRUE(ports->item(0, 0)->isSelected());
    EXPECT_FALSE(ports->item(1, 0)->isSelected());
    EXPECT_TRUE(ports->item(2, 0)->isSelected());

    Ok();
    // The unplugged entry stays first, followed by the selected present ports in row order;
    // ttyUSB0, deselected, is gone.
    EXPECT_EQ(store.GetStringList(keys::kExcludedPorts), (Strings{"/dev/ttyUSB9", "/dev/ttyS0", "/dev/ttyACM0"}));
}

TEST_F(PreferencesTest, UnpluggedExcludedPortSurvivesOkWithNoPorts) {
    store.Set(keys::kExcludedPorts, Strings{"/dev/ttyUSB9"});
    // No present ports at all, so the table is empty and no row can be selected.
    Open(-1, {}, {});
    EXPECT_EQ(Find<QTableWidget>("portList")->rowCount(), 0);
    Ok();
    // An excluded port that is not plugged in cannot be deselected, so OK keeps it.
    EXPECT_EQ(store.GetStringList(keys::kExcludedPorts), Strings{"/dev/ttyUSB9"});
}

TEST_F(PreferencesTest, EmailMethodEnablesTheFieldsDirectSendingNeeds) {
    struct Case {
        std::string systemName;
        const char* method;  // the radio clicked
        bool nameEnabled;
        bool addressEnabled;
        // Whether the "Name" and "Email" captions are enabled; they follow the direct method,
        // whether or not a system name is present.
        bool captionsEnabled;
    };
    const Case cases[] = {
        {"", "emailMethodDefault", false, false, false},
        {"", "emailMethodBruteForce", true, true, true},
        {"Jane Doe (jdoe)", "emailMethodDefault", false, false, false},
        // The system's name is used as it is: the field stays locked.
        {"Jane Doe (jdoe)", "emailMethodBruteForce", false, true, true},
    };
    for (const Case& c : cases) {
        // The stored method sets the radios at fill time; the click then switches or repeats it,
        // and the enabled state must be the same either way.
        for (bool storedDirect : {false, true}) {
            // Both from the stored setting at fill time and from a click.
            store.Set(keys::kEmailMethodBruteForce, storedDirect);
            Open(-1, c.systemName);
            ShowTab("tabReports");
            Find<QRadioButton>(c.method)->click();
            // Names the system user name, the radio clicked and the method stored at fill time in
            // each failure.
            const std::string where = c.systemName + " " + c.method + (storedDirect ? " from direct" : " from mail");
            EXPECT_EQ(Find<QLineEdit>("userName")->isEnabled(), c.nameEnabled) << where;
            EXPECT_EQ(Find<QLineEdit>("emailAddress")->isEnabled(), c.addressEnabled) << where;
            EXPECT_EQ(Find<QLabel>("labelName")->isEnabled(), c.captionsEnabled) << where;
            EXPECT_EQ(Find<QLabel>("labelEmail")->isEnabled(), c.captionsEnabled) << where;
            // The mail server matters only to direct sending; the support
            // address to both ways.
            EXPECT_EQ(Find<QLineEdit>("mailServer")->isEnabled(), c.addressEnabled) << where;
            EXPECT_EQ(Find<QLineEdit>("mailCAFile")->isEnabled(), c.addressEnabled) << where;
            EXPECT_TRUE(Find<QLineEdit>("supportAddress")->isEnabled()) << where;
        }
    }
}

TEST_F(PreferencesTest, SystemUserNameIsShownAndStoredAtOnce) {
    store.Set(keys::kUserName, std::string("Stored Name"));
    store.Set(keys::kEmailMethodBruteForce, true);
    // The system name wins over the stored one, even with direct sending chosen.
    Open(-1, "Jane Doe (jdoe)");
    EXPECT_EQ(Find<QLineEdit>("userName")->text(), "Jane Doe");
    EXPECT_FALSE(Find<QLineEdit>("userName")->isEnabled());
    // Stored when the window is filled, so Cancel keeps it.
    EXPECT_EQ(store.GetString(keys::kUserName), "Jane Doe");
    // Cancel discards the window's edits, but the system name was already stored.
    Find<QPushButton>("CancelButton")->click();
    EXPECT_EQ(store.GetString(keys::kUserName), "Jane Doe");

    // A placeholder name from the system is no name: the stored one is shown
    // and can be edited.
    for (const char* placeholder : {"", "Guest", "User", "Owner", "."}) {
        // Resets the stored name, since an earlier round could have replaced it with a system
        // name.
        store.Set(keys::kUserName, std::string("Stored Name"));
        // Each Open replaces the previous window, filled with the placeholder as the system name.
        Open(-1, placeholder);
        EXPECT_EQ(Find<QLineEdit>("userName")->text(), "Stored Name") << '"' << placeholder << '"';
        EXPECT_TRUE(Find<QLineEdit>("userName")->isEnabled()) << '"' << placeholder << '"';
        EXPECT_EQ(store.GetString(keys::kUserName), "Stored Name") << '"' << placeholder << '"';
    }
}

TEST_F(PreferencesTest, DefaultPortTakesDigitsAndOkNeedsAPortNumber) {
    struct Case {
        const char* typed;
        const char* shown;
        bool okEnabled;
    };
    const Case cases[] = {
        {"12a3", "123", true}, {"-80", "80", true},       {"65535", "65535", true},   {"", "", false},
        {"0", "0", false},     {"65536", "65536", false}, {"1234567", "12345", true},
    };
    for (const Case& c : cases) {
        Open();
        ShowTab("tabPorts");
        auto* field = Find<QLineEdit>("txtDefaultPort");
        // Cleared first so the typed characters are the whole text, each checked as it is typed.
        field->clear();
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text(), c.shown) << c.typed;
        EXPECT_EQ(Find<QPushButton>("OKButton")->isEnabled(), c.okEnabled) << c.typed;
        // An OK that is not possible stores nothing and leaves the window open.
        window->OKButton();
        EXPECT_EQ(window->isVisible(), !c.okEnabled) << c.typed;
        // On refusal the key still holds what GetInteger returns with nothing stored; the key is
        // removed after each round, so 992 must be its registered default.
        EXPECT_EQ(store.GetInteger(keys::kNetworkPort), c.okEnabled ? QString(c.shown).toLongLong() : 992) << c.typed;
        // The next round starts again from the default.
        store.Remove(keys::kNetworkPort);
    }
}

TEST_F(PreferencesTest, TheUpdateServerMustBeHttpsOrAFolder) {
    for (const auto& [typed, ok] : std::vector<std::pair<const char*, bool>>{{"https://mirror.lab.example", true},
                                                                             {"file:///srv/mirror", true},
                                                                             {"http://mirror.lab.example", false},
                                                                             {"", false},
                                                                             {"mirror.lab.example", false}}) {
        Open();
        Find<QLineEdit>("txtUpdateServer")->setText(typed);
        EXPECT_EQ(Find<QPushButton>("OKButton")->isEnabled(), ok) << typed;
        window->OKButton();
        // On refusal the key reads back the same text it has after Remove, its registered default.
        EXPECT_EQ(store.GetString(keys::kUpdateServerURL),
                  ok ? std::string(typed) : std::string("https://updates.vlx-device-interface.example"))
            << typed;
        store.Remove(keys::kUpdateServerURL);
        // Hides the window left open by a refused OK; the next Open replaces it anyway.
        window->close();
    }
}

// The sender's address is checked as vlxctl settings checks it: empty, or
// one address the mail can carry.
TEST_F(PreferencesTest, TheSendersAddressMustBeEmptyOrAnAddress) {
    // Surrounding spaces are allowed and dropped; an empty address is valid; a display name with
    // angle brackets, a missing "@" or a missing domain is refused.
    for (const auto& [typed, ok] : std::vector<std::pair<const char*, bool>>{{"ann@example.org", true},
                                                                             {" ann@example.org ", true},
                                                                             {"", true},
                                                                             {"ann example.org", false},
                                                                             {"Ann <ann@example.org>", false},
                                                                             {"ann@", false}}) {
        Open();
        Find<QLineEdit>("emailAddress")->setText(typed);
        EXPECT_EQ(Find<QPushButton>("OKButton")->isEnabled(), ok) << typed;
        window->OKButton();
        EXPECT_EQ(store.GetString(keys::kUserEmail), ok ? prefs::Trimmed(typed) : std::string()) << typed;
        // The next round starts from the default address again.
        store.Remove(keys::kUserEmail);
        window->close();
    }
}

}  // namespace
}  // namespace vlx::app
