// The main window as the presenter writes it from the session's records, and
// what it leaves to the other writers of the same controls.
#include "device/MainWindowPresenter.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

SessionState ConnectedWithAChoice() {
    SessionState state;
    state.unit.connected = true;
    state.unit.port = "/dev/ttyUSB0";
    state.unit.speed = "115200";
    state.unit.status = "Vorlix Lens Library v2.05.1";
    state.unit.canLearnFocusScale = true;
    state.lens.attached = true;
    state.lens.name = "EF24-70mm f/2.8L II USM";
    state.lens.listName = "EF 24-70mm f/2.8L II USM";
    state.lens.candidates = {"EF 24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L USM"};
    state.lens.focusSetting = 500;
    return state;
}

TEST(MainWindowPresenter, WritesTheRecordsAndOffersTheLensChoice) {
    MainWindowModel view;
    MainWindowPresenter presenter;
    SessionState state = ConnectedWithAChoice();
    presenter.Present(state, view);
    EXPECT_EQ(view.serialPort.text, "/dev/ttyUSB0");
    EXPECT_EQ(view.baudRate.text, "115200");
    EXPECT_EQ(view.detectedUnit.text, "Vorlix Lens Library v2.05.1");
    EXPECT_TRUE(view.distanceStops.visible);
    EXPECT_FALSE(view.masterMode.visible);
    EXPECT_TRUE(view.detectedLenses.visible);
    EXPECT_TRUE(view.chooseLensLabel.visible);
    EXPECT_FALSE(view.lensStatus.visible);
    EXPECT_EQ(view.detectedLenses.items, state.lens.candidates);
    EXPECT_EQ(view.detectedLenses.selected, 0);
    EXPECT_EQ(view.focusSlider.value, 500);

    // A lens error while the list is up reaches the hidden name, and the
    // name comes back with it cleared.
    state.lens.error = true;
    state.lens.errorText = "There is a problem communicating with the lens: ERR21";
    presenter.Present(state, view);
    EXPECT_EQ(view.lensStatus.text, state.lens.errorText);
    state.lens.error = false;
    state.lens.errorText.clear();
    presenter.Present(state, view);
    EXPECT_EQ(view.lensStatus.text, "EF24-70mm f/2.8L II USM");

    // One lens: its name in place of the list.
    state.lens.candidates.clear();
    state.lens.statusText = "EF 50mm f/1.4 USM";
    presenter.Present(state, view);
    EXPECT_TRUE(view.lensStatus.visible);
    EXPECT_FALSE(view.detectedLenses.visible);
    EXPECT_EQ(view.lensStatus.text, "EF 50mm f/1.4 USM");
    EXPECT_TRUE(view.detectedLenses.items.empty());
    EXPECT_EQ(view.detectedLenses.selected, -1);
}

// The status line's busy marker and the application's own messages, the
// slider the user holds and the lens the user picked stay until the session
// has something new for them; the window as loaded keeps its own text too.
TEST(MainWindowPresenter, LeavesTheOtherWritersTextUntilTheSessionHasNews) {
    MainWindowModel view;
    MainWindowPresenter presenter;
    view.detectedUnit.text = "Demonstration device ready";
    presenter.Present(SessionState{}, view);
    EXPECT_EQ(view.detectedUnit.text, "Demonstration device ready");

    SessionState state = ConnectedWithAChoice();
    presenter.Present(state, view);
    view.detectedUnit.text = "Configuration backup saved.";
    view.focusSlider.value = 720;
    view.detectedLenses.selected = 1;
    view.serialPort.text = "scribbled";

    state.lens.zoom = "35mm";
    state.lens.portsReported = true;
    presenter.Present(state, view);
    EXPECT_EQ(view.detectedUnit.text, "Configuration backup saved.");
    EXPECT_EQ(view.focusSlider.value, 720);
    EXPECT_EQ(view.detectedLenses.selected, 1);
    EXPECT_EQ(view.serialPort.text, "/dev/ttyUSB0") << "the session's alone: always written";
    EXPECT_EQ(view.currentZoom.text, "35mm");
    EXPECT_EQ(view.port_ra0_status.text, "Low");

    state.unit.status = "Lost Communications with Device! Polling...";
    state.lens.focusSetting = 900;
    state.lens.candidates = {"EF 24-105mm f/4L IS II USM", "EF 24-105mm f/4L IS USM", "EF 24-105mm f/3.5-5.6 IS STM"};
    presenter.Present(state, view);
    EXPECT_EQ(view.detectedUnit.text, "Lost Communications with Device! Polling...");
    EXPECT_EQ(view.focusSlider.value, 900);
    EXPECT_EQ(view.detectedLenses.items.size(), 3u);
    EXPECT_EQ(view.detectedLenses.selected, 0);
}

}  // namespace
}  // namespace vlx
