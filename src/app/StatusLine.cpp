/*
 * Turns status updates from the session and the search into the main window model's texts. While a
 * status ends in "-", a repeating timer appends a cycling spinner character to the rest of the
 * text. The timer id, tick index and base text are the state that start, tick and stop share.
 */
#include "app/StatusLine.h"

namespace vlx::app {

StatusLine::StatusLine(MainWindowModel& model, std::function<void(const std::string&)> portLabel)
    : m_model(model), m_portLabel(std::move(portLabel)) {}

StatusLine::~StatusLine() { stopAnimatingDeviceLookupString(); }

void StatusLine::doUIUpdatesFromCaller(const UIUpdatesObject& update) {
    // Type 0 carries optional port, status and baud; only fields that are present change.
    if (update.type == 0) {
        if (update.port) m_model.serialPort.text = *update.port;
        if (update.status) {
            m_model.detectedUnit.text = *update.status;
            // A status ending in "-" animates on the text without it: "Searching-" spins after
            // "Searching".
            if (!update.status->empty() && update.status->back() == '-')
                startAnimatingDeviceLookupString(update.status->substr(0, update.status->size() - 1));
            else
                stopAnimatingDeviceLookupString();
        }
        if (update.baud) {
            // A baud of -1 marks a network link, while 0 clears the field.
            if (*update.baud == -1) {
                m_model.baudRate.text = "Network";
                if (m_portLabel) m_portLabel("Host/Address");
            } else if (*update.baud != 0) {
                m_model.baudRate.text = std::to_string(*update.baud);
                if (m_portLabel) m_portLabel("On Port");
            } else {
                m_model.baudRate.text.clear();
            }
        }
    } else if (update.type == 1 && update.found) {
        if (onDeviceFound) onDeviceFound();
    }
    // The model is notified on every call, even for types it ignores.
    m_model.Changed();
}

void StatusLine::startAnimatingDeviceLookupString(const std::string& base) {
    // stop leaves the index untouched, so it is reset here.
    m_stringAnimationIndex = 0;
    stopAnimatingDeviceLookupString();
    m_base = base;
    // The text on show already ends in the spinner's first character.
    m_animatingTimer = Services().StartRepeatingTimer(kAnimationInterval, [this] { animateString(); });
}

void StatusLine::animateString() {
    static const char* const kSpinner[] = {"-", "\\", "|", "/"};
    // The index wraps through the four characters: index 5 gives 5 % 8 = 5, then 5 % 4 = 1, which
    // is the backslash.
    m_model.detectedUnit.text = m_base + kSpinner[m_stringAnimationIndex % 8 % 4];
    ++m_stringAnimationIndex;
    m_model.Changed();
}

void StatusLine::stopAnimatingDeviceLookupString() {
    if (!m_animatingTimer) return;
    // The timer is only stopped while UI services exist; the id is dropped either way.
    if (HasUIServices()) Services().StopTimer(*m_animatingTimer);
    m_animatingTimer.reset();
}

}  // namespace vlx::app
