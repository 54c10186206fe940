// The main window with its controller on the offscreen platform: the status
// line and its spinner, the panels, the find-device button's titles and the
// connection dialog's codes, and a whole run against the demonstration
// device.
#include "AppFixture.h"
#include "app/Controller.h"
#include "app/QtUIServices.h"
#include "config/ConfigurationBackup.h"
#include "config/ConfigureDeviceController.h"
#include "config/ui/ConfigurationBackupWindow.h"
#include "config/ui/CertificateUploadDialog.h"
#include "config/ui/ConfigurationDialog.h"
#include "reports/DiagnosticsController.h"
#include "reports/ui/DiagnosticsWindow.h"
#include "terminal/TerminalController.h"
#include "terminal/ui/TerminalWindow.h"
#include "updates/UpdateController.h"
#include "updates/ui/ReleaseNotesWindow.h"
#include "updates/ui/UpdateWindow.h"
#include "reports/ui/ReportComposerWindow.h"
#include "app/ScaleStrip.h"
#include "support/PtyPeer.h"
#include "support/SimHarness.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <atomic>
#include <thread>
#include <filesystem>
#include <QAbstractButton>
#include <QAction>
#include <QListWidget>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QTabWidget>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace vlx::app {
namespace {

class MainWindowTest : public AppFixture {
protected:
    QString Text(const char* name) {
        QApplication::processEvents();
        QWidget* widget = controller->Window().Control(name);
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
        return {};
    }
    // Starts the demonstration device and finds it through the window's own
    // button (only it, not this machine's own ports), up to a polled lens.
    void ConnectToDemoDevice() {
        std::string error;
        ASSERT_TRUE(controller->StartDemoDevice(&error)) << error;
        const std::string demo = controller->DemoDevicePath();
        controller->Interface().serialComms().SetPortLister([demo] { return std::vector<std::string>{demo}; });
        QTest::mouseClick(controller->Window().Control("findDevice"), Qt::LeftButton);
        VLXInterface& session = controller->Interface();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.lensPollEnabled() && !session.interfaceBusy(); }, 20000))
            << Text("detectedUnit").toStdString();
    }
    void Status(std::optional<std::string> status, std::optional<std::string> port = {}, std::optional<int> baud = {}) {
        controller->Status().doUIUpdatesFromCaller({0, std::move(status), std::move(port), baud, false});
    }
};

TEST_F(MainWindowTest, StatusLineSpinsWhileWorkGoesOn) {
    Status("Connecting...-");
    EXPECT_TRUE(controller->Status().Animating());
    EXPECT_EQ(Text("detectedUnit"), "Connecting...-");
    QTest::qWait(450);
    const QString spinning = Text("detectedUnit");
    EXPECT_TRUE(spinning.startsWith("Connecting...")) << spinning.toStdString();
    EXPECT_GE(controller->Status().AnimationIndex(), 3);
    const QString last = spinning.right(1);
    EXPECT_TRUE(QString("-\\|/").contains(last));

    // A second animated text restarts the one spinner from the start.
    Status("Looking...-");
    EXPECT_EQ(controller->Status().AnimationIndex(), 0);
    Status("Network connection completed.");
    EXPECT_FALSE(controller->Status().Animating());
    QTest::qWait(250);
    EXPECT_EQ(Text("detectedUnit"), "Network connection completed.");

    // Port and speed: a network link names its address, a serial link its port.
    Status(std::nullopt, std::string("10.0.0.7:992"), -1);
    EXPECT_EQ(Text("baudRate"), "Network");
    EXPECT_EQ(controller->Window().PortLabel(), "Host/Address");
    Status(std::nullopt, std::string("/dev/ttyUSB0"), 115200);
    EXPECT_EQ(Text("baudRate"), "115200");
    EXPECT_EQ(controller->Window().PortLabel(), "On Port");
    EXPECT_EQ(Text("serialPort"), "/dev/ttyUSB0");
    EXPECT_EQ(Text("detectedUnit"), "Network connection completed.") << "no status: unchanged";
}

TEST_F(MainWindowTest, PanelsFoldAndTheLayoutIsStored) {
    MainWindow& window = controller->Window();
    window.SetPanels(MainWindow::kAllPanels, false);
    QApplication::processEvents();
    const int full = window.height();
    const int focusBody = window.Control("focusBox")->height();
    ASSERT_GT(focusBody, 0);

    // The focus panel's triangle closes it, animated, and the setting follows.
    auto* triangle = window.findChild<QToolButton*>("focusDisclosure");
    ASSERT_TRUE(triangle);
    triangle->click();
    EXPECT_EQ(window.PanelBits(), 31 & ~4);
    QTest::qWait(400);
    EXPECT_EQ(settings.GetInteger(keys::kMainViewSettings), 27);
    EXPECT_FALSE(window.Control("focusBox")->isVisible());
    EXPECT_NEAR(window.height(), full - focusBody, 12);
    EXPECT_FALSE(window.findChild<QLabel*>("largeVorlixLogo")->isVisible());

    // Every panel closed: the logo shows; opening one hides it again.
    window.SetPanels(0, false);
    QApplication::processEvents();
    EXPECT_TRUE(window.findChild<QLabel*>("largeVorlixLogo")->isVisible());
    window.SetPanels(1, false);
    QApplication::processEvents();
    EXPECT_FALSE(window.findChild<QLabel*>("largeVorlixLogo")->isVisible());
    EXPECT_TRUE(window.Control("infoBox")->isVisible());
}

TEST_F(MainWindowTest, StatusLineIsACaptionWhileTheInformationPanelIsClosed) {
    MainWindow& window = controller->Window();
    auto* caption = window.findChild<QLabel*>("statusLabel");
    ASSERT_TRUE(caption);
    Status("Looking for devices...");
    QApplication::processEvents();
    EXPECT_FALSE(caption->isVisible()) << "the panel shows the status itself";

    window.SetPanels(MainWindow::kAllPanels & ~1, false);
    QApplication::processEvents();
    EXPECT_FALSE(window.Control("detectedUnit")->isVisible());
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->text(), "Looking for devices...");
    Status("Vorlix Lens Library v2.05.1");
    QApplication::processEvents();
    EXPECT_EQ(caption->text(), "Vorlix Lens Library v2.05.1") << "follows the status";
    // A long status does not widen the window.
    const int width = window.width();
    Status(std::string(300, 'x'));
    QApplication::processEvents();
    EXPECT_EQ(window.width(), width);

    window.SetPanels(MainWindow::kAllPanels, false);
    QApplication::processEvents();
    EXPECT_FALSE(caption->isVisible());
    EXPECT_TRUE(window.Control("detectedUnit")->isVisible());
}

// The remembered place is the window's own area (without the frame the
// window manager adds): what is stored at the end is what the next start
// restores, so the window does not creep by a title bar's height each time.
TEST_F(MainWindowTest, RememberedPositionComesBackExactly) {
    controller.reset();  // (its end stores where it was)
    settings.Set(keys::kRememberMainWindowPosition, true);
    settings.Set(keys::kWindowPositionX, 150.0);
    settings.Set(keys::kWindowPositionY, 260.0);
    settings.Set(FirstRunKey(), false);
    settings.Set(keys::kSendCrashReports, false);
    const auto start = [&] {
        controller = std::make_unique<Controller>(std::vector<std::string>{});
        services.SetParentWindow(&controller->Window());
        controller->Start();
        QTest::qWait(600);
        return &controller->Window();
    };
    MainWindow* window = start();
    EXPECT_EQ(window->geometry().topLeft(), QPoint(150, 260));

    // Moved, then quit: the stored values are where it is; the next start
    // puts it there again, frame and all.
    window->move(window->pos() + QPoint(37, 41));
    QApplication::processEvents();
    const QRect frame = window->frameGeometry();
    const QPoint origin = window->geometry().topLeft();
    window->close();
    EXPECT_EQ(settings.GetDouble(keys::kWindowPositionX), origin.x());
    EXPECT_EQ(settings.GetDouble(keys::kWindowPositionY), origin.y());
    controller.reset();
    window = start();
    EXPECT_EQ(window->geometry().topLeft(), origin);
    EXPECT_EQ(window->frameGeometry().topLeft(), frame.topLeft());
}

// The scales under the sliders with a learned focus scale and presets at
// both ends of each slider: every label and both markers lie whole inside
// their strip, the first distance label included.
TEST_F(MainWindowTest, ScaleLabelsAndPresetMarkersLieInsideTheirStrips) {
    MainWindow& window = controller->Window();
    VLXInterface& session = controller->Interface();
    session.DoLensGUIControls("13mm", "13mm", "f18", "");
    const std::string lens = session.currentLensName();
    for (const char* line : {"$:1c2:2d:0", "$:3e8:64:1ea", "$:ffff:ffff:37a"}) session.SpontaneousResponseHandler(line);
    session.DoDistanceStopsGUI(true, true);
    ASSERT_FALSE(controller->Model().distanceLabels.empty());
    session.CreateApertureLabels(8, 16, 1.8);
    auto* focus = window.findChild<ScaleStrip*>("focusScale");
    auto* aperture = window.findChild<ScaleStrip*>("apertureScale");
    ASSERT_TRUE(focus && aperture);

    const auto inside = [](ScaleStrip* strip, const char* what) {
        QApplication::processEvents();
        const QRectF area = strip->rect();
        int markers = 0;
        for (const ScaleStrip::Placed& item : strip->Placement()) {
            if (!item.drawn || item.text == "|") continue;
            markers += item.text == "v";
            EXPECT_TRUE(area.contains(item.ink))
                << what << " \"" << item.text.toStdString() << "\" at " << item.ink.x() << "," << item.ink.y() << " "
                << item.ink.width() << "x" << item.ink.height() << " in " << area.width() << "x" << area.height();
        }
        EXPECT_EQ(markers, 1) << what;
    };
    for (const long long focusPreset : {1LL, 16384LL}) {
        settings.Set(LensFocusPresetKey(lens), focusPreset);
        session.UpdateLensFocusPresetGUI();
        controller->Model().Changed();
        inside(focus, focusPreset == 1 ? "focus, preset at the near end" : "focus, preset at the far end");
    }
    for (const long long aperturePreset : {1LL, 8LL}) {
        settings.Set(LensAperturePresetKey(lens), aperturePreset);
        session.UpdateLensAperturePresetGUI();
        controller->Model().Changed();
        inside(aperture, aperturePreset == 1 ? "aperture, preset at the widest" : "aperture, preset at the narrowest");
    }
    // The first distance label is drawn, whole.
    const std::vector<ScaleStrip::Placed> placed = focus->Placement();
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.front().text.toStdString(), controller->Model().distanceLabels.front().text);
    EXPECT_TRUE(placed.front().drawn);
    EXPECT_GE(placed.front().ink.left(), 0);
}

// 1366 x 768 at 200 %: 683 x 384 device-independent pixels, less a title bar.
TEST_F(MainWindowTest, WindowFitsASmallScreenScrollsAndKeepsItsSize) {
    MainWindow& window = controller->Window();
    const QSize small(683, 384 - 32);
    EXPECT_LE(window.minimumSizeHint().width(), small.width());
    EXPECT_LE(window.minimumSizeHint().height(), small.height());
    window.resize(small);
    QApplication::processEvents();
    EXPECT_EQ(window.size(), small);
    // Every panel is still there: the panels scroll.
    auto* scroller = window.findChild<QScrollArea*>("panelScroller");
    ASSERT_TRUE(scroller);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    // Nothing runs off to the side: only the panels' height scrolls.
    EXPECT_EQ(scroller->horizontalScrollBar()->maximum(), 0)
        << "content " << scroller->widget()->minimumSizeHint().width() << " in " << scroller->viewport()->width();
    scroller->ensureWidgetVisible(window.Control("miscBox"));
    QApplication::processEvents();
    EXPECT_TRUE(window.Control("miscBox")->visibleRegion().boundingRect().height() > 0);
    // Closing a panel still shrinks the window only as far as the panels
    // need less than it has; opening it again keeps the size (it scrolls).
    window.SetPanels(MainWindow::kAllPanels & ~4, false);
    QApplication::processEvents();
    EXPECT_EQ(window.height(), std::min(small.height(), window.NaturalSize().height()));
    window.SetPanels(MainWindow::kAllPanels, false);
    QApplication::processEvents();
    EXPECT_EQ(window.size(), small);
    // Tall enough for every panel, the scroll bar goes and the panels keep
    // their width: nothing moves sideways.
    const int panelsWidth = scroller->widget()->width();
    window.resize(small.width(), window.NaturalSize().height() + 50);
    QApplication::processEvents();
    EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroller->widget()->width(), panelsWidth);
    window.resize(small);
    QApplication::processEvents();

    // A screen-sized request is kept on the screen.
    const QSize screen = window.AvailableSize();
    EXPECT_EQ(window.FittedSize(QSize(5000, 5000)), screen);
    EXPECT_EQ(window.FittedSize({}), window.NaturalSize().boundedTo(screen));

    // The size is stored at the end and taken at the next start.
    controller.reset();
    EXPECT_EQ(settings.GetInteger(keys::kMainWindowWidth), small.width());
    EXPECT_EQ(settings.GetInteger(keys::kMainWindowHeight), small.height());
    settings.Set(FirstRunKey(), false);
    settings.Set(keys::kSendCrashReports, false);
    controller = std::make_unique<Controller>(std::vector<std::string>{});
    services.SetParentWindow(&controller->Window());
    controller->Start();
    QApplication::processEvents();
    EXPECT_EQ(controller->Window().size(), small);
}

// A window that shows all of its panels keeps doing so when they grow (a
// lens row appears after connecting); one the user made smaller stays.
TEST_F(MainWindowTest, WindowFollowsItsContentWhileShowingItAll) {
    MainWindow& window = controller->Window();
    window.resize(window.FittedSize({}));
    QApplication::processEvents();
    const int before = window.height();
    auto* scroller = window.findChild<QScrollArea*>("panelScroller");
    ASSERT_TRUE(scroller);
    ASSERT_EQ(scroller->verticalScrollBar()->maximum(), 0);

    MainWindowModel& model = controller->Model();
    model.detectedLenses.items = {"EF 24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L USM"};
    model.detectedLenses.visible = model.chooseLensLabel.visible = true;
    model.Changed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() > before; }, 2000));
    QApplication::processEvents();
    EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0) << "all of it is shown";

    // Smaller by the user: the content's changes no longer size the window.
    window.resize(window.width(), window.height() - 100);
    QApplication::processEvents();
    const int chosen = window.height();
    model.detectedLenses.visible = model.chooseLensLabel.visible = false;
    model.Changed();
    QTest::qWait(100);
    model.detectedLenses.visible = model.chooseLensLabel.visible = true;
    model.Changed();
    QTest::qWait(100);
    EXPECT_EQ(window.height(), chosen);
}

// Learning the focus scale changes texts and hides and shows controls; the
// window keeps its width and no control moves.
TEST_F(MainWindowTest, ControlsStayPutWhileLearning) {
    MainWindow& window = controller->Window();
    MainWindowModel& model = controller->Model();
    model.Changed();
    QApplication::processEvents();
    const char* const watched[] = {
        "findDevice",  "disconnectButton", "relearnStops", "distanceStops", "storeFocus",     "recallFocus",
        "focusSlider", "apertureSlider",   "fineStepSize", "initialize",    "detectedLenses", "collimateLens",
        "focusBox",    "focusControl",     "apertureBox",  "lensStatus",    "currentZoom"};
    const auto places = [&] {
        QApplication::processEvents();
        std::vector<QRect> rects;
        for (const char* name : watched) {
            QWidget* widget = window.Control(name);
            rects.emplace_back(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        }
        return rects;
    };
    model.storeFocus.visible = model.recallFocus.visible = true;
    model.detectedUnit.text = "Vorlix Lens Library v2.05.1";
    model.lensStatus.text = "EF 24-70mm f/2.8L II USM";
    model.distanceReadout.text = "0.450m";
    model.Changed();
    const int width = window.width();
    const std::vector<QRect> before = places();

    // As the session shows learning, then an upload, then a long status.
    model.collimationLabel.text = "Learning Focus Scale...";
    model.indeterminateProgressBar.visible = model.indeterminateProgressBar.on = true;
    model.distanceStops.text = "Cancel Learning";
    model.storeFocus.visible = model.recallFocus.visible = model.syncFocus.visible = false;
    model.findDevice.text = "Connect...";
    model.distanceReadout.text = "12345ft";
    model.currentZoom.text = "24-70mm";
    model.progressbar.visible = model.lblProgress.visible = model.lblProgress2.visible = true;
    model.lblProgress.text = "Progress: 55.5%";
    model.lblProgress2.text = "Remaining Time:120s";
    model.detectedUnit.text = std::string(200, 'W');
    model.lensStatus.text = std::string(120, 'W');
    model.serialPort.text = std::string(80, 'W');
    model.Changed();
    const std::vector<QRect> during = places();
    EXPECT_EQ(window.width(), width);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(during[i], before[i]) << watched[i];
}

TEST_F(MainWindowTest, FindButtonTitlesFollowTheAltKey) {
    EXPECT_EQ(Text("findDevice"), "Find VLX Device");
    controller->OptionKeyChanged(true);
    EXPECT_EQ(Text("findDevice"), "Connect...");
    controller->OptionKeyChanged(false);
    EXPECT_EQ(Text("findDevice"), "Find VLX Device");
    // A real key press reaches the monitor too.
    QTest::keyPress(&controller->Window(), Qt::Key_Alt);
    EXPECT_EQ(Text("findDevice"), "Connect...");
    QTest::keyRelease(&controller->Window(), Qt::Key_Alt);
    EXPECT_EQ(Text("findDevice"), "Find VLX Device");
}

// Alt let go in another window (Alt+Tab): the title does not stay on
// "Connect...".
TEST_F(MainWindowTest, AltStateIsReadAgainWhenTheWindowLosesTheFocus) {
    QTest::keyPress(&controller->Window(), Qt::Key_Alt);
    EXPECT_EQ(Text("findDevice"), "Connect...");
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&controller->Window(), &deactivate);
    EXPECT_EQ(Text("findDevice"), "Find VLX Device");
}

// A search over a port that never answers, stopped by the button (which
// reads "Cancel"), by Escape and by the menu item.
TEST_F(MainWindowTest, ASearchCanBeCancelledWithTheButtonEscapeOrTheMenu) {
    test::PtyPeer silent;
    controller->Interface().serialComms().SetPortLister(
        [&] { return std::vector<std::string>{silent.TerminalPath()}; });
    MainWindow& window = controller->Window();
    QAction* cancelItem = window.Action("mnuCancelSearch");
    ASSERT_TRUE(cancelItem);
    EXPECT_FALSE(cancelItem->isEnabled());
    VLXInterface& session = controller->Interface();
    for (const char* way : {"button", "Escape", "menu"}) {
        SCOPED_TRACE(way);
        QTest::mouseClick(window.Control("findDevice"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Text("findDevice") == "Cancel"; }, 3000));
        EXPECT_TRUE(window.Control("findDevice")->isEnabled());
        EXPECT_TRUE(cancelItem->isEnabled());
        // Find from the menu neither cancels nor starts another search.
        window.Action("findDevice")->trigger();
        QTest::qWait(300);
        ASSERT_TRUE(session.isDeviceDetectionInProgress()) << "the silent port keeps the search busy";
        if (std::string(way) == "button") {
            QTest::mouseClick(window.Control("findDevice"), Qt::LeftButton);
        } else if (std::string(way) == "Escape") {
            window.activateWindow();
            QTest::keyClick(&window, Qt::Key_Escape);
        } else {
            cancelItem->trigger();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isDeviceDetectionInProgress(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Text("findDevice") == "Find VLX Device"; }, 2000));
        EXPECT_FALSE(cancelItem->isEnabled());
    }
}

// A controller that answers every command late: a port change returns at
// once, the window shows the busy pointer while the exchange is out and
// drops it when the controller has answered.
TEST_F(MainWindowTest, ASlowDeviceShowsTheBusyPointerWhileTheWindowAnswers) {
    vlxsim::test::SimProcess sim({"--reply-delay", "250"});
    const std::string path = sim.PtyPath();
    controller->Interface().serialComms().SetPortLister([path] { return std::vector<std::string>{path}; });
    VLXInterface& session = controller->Interface();
    MainWindow& window = controller->Window();
    QTest::mouseClick(window.Control("findDevice"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session.lensPollEnabled() && !session.interfaceBusy() && session.pendingExchanges() == 0; },
        30000));
    EXPECT_FALSE(window.ShowsWorking());

    QTest::mouseClick(window.Control("rdoPortRA0High"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(controller->Model().working) << "the click returned with the exchange still out";
    EXPECT_GT(session.pendingExchanges(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ShowsWorking(); }, 2000));
    EXPECT_EQ(window.cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.ShowsWorking() && Text("port_ra0_status") == "High"; }, 10000));
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(session.serialComms().mainThreadExchanges(), 0u);
}

TEST_F(MainWindowTest, ConnectionDialogCodes) {
    settings.Set(keys::kRecentConnections, std::vector<std::string>{"/dev/ttyUSB9", "10.0.0.1"});
    struct Case {
        int code;
        const char* address;
        bool listCleared;
        bool searchStarts;
    };
    for (const Case& c :
         std::vector<Case>{{0, "", false, false}, {4096, "", true, false}, {4097, "/dev/pts/99999", true, true}}) {
        settings.Set(keys::kRecentConnections, std::vector<std::string>{"/dev/ttyUSB9"});
        controller->runConnectionDialog = [&](const std::vector<std::string>& recents, std::string& address) {
            EXPECT_EQ(recents, std::vector<std::string>{"/dev/ttyUSB9"});
            address = c.address;
            return c.code;
        };
        controller->Model().findDevice.text = "Connect...";
        controller->find_device();
        EXPECT_EQ(settings.GetStringList(keys::kRecentConnections).empty(), c.listCleared) << c.code;
        EXPECT_EQ(controller->Interface().isDeviceDetectionInProgress(), c.searchStarts) << c.code;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->Interface().interfaceBusy(); }, 10000));
    }
    EXPECT_TRUE(Text("detectedUnit").startsWith("No VLX Device Found")) << Text("detectedUnit").toStdString();
}

TEST_F(MainWindowTest, DemonstrationDeviceFoundAndDriven) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    VLXInterface& session = controller->Interface();
    const std::string demo = controller->DemoDevicePath();
    EXPECT_EQ(Text("detectedUnit"), "Vorlix Lens Library v2.05.1");
    EXPECT_EQ(Text("serialPort").toStdString(), demo);
    EXPECT_EQ(Text("baudRate"), "115200");
    EXPECT_EQ(controller->Window().windowTitle(), "VLX Device Interface - ( SN:VL5-20417 , EF24-70mm f/2.8L II USM)");
    auto* lenses = qobject_cast<QComboBox*>(controller->Window().Control("detectedLenses"));
    EXPECT_TRUE(lenses->isVisible());
    EXPECT_EQ(lenses->currentText(), "EF 24-70mm f/2.8L II USM");

    // Moving the focus slider moves the lens; its reports come back.
    auto* slider = qobject_cast<QSlider*>(controller->Window().Control("focusSlider"));
    ASSERT_TRUE(slider->isEnabled());
    slider->setValue(6000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.lastFocusValue() == 6000 && slider->value() == 6000; }, 15000))
        << session.lastFocusValue();

    // The large status window shows the readouts at once and follows them.
    controller->Window().Action("mnuLargeStatus")->trigger();
    auto* largeZoom = controller->Window().findChild<QLabel*>("focalLength");
    ASSERT_TRUE(largeZoom);
    EXPECT_EQ(largeZoom->text(), "24mm");
    EXPECT_TRUE(controller->Window().findChild<QLabel*>("aperture")->text().startsWith("f/"));
    controller->Window().Action("mnuLargeStatus")->trigger();  // opening again changes nothing

    // The arrow keys are the fine focus shortcuts; Ctrl makes them coarse.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(session.lastFocusValue(), 6000 + session.focusSmallChange());
    QTest::keyClick(slider, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(session.lastFocusValue(), 6000 + session.focusSmallChange() - 10 * session.focusSmallChange());

    QTest::mouseClick(controller->Window().Control("disconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.interfaceBusy(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(controller->Window().windowTitle(), "VLX Device Interface");
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_TRUE(controller->Window().Control("findDevice")->isEnabled());
}

// The terminal console against the demonstration device: opened from its
// menu item over a held main window, commands typed, pasted and recalled,
// replies shown without the unit's echo, and the main window given back.
TEST_F(MainWindowTest, ReportComposerHoldsTheDeviceMenuAndReviewsItsText) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->Interface().settingsActivated(); }, 5000));
    QTest::qWait(300);  // the search's end enables the device items
    QAction* terminal = controller->Window().Action("terminalWindow");
    ASSERT_TRUE(terminal && terminal->isEnabled());
    settings.Set(keys::kEmailMethodBruteForce, true);  // the review button shows

    controller->Window().Action("mnuSubmitBugReport")->trigger();
    ReportComposerWindow* window = controller->Composer();
    ASSERT_TRUE(window && window->isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(terminal->isEnabled()) << "device items wait while the composer is open";
    controller->Window().Action("mnuSubmitLensReport")->trigger();
    EXPECT_EQ(controller->Composer(), window) << "one composer at a time";
    EXPECT_EQ(window->findChild<QComboBox*>("reportReasons")->currentText(), "Bug Report");

    // Typing replaces the placeholder.
    auto* comment = window->findChild<QPlainTextEdit*>("commentText");
    comment->setFocus();
    comment->selectAll();
    QTest::keyClicks(comment, "Slider jumps");
    auto* review = window->findChild<QPushButton*>("review");
    ASSERT_TRUE(review->isVisible());
    QTest::mouseClick(review, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Review() && window->Review()->isVisible(); }, 5000));
    const QString text = window->Review()->Text()->toPlainText();
    EXPECT_TRUE(text.endsWith("User Comments:\n\nSlider jumps")) << text.toStdString();
    EXPECT_TRUE(text.contains("Serial Number       : " + Text("serialNumber"))) << text.toStdString();
    QTest::mouseClick(window->Review()->findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_FALSE(window->Review()->isVisible());

    QTest::mouseClick(window->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->Composer() == nullptr; }, 2000));
    EXPECT_TRUE(terminal->isEnabled()) << "given back on close";
}

TEST_F(MainWindowTest, TerminalTalksToTheDemonstrationDevice) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    VLXInterface& session = controller->Interface();
    // The search ends (and clears the console) once the lens features are on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.settingsActivated(); }, 5000));
    QTest::qWait(300);
    QAction* menu = controller->Window().Action("terminalWindow");
    ASSERT_TRUE(menu && menu->isEnabled());
    menu->trigger();
    TerminalWindow* window = controller->Terminal();
    ASSERT_TRUE(window && window->isVisible());
    QPlainTextEdit* view = window->View();
    QApplication::processEvents();
    EXPECT_FALSE(controller->Window().Control("focusSlider")->isEnabled());
    EXPECT_FALSE(controller->Window().Control("findDevice")->isEnabled());
    EXPECT_FALSE(menu->isEnabled());
    EXPECT_FALSE(session.lensPollEnabled());
    EXPECT_EQ(view->toPlainText(), ">");

    const auto shows = [&](const QString& text) {
        return QTest::qWaitFor([&] { return view->toPlainText().contains(text); }, 5000);
    };
    // Verbose mode: the unit echoes every command and prompts after it.
    QTest::keyClicks(view, "rm 1,1");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(shows(">rm 1,1\nOK\n>")) << view->toPlainText().toStdString();
    QTest::keyClicks(view, "vs");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(shows("\ns:V1v2.05.1\n>")) << view->toPlainText().toStdString();
    EXPECT_EQ(view->toPlainText(), ">rm 1,1\nOK\n>vs\ns:V1v2.05.1\n>") << "no echo, no empty lines";

    // Ctrl+V pastes at the cursor; Up recalls; Backspace edits.
    QGuiApplication::clipboard()->setText("lv");
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(shows("Vorlix Lens Library"));
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClicks(view, "n");
    EXPECT_TRUE(view->toPlainText().endsWith("\n>vn")) << view->toPlainText().toStdString();
    EXPECT_EQ(view->textCursor().position(), view->toPlainText().size());
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Backspace);

    window->close();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session.lensPollEnabled() && !controller->TerminalLogic()->Closing(); }, 5000));
    QApplication::processEvents();
    EXPECT_TRUE(controller->Window().Control("focusSlider")->isEnabled());
    EXPECT_TRUE(controller->Window().Control("findDevice")->isEnabled());
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_FALSE(session.serialComms().Port().sendLineEnd);

    // Opened again: the same window, still holding its text.
    menu->trigger();
    EXPECT_EQ(controller->Terminal(), window);
    EXPECT_TRUE(view->toPlainText().contains("Vorlix Lens Library"));
    window->close();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session.lensPollEnabled() && !controller->TerminalLogic()->Closing(); }, 5000));
}

// The update window against the demonstration device and the mirror folder
// shipped with it: the check's four lines and buttons, then Update Device
// confirmed in its alert, which writes the newer library into the device.
TEST_F(MainWindowTest, UpdateWindowChecksTheMirrorAndUpdatesTheDemonstrationDevice) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    VLXInterface& session = controller->Interface();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.settingsActivated(); }, 5000));
    QAction* menu = controller->Window().Action("checkForUpdates");
    ASSERT_TRUE(menu && menu->isEnabled());
    menu->trigger();
    updates::UpdateWindow* window = controller->Updates();
    ASSERT_TRUE(window && window->isVisible());
    const auto text = [&](const char* name) { return qobject_cast<QLabel*>(window->Widget(name))->text(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->UpdateLogic()->releaseNotesResult() != -1; }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(text("status"), updates::kAppUpToDate);
    EXPECT_EQ(text("currentLibraryVersion"), "My Library Version: 105");
    EXPECT_EQ(text("latestLibraryVersion"), "Latest Library Version: 106");
    EXPECT_EQ(text("libraryStatus"), updates::kLibraryNewer);
    EXPECT_TRUE(window->Widget("updateDeviceButton")->isEnabled());
    EXPECT_TRUE(window->Widget("downloadLibraryButton")->isEnabled());

    // The release notes, read from the mirror as RTF.
    ASSERT_TRUE(window->Widget("readReleaseNotes")->isEnabled());
    qobject_cast<QPushButton*>(window->Widget("readReleaseNotes"))->click();
    updates::ReleaseNotesWindow* notes = controller->ReleaseNotes();
    ASSERT_TRUE(notes && notes->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes->TextView()->toPlainText().contains("2.06"); }, 10000))
        << notes->TextView()->toPlainText().toStdString();
    notes->close();

    // The confirmation is answered OK as soon as it shows.
    QString asked;
    auto* answer = new QTimer(window);
    QObject::connect(answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        asked = box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "OK") button->click();
    });
    answer->start(50);
    // The upload's progress bar shows only while the upload runs.
    QWidget* bar = controller->Window().Control("progressbar");
    EXPECT_FALSE(bar->isVisible());
    bool barSeen = false;
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, [&] { barSeen = barSeen || bar->isVisible(); });
    watch->start(10);
    qobject_cast<QPushButton*>(window->Widget("updateDeviceButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    answer->stop();
    EXPECT_EQ(asked, "Confirm Device Update");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.fileWorkerRunning(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.fileWorkerRunning(); }, 60000));
    EXPECT_EQ(session.lastUploadResult(), 0);
    watch->stop();
    QApplication::processEvents();
    EXPECT_TRUE(barSeen);
    EXPECT_FALSE(bar->isVisible());
}

}  // namespace
}  // namespace vlx::app

namespace vlx::app {
namespace {

// The configure-device window against the demonstration device: opened from
// its menu item, filled from the device, an edit written through, Cancel.
TEST_F(MainWindowTest, ConfigurationWindowEditsTheDemonstrationDevice) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    VLXInterface& session = controller->Interface();
    QAction* menu = controller->Window().Action("configureDeviceMenuItem");
    ASSERT_TRUE(menu && menu->isEnabled());

    bool opened = false;
    controller->configurationDialogOpened = [&](ConfigurationDialog& dialog) {
        opened = true;
        QAbstractButton* master = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (master = dialog.RowButton(kLensGroup + 7)) != nullptr; }, 10000));
        EXPECT_EQ(master->text(), "Master Unit");
        EXPECT_EQ(dialog.Tabs()->count(), 6);
        auto* delay = qobject_cast<QLineEdit*>(dialog.Widget("txtAutodetectDelay"));
        ASSERT_TRUE(delay);
        EXPECT_EQ(delay->text(), "500");
        QWidget* nvm = dialog.Widget("btnWriteToNVM");
        EXPECT_FALSE(nvm->isVisible());

        // Typing is filtered as it goes; the switch is written at once.
        delay->setFocus();
        delay->selectAll();
        QTest::keyClicks(delay, "3001");
        EXPECT_EQ(delay->text(), "300");
        master->click();
        // Written through off the main thread: the button shows once the device took it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return nvm->isVisible(); }, 5000));
        QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.Widget("btnCancel")), Qt::LeftButton);
    };
    menu->trigger();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(session.lensPollEnabled()) << "polling resumes after the window";
    // Cancel put the device back: a fresh reading shows the values as they were.
    const DeviceConfiguration after = ReadDeviceConfiguration(session.serialComms(), false);
    EXPECT_FALSE(FlagIsSet(after.images.original, nvm::master_unit));
    EXPECT_EQ(FieldValue(after.images.original, nvm::autodetect_delay), 500);
}

// The certificate and key window reads the device when it opens.
TEST_F(MainWindowTest, CertificateWindowShowsWhatTheDemonstrationDeviceHolds) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    QAction* menu = controller->Window().Action("uploadToDevice");
    ASSERT_TRUE(menu && menu->isEnabled());
    bool opened = false;
    controller->certificateDialogOpened = [&](CertificateUploadDialog& dialog) {
        opened = true;
        // Asked off the main thread: the listing shows once the device answered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.MemoryLabel()->text().isEmpty(); }, 5000));
        EXPECT_TRUE(dialog.MemoryLabel()->text().startsWith("Memory: ")) << dialog.MemoryLabel()->text().toStdString();
        EXPECT_FALSE(dialog.MemoryLabel()->text().contains("unable"));
        for (int kind = 0; kind < 4; ++kind) EXPECT_FALSE(dialog.StoredBox(kind)->isChecked());
        dialog.reject();
    };
    menu->trigger();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(controller->Interface().lensPollEnabled());
}

// The diagnostics window opens from the Device menu only with a controller
// connected, shows how full its memory is, and gives the session back.
TEST_F(MainWindowTest, DiagnosticsWindowShowsTheDemonstrationDevicesMemory) {
    QAction* menu = controller->Window().Action("sendDiagnostics");
    ASSERT_TRUE(menu);
    QApplication::processEvents();
    EXPECT_FALSE(menu->isEnabled());
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    QApplication::processEvents();
    ASSERT_TRUE(menu->isEnabled());
    bool opened = false;
    controller->diagnosticsWindowOpened = [&](DiagnosticsWindow& window, DiagnosticsController& logic) {
        opened = true;
        EXPECT_FALSE(controller->Interface().lensPollEnabled()) << "no polling while the window is open";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !logic.Busy(); }, 10000));
        // The demonstration device keeps a few reports.
        EXPECT_TRUE(window.MemoryPercent()->text().endsWith("%")) << window.MemoryPercent()->text().toStdString();
        EXPECT_GT(window.MemoryLevel()->value(), 0);
        EXPECT_FALSE(window.DownloadProgress()->isVisible());
        EXPECT_FALSE(window.DownloadLabel()->isVisible());
        EXPECT_TRUE(window.SaveButton()->isEnabled() && window.EmailButton()->isEnabled());
        QTest::mouseClick(window.CloseButton(), Qt::LeftButton);
    };
    menu->trigger();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(controller->Interface().lensPollEnabled()) << "polling resumes after the window";
}

// The demonstration device's update resets its settings: the backup taken
// before it is compared after it, the window lists what changed, and its
// Restore button writes the backup back.
TEST_F(MainWindowTest, AnUpdateThatResetsTheSettingsShowsTheDifferencesAndRestoresThem) {
    ASSERT_NO_FATAL_FAILURE(ConnectToDemoDevice());
    VLXInterface& session = controller->Interface();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.settingsActivated(); }, 5000));
    // The user's autodetect delay, 1234 ms, written as the configure window would.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        session.RunHeldDialogue([](SerialComms& engine) {
            SendSettingsByte(engine, false, nvm::autodetect_delay.offset, 0xD2);
            SendSettingsByte(engine, false, nvm::autodetect_delay.offset + 1, 0x04);
        });
        written = true;
    });
    const bool done = QTest::qWaitFor([&] { return written.load(); }, 10000);
    writer.join();
    ASSERT_TRUE(done);

    std::vector<std::uint8_t> image(4096);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 29);
    session.UpdateFirmwareFromData(std::move(image));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controller->BackupWindow() && controller->BackupWindow()->isVisible() &&
                   !controller->Backup().Busy();
        },
        60000));
    EXPECT_EQ(session.lastUploadResult(), 0);
    ConfigurationBackupWindow& window = *controller->BackupWindow();
    EXPECT_FALSE(window.isModal());
    EXPECT_FALSE(window.Differences()->findItems("Autodetect Delay: 1234 -> 500", Qt::MatchExactly).isEmpty());
    const std::string backup = controller->Backup().BackupPath();
    EXPECT_TRUE(backup.starts_with((dataHome / "VLX Device Interface/backups/").string())) << backup;
    EXPECT_TRUE(std::filesystem::exists(backup));
    EXPECT_TRUE(window.Message()->text().contains(QString::fromStdString(backup)));

    ASSERT_TRUE(window.RestoreButton()->isEnabled());
    QTest::mouseClick(window.RestoreButton(), Qt::LeftButton);
    EXPECT_FALSE(window.RestoreButton()->isEnabled()) << "once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->Backup().Busy(); }, 60000));
    QApplication::processEvents();
    EXPECT_TRUE(window.Message()->text().contains("was restored")) << window.Message()->text().toStdString();
    EXPECT_FALSE(window.Differences()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.lensPollEnabled(); }, 10000)) << "the session polls again";
}

}  // namespace
}  // namespace vlx::app
