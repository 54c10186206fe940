// Writing a legacy unit's console settings (speeds and reply modes per port)
// after the configuration window changed them.
#include "device/VLXInterface.h"

namespace vlx {

void VLXInterface::DoConfigurations(const LegacyConfiguration& configuration) {
    StopLensProcessing();
    m_view.indeterminateProgressBar.visible = true;
    m_view.indeterminateProgressBar.on = true;
    for (ControlState* preset :
         {&m_view.storeFocus, &m_view.recallFocus, &m_view.storeAperture, &m_view.recallAperture, &m_view.syncFocus})
        preset->visible = false;
    m_view.collimationLabel.text = "Writing Configurations...";
    NotifyChanged();

    // The unit goes through its bootloader: off the main thread, in one
    // dialogue, with the alerts asked on the main thread.
    Dialogue([this, configuration] {
        int result = m_SerialComms.WriteConfigurations(configuration, false);
        if (result != kConfigOK && SerialComms::DoConfigurationsError(result) == kAlertFirstButton &&
            result == kConfigBaudNeedsConfirmation)
            result = m_SerialComms.WriteConfigurations(configuration, true);
        PostMain([this, result] {
            const int baud = m_SerialComms.GetBaud();
            m_speedText = std::to_string(baud);
            m_view.title =
                std::string(kMainWindowTitle) + " - (" + m_portText + " , " + std::to_string(baud) + " Baud)";
            m_view.collimationLabel.text = "Finishing...";
            if (result == kConfigNoBootloader) {
                DoLensDetect();
            } else {
                m_needToLearnStops = true;
                m_needToInitializeAperture = true;
                DoFinalUnitDetection();
            }
            m_view.collimationLabel.text.clear();
            m_view.indeterminateProgressBar.on = false;
            m_view.indeterminateProgressBar.visible = false;
            for (ControlState* preset :
                 {&m_view.storeFocus, &m_view.recallFocus, &m_view.storeAperture, &m_view.recallAperture})
                preset->visible = true;
            CreateBackgroundTimerForBaud(baud);
        });
    });
}

}  // namespace vlx
