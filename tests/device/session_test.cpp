// Whole sessions against the simulator: search, identification of the unit,
// lens detection and polling, focus and aperture moves, ports, learning the
// focus scale, lens changes and lost communications.
#include "SessionFixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vlx::test {
namespace {

class Session : public SessionFixture {};

// Each step uses state the fixture's ConnectToLens leaves behind: the view model, the settings
// store, the session and the simulator reached over its pseudo-terminal.
TEST_F(Session, SearchIdentifiesTheUnitAndTheLens) {
    ConnectToLens();
    EXPECT_EQ(view.detectedUnit.text, "Vorlix Lens Library v2.05.1");
    EXPECT_EQ(session->newGetLibraryName(), "Vorlix Lens Library");
    // On this unit the library name carries no letter suffix, so the letter version is empty; the
    // legacy case "30a" below yields "a".
    EXPECT_EQ(session->GetLibraryLetterVersion(), "");
    EXPECT_TRUE(session->isNewPlatform());
    EXPECT_TRUE(view.newPlatform);
    EXPECT_TRUE(session->enableNewLibraryFeatures());
    EXPECT_EQ(view.serialPort.text, sim->PtyPath());
    EXPECT_EQ(view.baudRate.text, "115200");
    EXPECT_EQ(view.hwVersion.text, "5.1");
    EXPECT_EQ(view.serialNumber.text, "VL5-20417");
    // The recent-connections list holds exactly the one port just used, with no duplicates or
    // older entries.
    EXPECT_EQ(settings.GetStringList(keys::kRecentConnections), std::vector<std::string>{sim->PtyPath()});

    EXPECT_TRUE(session->lensConnected());
    EXPECT_EQ(session->currentLensName(), "EF 24-70mm f/2.8L II USM");
    // The list name and the lens's own name differ only in spacing; the title and the state record
    // use the lens's own name.
    EXPECT_EQ(session->prettyLensName(), "EF24-70mm f/2.8L II USM") << "the lens's own name is shown";
    EXPECT_EQ(view.title, "VLX Device Interface - ( SN:VL5-20417 , EF24-70mm f/2.8L II USM)");
    EXPECT_EQ(view.currentZoom.text, "24mm");
    EXPECT_EQ(view.maxAperture.text, "2.8");
    EXPECT_EQ(view.minAperture.text, "22.0");
    EXPECT_EQ(view.apertureSlider.maximum, 24);
    EXPECT_EQ(view.apertureLabels.size(), 23u);
    // With this range, 16383 slider counts over 1195 lens counts give the fine step checked on the
    // next line.
    EXPECT_EQ(session->focusRange(), "fmin:0 fmax:1195");
    // 16383 / 1195 is about 13.71, which rounds up to 14, so one keyboard fine step moves the
    // focus by 14 counts.
    EXPECT_EQ(session->focusSmallChange(), 14) << "ceil(16383 / 1195)";
    EXPECT_DOUBLE_EQ(session->lensPollInterval(), 1.0);
    EXPECT_EQ(session->maxNumberOfMissedPolls(), 5);

    // Each of these controls must be enabled once a lens is connected; the list covers focus,
    // aperture, ports, terminal, upload and diagnostics.
    for (ControlState* control :
         {&view.focusSlider, &view.apertureSlider, &view.focusControl, &view.distanceStops, &view.rdoPortRA0High,
          &view.disconnectButton, &view.terminalWindow, &view.uploadToDevice, &view.sendDiagnostics})
        EXPECT_TRUE(control->enabled);
    EXPECT_TRUE(view.storeFocus.visible);
    EXPECT_TRUE(view.syncFocus.visible);

    // Polls keep being answered.
    ui.RunFor(2500ms);
    // Across two and a half poll intervals the count stays at one or less while replies arrive; in
    // the lost-communications test it reaches seven once they stop.
    EXPECT_LE(session->pollsSent(), 1);
    EXPECT_FALSE(session->showingCommsLost());
}

TEST_F(Session, TwoMatchingListLinesOfferAChoice) {
    ConnectToLens();
    // Two list lines match the lens, so the chooser and its label replace the single lens status
    // line.
    EXPECT_TRUE(view.detectedLenses.visible);
    EXPECT_TRUE(view.chooseLensLabel.visible);
    EXPECT_FALSE(view.lensStatus.visible);
    EXPECT_EQ(view.detectedLenses.items,
              (std::vector<std::string>{"EF 24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L USM"}));
    // The first matching line is preselected until the user picks another.
    EXPECT_EQ(view.detectedLenses.selected, 0);

    view.detectedLenses.selected = 1;
    // SelectLens reads the chosen row from the view, so the row must be set before the call.
    session->SelectLens();
    EXPECT_EQ(session->currentLensName(), "EF 24-70mm f/2.8L USM");
    EXPECT_EQ(view.lensStatus.text, "EF 24-70mm f/2.8L USM");
    EXPECT_EQ(view.title, "VLX Device Interface - ( SN:VL5-20417 , EF 24-70mm f/2.8L USM)");
}

TEST_F(Session, FocusAndApertureMovesGoOutAndComeBack) {
    ConnectToLens();
    // Both flags start set on a fresh connection; the first focus move and the first aperture move
    // clear them.
    EXPECT_TRUE(session->needToLearnStops());
    EXPECT_TRUE(session->needToInitializeAperture());

    // The first move learns the focus stops first, then goes to the position.
    session->SetFocus(8000, true);
    // The move is queued rather than done on return, so the test pumps the loop until focus,
    // slider and the learned flag all agree.
    ASSERT_TRUE(RunUntil([&] {
        return session->lastFocusValue() == 8000 && view.focusSlider.value == 8000 && !session->needToLearnStops();
    })) << "focus "
        << session->lastFocusValue();

    // Fine steps from the keyboard: 14 counts each with this lens.
    view.focusSlider.value = 8000;
    // The key is read from settings rather than hard-coded, so a changed binding keeps the test
    // valid; HandleKeyEvent returns true when the key is bound.
    ASSERT_TRUE(session->HandleKeyEvent(settings.GetString(keys::kFocusOutFineKey)));
    ASSERT_TRUE(RunUntil([&] { return session->lastFocusValue() == 8014; }));
    // An unbound key is reported as not handled.
    EXPECT_FALSE(session->HandleKeyEvent("x"));

    // A stored preset brings the focus back.
    session->StoreFocus();
    session->SetFocus(9000, false);
    ASSERT_TRUE(RunUntil([&] { return session->lastFocusValue() == 9000; }));
    session->RecallFocus();
    // Recall sets the slider at once, before the device reports the new position.
    EXPECT_EQ(view.focusSlider.value, 8014);
    ASSERT_TRUE(RunUntil([&] { return session->lastFocusValue() == 8014; }));

    // The first aperture move initialises the aperture.
    session->SetAperture(4, true);
    // The initialise flag is cleared synchronously by the first aperture move, not after its
    // reply.
    EXPECT_FALSE(session->needToInitializeAperture());
    ASSERT_TRUE(RunUntil([&] { return view.apertureSlider.value == 4 && session->lastAperture() == 4; }));
    // The fourth label, at index 3, is drawn bold once the aperture step is 4.
    EXPECT_TRUE(view.apertureLabels[3].font.bold);
    EXPECT_EQ(session->GetCurrentApertureString(), "4.0");

    // Port 0 mode 1 shows as "High", with the High radio on and Low off.
    session->setPort0(1);
    ASSERT_TRUE(RunUntil([&] { return view.port_ra0_status.text == "High"; }));
    EXPECT_TRUE(view.rdoPortRA0High.on);
    EXPECT_FALSE(view.rdoPortRA0Low.on);
    // Port 1 mode 2 selects the Input radio, and portMode reports the mode back.
    session->setPort1(2);
    ASSERT_TRUE(RunUntil([&] { return view.rdoPortRA1Input.on; }));
    EXPECT_EQ(session->portMode(1), 2);
}

// The typed records tell front ends what the window shows, without its
// controls, and the listeners hear of what the controller reports.
TEST_F(Session, TypedStateFollowsTheDevice) {
    ConnectToLens();
    // State returns a snapshot by value; later changes do not alter it.
    SessionState state = session->State();
    EXPECT_TRUE(state.unit.connected);
    EXPECT_EQ(state.unit.port, sim->PtyPath());
    EXPECT_EQ(state.unit.speed, "115200");
    EXPECT_EQ(state.unit.library, "Vorlix Lens Library v2.05.1");
    EXPECT_EQ(state.unit.serialNumber, "VL5-20417");
    EXPECT_TRUE(state.unit.newPlatform);
    EXPECT_FALSE(state.unit.inBootloader);
    EXPECT_TRUE(state.lens.attached);
    EXPECT_EQ(state.lens.name, "EF24-70mm f/2.8L II USM");
    EXPECT_EQ(state.lens.listName, "EF 24-70mm f/2.8L II USM");
    // The two candidates are the two matching list lines offered in the chooser.
    EXPECT_EQ(state.lens.candidates.size(), 2u);
    EXPECT_EQ(state.lens.zoomRange, "24-70mm");
    EXPECT_EQ(state.lens.zoom, "24mm");
    EXPECT_EQ(state.lens.apertureWidest, "2.8");
    EXPECT_EQ(state.lens.apertureNarrowest, "22.0");
    EXPECT_EQ(state.lens.apertureStepMaximum, 24);
    EXPECT_EQ(state.lens.focusFineStep, 14);
    // Neither focus stops nor aperture have been set up yet on a fresh connection.
    EXPECT_FALSE(state.lens.stopsLearned);
    EXPECT_FALSE(state.lens.apertureInitialised);

    std::vector<SessionState> heard;
    // The returned id is the only handle for removing this listener later.
    const int id = session->AddStateListener([&](const SessionState& s) { heard.push_back(s); });
    session->SetPortMode(0, 1);
    session->SetFocus(8000, true);
    ASSERT_TRUE(RunUntil([&] {
        // The wait ends only when the last record heard shows port 0 high, focus at 8000, stops
        // learned and no exchange outstanding.
        return !heard.empty() && heard.back().lens.ports[0] == PortState{1, true} &&
               heard.back().lens.focusPosition == 8000 && heard.back().lens.stopsLearned && !heard.back().busy;
    }));
    // At least one record was heard while exchanges were outstanding.
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const SessionState& s) { return s.busy; }))
        << "the exchanges were seen going out";
    // No two consecutive records are equal, since listeners hear only changes.
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]) << "only changes are told";
    session->RemoveStateListener(id);
    const std::size_t told = heard.size();
    session->SetPortMode(0, 0);
    // The change is confirmed through State rather than the removed listener, which must stay
    // silent.
    ASSERT_TRUE(RunUntil([&] { return session->State().lens.ports[0] == PortState{0, false}; }));
    EXPECT_EQ(heard.size(), told);

    // ZoomRangeOf takes the range from a lens name; a single focal length gives one value, and an
    // empty name gives an empty range.
    EXPECT_EQ(VLXInterface::ZoomRangeOf("EF 50mm f/1.4 USM"), "50mm");
    EXPECT_EQ(VLXInterface::ZoomRangeOf("Unlisted 18-55mm f/3.5-5.6"), "18-55mm");
    EXPECT_EQ(VLXInterface::ZoomRangeOf(""), "");
}

// The records are the session's own: what is written over the window's
// controls does not change them, and the next change shows the records again.
TEST_F(Session, TheRecordsAreNotReadBackFromTheWindow) {
    ConnectToLens();
    const SessionState before = session->State();
    for (ControlState* control : {&view.serialPort, &view.baudRate, &view.detectedUnit, &view.lensStatus,
                                  &view.maxAperture, &view.minAperture, &view.serialNumber, &view.currentZoom})
        control->text = "scribbled";
    view.detectedLenses.items = {"scribbled"};
    view.lensStatus.visible = true;
    view.distanceStops.visible = false;
    view.masterMode.visible = !view.masterMode.visible;
    view.apertureSlider.maximum = 3;
    view.focusSlider.value = 1234;
    // Scribbling over labels, visibility, slider maximum and position leaves the record unchanged,
    // so State is not built from the controls.
    EXPECT_EQ(session->State(), before);

    // Any later change redraws the window from the records, overwriting the scribbles checked
    // below.
    session->SetPortMode(0, 1);
    ASSERT_TRUE(RunUntil([&] { return view.port_ra0_status.text == "High"; }));
    EXPECT_EQ(view.serialPort.text, sim->PtyPath());
    EXPECT_EQ(view.baudRate.text, "115200");
    EXPECT_EQ(view.serialNumber.text, "VL5-20417");
    EXPECT_EQ(view.currentZoom.text, "24mm");
    EXPECT_TRUE(view.distanceStops.visible);
    // The lens status stays hidden because this lens has two candidates and the chooser is shown
    // instead.
    EXPECT_FALSE(view.lensStatus.visible) << "the list of lenses is up";
}

TEST_F(Session, EachFocusReportIsHeardEvenWhenItRepeatsTheRecordedPosition) {
    ConnectToLens();
    // The first move learns the stops; then the lens settles at 8000.
    session->SetFocus(8000, true);
    ASSERT_TRUE(RunUntil([&] {
        const SessionState s = session->State();
        // Reading State once per test keeps all four conditions from one snapshot.
        return s.lens.stopsLearned && s.lens.focusReports > 0 && s.lens.focusPosition == 8000 && !s.busy;
    }));
    // A short extra wait lets trailing reports from the first move arrive before the baseline
    // count is taken.
    ui.RunFor(200ms);
    const int before = session->State().lens.focusReports;

    // One step of the simulated motor: its only report repeats the position
    // the command recorded at once, and is still told.
    std::vector<SessionState> heard;
    const int id = session->AddStateListener([&](const SessionState& s) { heard.push_back(s); });
    session->SetFocus(8500, true);
    // The command records the target at once, so the report that follows repeats 8500 yet must
    // still be heard.
    EXPECT_EQ(session->State().lens.focusPosition, 8500);
    // The report counter, not the position, shows that a new report was told.
    ASSERT_TRUE(RunUntil([&] { return !heard.empty() && heard.back().lens.focusReports > before; }));
    EXPECT_EQ(heard.back().lens.focusPosition, 8500);
    session->RemoveStateListener(id);
}

TEST_F(Session, FocusScaleIsLearnedDrawnAndStoredPerLens) {
    // The simulator arguments select another lens; this one's list line allows collimation.
    ConnectToLens({"--lens", "50"});
    EXPECT_EQ(session->currentLensName(), "EF 50mm f/1.4 USM");
    EXPECT_TRUE(view.collimateLens.enabled) << "the list line allows collimation";
    // The stored scale is keyed per lens name, so each lens keeps its own.
    const std::string key = LensFocusScaleKey("EF 50mm f/1.4 USM");

    session->LearnDistanceStops();
    EXPECT_TRUE(session->gatheringDistanceStops());
    EXPECT_EQ(view.distanceStops.text, "Cancel Learning");
    EXPECT_TRUE(view.indeterminateProgressBar.visible);
    // Learning runs on the simulated lens and can take a while, hence the 30 s limit.
    ASSERT_TRUE(RunUntil([&] { return !session->gatheringDistanceStops(); }, 30s));
    EXPECT_EQ(view.distanceStops.text, "Learn Focus Scale");
    EXPECT_FALSE(view.indeterminateProgressBar.visible);

    // 14 stops from 45 cm to infinity; the scale spans the whole slider.
    const auto& stops = session->focusScale().Stops();
    ASSERT_EQ(stops.size(), 14u);
    EXPECT_EQ(stops.front().distance2(), 45);
    // The first stop sits at slider position 0 and the last at 16383, so the scale spans the whole
    // slider.
    EXPECT_EQ(stops.front().focusPosition(), 0);
    EXPECT_EQ(stops.back().distance2(), kInfinityDistance);
    EXPECT_EQ(stops.back().focusPosition(), 16383);
    EXPECT_FALSE(view.distanceLabels.empty());
    EXPECT_EQ(view.distanceLabels.back().text, "∞");
    EXPECT_EQ(view.focusSlider.tickMarks, 2);
    EXPECT_FALSE(view.minFocus.visible);

    const auto stored = settings.GetStringList(key);
    // The stored list has one item per drawn distance label.
    EXPECT_EQ(stored.size(), view.distanceLabels.size()) << "one item per shown stop";

    // The distance readout follows the focus from now on.
    session->SpontaneousResponseHandler("%:3fff");
    EXPECT_EQ(view.distanceReadout.text, "∞");
    session->SpontaneousResponseHandler("%:0");
    EXPECT_EQ(view.distanceReadout.text, "0.450m");

    // Learning again asks before replacing; Cancel keeps the stored scale.
    // (The lens ends its stream with "$:DONE" just after the last stop; a
    // request before that would only stop the old stream.)
    ui.RunFor(300ms);
    settings.Set(key, std::vector<std::string>{stored.front()});
    // The answer is scripted before the alert appears; the second button cancels the replacement.
    ui.ScriptAlertAnswer(kAlertSecondButton);
    session->LearnDistanceStops();
    ASSERT_TRUE(RunUntil([&] { return !session->gatheringDistanceStops(); }, 30s));
    EXPECT_TRUE(AlertShown("Focus Scale Already Stored"));
    EXPECT_EQ(settings.GetStringList(key).size(), 1u);

    // A new session with the same lens draws the stored scale at once.
    session->Disconnect();
    // Disconnecting clears the drawn scale.
    EXPECT_TRUE(view.distanceLabels.empty());
    settings.Set(key, stored);
    // The disconnection finishes on the background queue; searching again before it ends would
    // overlap with it.
    ASSERT_TRUE(RunUntil([&] { return !session->interfaceBusy(); }));
    session->FindDevice();
    // The stored scale is drawn when the lens is detected, before any new learning run.
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled(); }));
    EXPECT_EQ(view.distanceLabels.size(), stored.size());
    // The old distance is not shown again before the lens reports its focus.
    if (session->lastFocusValue() < 0) {
        EXPECT_EQ(view.distanceReadout.text, "");
    }
}

TEST_F(Session, LensWithoutAFocusScaleEndsTheRunWithAnAlert) {
    ConnectToLens({"--lens", "75-300"});
    // The list line gives a range of maximum apertures, and the lens's f/4 lies within it, so the
    // line is matched.
    EXPECT_EQ(view.lensStatus.text, "EF 75-300mm f/4-5.6 III") << "the list's range 4-5.6 holds f/4";
    session->LearnDistanceStops();
    // The run ends with an error alert, and the button returns to its idle label.
    ASSERT_TRUE(RunUntil([&] { return AlertShown("Focus Scale Error"); }));
    EXPECT_FALSE(session->gatheringDistanceStops());
    EXPECT_EQ(view.distanceStops.text, "Learn Focus Scale");
}

TEST_F(Session, LostCommunicationsAtTheSeventhMissedPollAndBack) {
    ConnectToLens();
    std::vector<std::string> statuses;
    session->setDisplayUpdateCallback([&](const UIUpdatesObject& update) {
        // Only type-0 updates that carry a status text are collected, in the order they arrive.
        if (update.type == 0 && update.status) statuses.push_back(*update.status);
    });
    sim->Pause();
    // Pausing the simulator leaves the port open but unanswered; the test expects comms lost to be
    // shown when the poll count reaches seven.
    ASSERT_TRUE(RunUntil([&] { return session->showingCommsLost(); }, 12s));
    EXPECT_EQ(session->pollsSent(), 7);
    EXPECT_EQ(statuses.back(), "Lost Communications with Device! Polling...-");

    sim->Resume();
    // On resume the status goes back to the library name and the device is still connected.
    ASSERT_TRUE(RunUntil([&] { return !session->showingCommsLost(); }, 5s));
    EXPECT_EQ(statuses.back(), "Vorlix Lens Library v2.05.1");
    EXPECT_TRUE(session->deviceConnected());
}

TEST_F(Session, TooManyErrorsClosesThePort) {
    ConnectToLens();
    std::vector<std::string> statuses;
    session->setDisplayUpdateCallback([&](const UIUpdatesObject& update) {
        if (update.type == 0 && update.status) statuses.push_back(*update.status);
    });
    // Stopping the simulator makes reads fail rather than merely go unanswered.
    sim->Stop();
    // The link counts as lost after 30 failed reads; the port is closed
    // after 200, 100 ms apart.
    ASSERT_TRUE(RunUntil([&] { return session->showingCommsLost(); }, 10s));
    // 200 failed reads 100 ms apart take about 20 s, so 40 s allows for that plus the time to lose
    // the link.
    ASSERT_TRUE(RunUntil([&] { return !session->deviceConnected() && !session->interfaceBusy(); }, 40s));
    // The final status is empty once the port is closed, after the closing message.
    ASSERT_TRUE(RunUntil([&] { return !statuses.empty() && statuses.back().empty(); }, 5s));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Too Many Errors. Closing Port...-"), statuses.end());
    // Title, search button and serial port label return to their unconnected state.
    EXPECT_EQ(view.title, "VLX Device Interface");
    EXPECT_TRUE(view.findDevice.enabled);
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_TRUE(view.serialPort.text.empty());
}

TEST_F(Session, LibraryFeaturesAreSwitchedOnWithTheApertureSpeed) {
    const std::string transcript = vlxsim::test::TempPath("features-transcript.txt");
    // The aperture movement setting is stored before connecting, so the lines sent during
    // connection use it.
    settings.Set(keys::kApertureMovement, 15LL);
    ConnectToLens({"--transcript", transcript});
    const std::string sent = ReceivedBySim(transcript);
    // Switched off for the lens queries, then on again in this order.
    EXPECT_NE(sent.find("\\rsm0\\r\\rsr0\\rlp\\r"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\\rmm0\\r\\rse9,50\\r\\rsm29\\r\\rgs\\rsr1\\r"), std::string::npos) << sent;
    std::remove(transcript.c_str());
}

TEST_F(Session, LegacyUnitsFollowTheirLibraryVersion) {
    struct Case {
        const char* version;
        bool newerCommands;
        bool scaleButton;
        bool masterMode;
        double pollSeconds;
        int missedPolls;
    };
    // A letter-suffixed version gets the newer commands, the scale button, master mode, a 1 s poll
    // and 5 missed polls; the plain version gets none of those, a 0.1 s poll and 20.
    for (const Case& c : std::vector<Case>{{"30a", true, true, true, 1.0, 5}, {"17", false, false, false, 0.1, 20}}) {
        SCOPED_TRACE(c.version);
        // Each case starts its own simulator with the legacy unit and the case's library version.
        ConnectToLens({"--unit", "legacy", "--library-version", c.version});
        EXPECT_FALSE(session->isNewPlatform());
        EXPECT_EQ(session->enableNewLibraryFeatures(), c.newerCommands);
        EXPECT_EQ(view.portRA0Box.text, "Port RA0 (Shutter Close)");
        EXPECT_EQ(view.portRA1Box.text, "Port RA1 (Shutter Open)");
        EXPECT_EQ(view.distanceStops.visible, c.scaleButton);
        EXPECT_EQ(view.masterMode.visible, c.masterMode);
        EXPECT_FALSE(view.uploadToDevice.enabled);
        EXPECT_DOUBLE_EQ(session->lensPollInterval(), c.pollSeconds);
        EXPECT_EQ(session->maxNumberOfMissedPolls(), c.missedPolls);
        EXPECT_EQ(session->currentLensName(), "EF 24-70mm f/2.8L II USM");
        // Legacy units report the list name unchanged because the session does not ask them for
        // the lens's own name.
        EXPECT_EQ(session->prettyLensName(), "EF 24-70mm f/2.8L II USM") << "legacy units are not asked for a name";
        // What the update check compares.
        EXPECT_EQ(session->newGetLibraryName(), "Canon ZR-904 Library");
        EXPECT_EQ(session->GetLibraryLetterVersion(), c.newerCommands ? "a" : "");
        // Session, simulator and view are reset between cases, the session before the simulator it
        // talks to, so the next ConnectToLens starts fresh.
        session.reset();
        sim.reset();
        view = MainWindowModel();
    }
}

TEST_F(Session, UnitWithoutALibraryStaysInItsBootloader) {
    // The simulator starts with no library, and the search is run by hand instead of through
    // ConnectToLens.
    StartSim({"--state", "no-library"});
    session->FindDevice();
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(view.detectedUnit.text, "No Valid Library Found - Staying In Bootloader");
    EXPECT_TRUE(session->isNewPlatform()) << "bootloader 55";
    // Only firmware update, search and terminal stay usable; ports, focus and lens polling are
    // off.
    EXPECT_TRUE(view.updateFirmware.enabled);
    EXPECT_TRUE(view.findDevice.enabled);
    EXPECT_TRUE(view.terminalWindow.enabled);
    EXPECT_FALSE(view.rdoPortRA0Low.enabled);
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_FALSE(session->lensPollEnabled());
}

TEST_F(Session, LensDetachedAndAnotherAttached) {
    const std::string scenario = vlxsim::test::TempPath("lens-change.txt");
    {
        std::ofstream file(scenario);
        // The scenario holds two timed events: the lens is detached, then the lens that "--lens
        // 50" gives in the focus scale test is attached.
        file << "at 6 detach-lens\nat 8 attach-lens 50\n";
    }
    ConnectToLens({"--scenario", scenario});
    // Detaching disables focus, hides the preset buttons and clears zoom and aperture labels.
    ASSERT_TRUE(RunUntil([&] { return view.lensStatus.text == "No Lens Present."; }, 10s));
    EXPECT_FALSE(session->lensConnected());
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_FALSE(view.storeFocus.visible);
    EXPECT_TRUE(view.currentZoom.text.empty());
    EXPECT_TRUE(view.apertureLabels.empty());
    ASSERT_TRUE(
        RunUntil([&] { return session->currentLensName() == "EF 50mm f/1.4 USM" && session->lensPollEnabled(); }, 10s));
    EXPECT_TRUE(view.focusSlider.enabled);
    EXPECT_EQ(view.currentZoom.text, "50mm");
    // The new lens needs its stops learned again.
    EXPECT_TRUE(session->needToLearnStops());
    std::remove(scenario.c_str());
}

TEST_F(Session, NewDiagnosticsReportsAreMentionedOnceAfterConnecting) {
    const std::string transcript = vlxsim::test::TempPath("davail-transcript.txt");
    ConnectToLens({"--new-reports", "--transcript", transcript});
    // The answer is scripted before the alert appears and is used when it does.
    ui.ScriptAlertAnswer(kAlertSecondButton);  // "Do Not Ask Again Unless New Reports Appear"
    ASSERT_TRUE(RunUntil([&] { return AlertShown("New Diagnostics Reports"); }, 20s));
    // The line sent for that answer is looked for in the simulator's transcript.
    ASSERT_TRUE(RunUntil([&] { return ReceivedBySim(transcript).find("davail 0\\r") != std::string::npos; }, 3s));
    ui.RunFor(1s);
    // A further second passes, and still only the one alert has been shown.
    EXPECT_EQ(ui.AlertsShown().size(), 1u);
    std::remove(transcript.c_str());
}

TEST_F(Session, FirmwareFileIsUploadedAndTheUnitIdentifiedAgain) {
    const std::string image = vlxsim::test::TempPath("session-firmware.vlx");
    const std::string received = vlxsim::test::TempPath("session-firmware-received.bin");
    {
        std::ofstream file(image, std::ios::binary);
        // 3000 bytes in a repeating pattern, so a shifted or truncated copy is caught by the
        // comparison.
        for (int i = 0; i < 3000; ++i) file.put(static_cast<char>(i * 7));
    }
    ConnectToLens({"--image-out", received});

    // Cancelling the chooser starts nothing. It names what the files are
    // and opens in the folder of an earlier run.
    settings.Set(keys::kLastFirmwareFolder, std::string("/earlier/run"));
    // No file is scripted here, so the chooser is cancelled and no worker starts.
    session->UpdateFirmware();
    EXPECT_FALSE(session->fileWorkerRunning());
    ASSERT_EQ(ui.FileChoosersShown().size(), 1u);
    EXPECT_EQ(ui.FileChoosersShown()[0].extensions, (std::vector<std::string>{"vlx", "ebin", "bin"}));
    EXPECT_EQ(ui.FileChoosersShown()[0].description, "Firmware images");
    EXPECT_EQ(ui.FileChoosersShown()[0].directory, "/earlier/run");
    // A cancelled chooser leaves the stored folder as it was.
    EXPECT_EQ(settings.GetString(keys::kLastFirmwareFolder), "/earlier/run");

    bool progressShown = false;
    // The callback latches true if the progress bar is ever seen visible with progress above zero.
    view.changed = [&] { progressShown = progressShown || (view.progressbar.visible && view.progressbar.value > 0); };
    ui.ScriptFileChoice(image);
    session->UpdateFirmware();
    EXPECT_TRUE(session->fileWorkerRunning());
    EXPECT_EQ(view.collimationLabel.text, "Updating Mount Firmware...");
    // During the upload the focus slider and terminal are disabled.
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_FALSE(view.terminalWindow.enabled);
    ASSERT_TRUE(RunUntil([&] { return !session->fileWorkerRunning(); }, 60s));
    EXPECT_EQ(session->lastUploadResult(), 0);
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(view.progressbar.visible);
    EXPECT_TRUE(view.collimationLabel.text.empty());
    EXPECT_EQ(session->lastFirmwareFilename(), image);
    // The received file may hold more than the image, so only its first 3000 bytes are compared.
    EXPECT_EQ(vlxsim::test::ReadFile(received).substr(0, 3000), vlxsim::test::ReadFile(image));
    // The unit is identified again and its lens polled as before.
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled(); }, 20s));
    EXPECT_TRUE(view.focusSlider.enabled);
    EXPECT_TRUE(view.terminalWindow.enabled);
    EXPECT_TRUE(ui.AlertsShown().empty());

    // A file that cannot be read: the alert, then the lens again, the unit as it was.
    ui.ScriptFileChoice(image + ".missing");
    session->UpdateFirmware();
    // The chooser opened in the folder of the file sent, which is kept.
    const std::string folder = image.substr(0, image.rfind('/'));
    // Three choosers so far: the cancelled one, the successful upload and this one.
    ASSERT_EQ(ui.FileChoosersShown().size(), 3u);
    EXPECT_EQ(ui.FileChoosersShown()[2].directory, folder);
    // The folder of the last file sent replaced the earlier folder.
    EXPECT_EQ(settings.GetString(keys::kLastFirmwareFolder), folder);
    ASSERT_TRUE(RunUntil([&] { return !session->fileWorkerRunning(); }, 10s));
    EXPECT_EQ(session->lastUploadResult(), upload::kNoImage);
    EXPECT_TRUE(AlertShown("Upload Error"));
    // After a failed read the session does not wait for the unit to be identified again.
    EXPECT_FALSE(session->inFinalUnitDetection());
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled(); }, 20s));
    std::remove(image.c_str());
    std::remove(received.c_str());
}

TEST_F(Session, DisconnectClearsTheWindow) {
    ConnectToLens();
    // The port closes on the background queue, which may already have
    // finished by the time Disconnect returns.
    session->Disconnect();
    // Disconnect may return before the port is closed, so the test waits for the queue to go idle.
    ASSERT_TRUE(RunUntil([&] { return !session->interfaceBusy(); }));
    EXPECT_FALSE(session->deviceConnected());
    // The library revision reads -1 once disconnected.
    EXPECT_EQ(session->libraryNumericalRevision(), -1);
    EXPECT_EQ(view.title, "VLX Device Interface");
    for (ControlState* label : {&view.serialPort, &view.baudRate, &view.swVersion, &view.hwVersion, &view.lensStatus,
                                &view.currentZoom, &view.serialNumber})
        EXPECT_TRUE(label->text.empty());
    EXPECT_TRUE(view.findDevice.enabled);
    EXPECT_FALSE(view.disconnectButton.enabled);
    EXPECT_FALSE(view.terminalWindow.enabled);
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_TRUE(view.detectedLenses.items.empty());
    // The widest-aperture label is reset to "+", not cleared.
    EXPECT_EQ(view.maxAperture.text, "+");

    // With the port already closed, a second disconnection finishes at once
    // and does not run its completion.
    bool ran = false;
    session->Disconnect([&] { ran = true; });
    // With no port open, the second call is not busy even right after it returns.
    EXPECT_FALSE(session->interfaceBusy());
    ui.RunFor(100ms);
    EXPECT_FALSE(ran);
}

TEST_F(Session, NothingFoundNamesThePort) {
    // A fresh session is built on the view alone, without a simulator.
    session = std::make_unique<VLXInterface>(view);
    // The search is given a pseudo-terminal path that does not exist.
    session->FindDevice("/dev/pts/99999");
    EXPECT_TRUE(session->isDeviceDetectionInProgress());
    EXPECT_EQ(view.detectedUnit.text, "Looking...");
    ASSERT_TRUE(RunUntil([&] { return !session->interfaceBusy(); }, 60s));
    EXPECT_FALSE(session->deviceConnected());
    // rfind from position 0 checks that the text starts with the message, whatever follows.
    EXPECT_EQ(view.detectedUnit.text.rfind("No VLX Device Found", 0), 0u) << view.detectedUnit.text;
    // The message ends with a full stop.
    EXPECT_EQ(view.detectedUnit.text.back(), '.');
    EXPECT_EQ(view.title, "VLX Device Interface");
}

}  // namespace
}  // namespace vlx::test
