// Whole sessions against the simulator: search, identification of the unit,
// lens detection and polling, focus and aperture moves, ports, learning the
// focus scale, lens changes and lost communications.
#include "SessionFixture.h"

namespace vlx::test {
namespace {

class Session : public SessionFixture {};

TEST_F(Session, SearchIdentifiesTheUnitAndTheLens) {
    ConnectToLens();
    EXPECT_EQ(view.detectedUnit.text, "Vorlix Lens Library v2.05.1");
    EXPECT_TRUE(session->isNewPlatform());
    EXPECT_TRUE(view.newPlatform);
    EXPECT_TRUE(session->enableNewLibraryFeatures());
    EXPECT_EQ(view.serialPort.text, sim->PtyPath());
    EXPECT_EQ(view.baudRate.text, "115200");
    EXPECT_EQ(view.hwVersion.text, "5.1");
    EXPECT_EQ(view.serialNumber.text, "VL5-20417");
    EXPECT_EQ(settings.GetStringList(keys::kRecentConnections), std::vector<std::string>{sim->PtyPath()});

    EXPECT_TRUE(session->lensConnected());
    EXPECT_EQ(session->currentLensName(), "EF 24-70mm f/2.8L II USM");
    EXPECT_EQ(session->prettyLensName(), "EF24-70mm f/2.8L II USM") << "the lens's own name is shown";
    EXPECT_EQ(view.title, "VLX Device Interface - ( SN:VL5-20417 , EF24-70mm f/2.8L II USM)");
    EXPECT_EQ(view.currentZoom.text, "24mm");
    EXPECT_EQ(view.maxAperture.text, "2.8");
    EXPECT_EQ(view.minAperture.text, "22.0");
    EXPECT_EQ(view.apertureSlider.maximum, 24);
    EXPECT_EQ(view.apertureLabels.size(), 23u);
    EXPECT_EQ(session->focusRange(), "fmin:0 fmax:1195");
    EXPECT_EQ(session->focusSmallChange(), 14) << "ceil(16383 / 1195)";
    EXPECT_DOUBLE_EQ(session->lensPollInterval(), 1.0);
    EXPECT_EQ(session->maxNumberOfMissedPolls(), 5);

    for (ControlState* control : {&view.focusSlider, &view.apertureSlider, &view.focusControl, &view.distanceStops,
                                  &view.rdoPortRA0High, &view.disconnectButton, &view.terminalWindow,
                                  &view.uploadToDevice, &view.sendDiagnostics})
        EXPECT_TRUE(control->enabled);
    EXPECT_TRUE(view.storeFocus.visible);
    EXPECT_TRUE(view.syncFocus.visible);

    // Polls keep being answered.
    ui.RunFor(2500ms);
    EXPECT_LE(session->pollsSent(), 1);
    EXPECT_FALSE(session->showingCommsLost());
}

}  // namespace
}  // namespace vlx::test
