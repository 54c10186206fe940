/*
 * Keeps the composer's model in step with the user's actions and turns it into a report that goes
 * out through MailSend. Most handlers change m_model and then call Changed so the window redraws;
 * the typed-text handlers only store the text. OK and Review both get their body from
 * CreateBodyText, which answers at once without lens data or, with the lens box ticked, gathers
 * the data on m_worker and posts the body back to the main thread. Callbacks hold a weak copy of
 * m_alive and do nothing once the composer is gone. Closing goes through Close, and WindowClosed
 * runs the completion only once.
 */
#include "reports/ReportComposer.h"

#include "device/VLXInterface.h"
#include "reports/MailSend.h"
#include "reports/SystemInformation.h"
#include "util/UIServices.h"
#include "util/VersionHelpers.h"

#include <algorithm>

namespace vlx {

ReportComposer::ReportComposer(VLXInterface* session) : m_session(session) {}

ReportComposer::~ReportComposer() {
    // Resetting the token first makes every weak copy expire, so a post from the worker that
    // arrives later returns at once.
    m_alive.reset();
    // The worker's task reads m_session through this, so the destructor must not finish while that
    // task still runs.
    m_worker.WaitIdle();
}

void ReportComposer::Changed() {
    if (changed) changed();
}

void ReportComposer::initWindow(int type, const std::string& lensName, const std::vector<std::string>& lensListLines) {
    // Forgets the previous window's box choice, so a non-lens type starts unticked.
    m_sendLensInfoUserState = -1;
    m_model.typeTitles = ReportTypeTitles();
    m_model.lensProblems = LensProblems();
    m_model.lensProblemIndex = -1;
    m_model.lensProblemText.clear();
    m_model.comment = kCommentPlaceholder;
    m_model.commentSelected = true;
    m_model.lensNames = LensNamesForReports(lensListLines);
    const auto found = std::find(m_model.lensNames.begin(), m_model.lensNames.end(), lensName);
    // A lens is chosen from the list only when the name is non-empty and found; otherwise index -1
    // makes GetLensName return the typed text. For example, "X" missing from the list gives index
    // -1 and text "X".
    if (found != m_model.lensNames.end() && !lensName.empty()) {
        m_model.lensNameIndex = static_cast<int>(found - m_model.lensNames.begin());
        m_model.lensNameText = lensName;
    } else {
        m_model.lensNameIndex = -1;
        m_model.lensNameText = lensName;
    }
    const bool direct = MailSend::IsEmailSentDirectly();
    m_model.reviewVisible = direct;
    m_model.okToolTip =
        direct ? "Press to email this report to Vorlix Engineering. Press Review to see what information will be sent."
               : "Create an email message containing this information. It will open in your default mail program, "
                 "where you will have a chance to review the information being sent to Vorlix Engineering.";
    m_model.reportType = static_cast<int>(ReportTypeFromNumber(type));
    UpdateControls(m_model.reportType);
    Changed();
}

void ReportComposer::UpdateControls(int type) {
    // A lens report always carries lens data, so the box is ticked and locked.
    if (ReportTypeFromNumber(type) == ReportType::Lens) {
        m_model.sendLensInfo = true;
        m_model.sendLensInfoEnabled = false;
    } else {
        m_model.sendLensInfoEnabled = true;
        // Only an explicit tick (1) restores the tick; untouched (-1) and unticked (0) both give
        // an unticked box.
        m_model.sendLensInfo = m_sendLensInfoUserState == 1;
    }
}

void ReportComposer::ReportReason(int index) {
    if (index < 0 || index >= kReportTypeCount) return;
    m_model.reportType = index;
    UpdateControls(index);
    Changed();
}

void ReportComposer::SendLensInfo(bool ticked) {
    // Clicks on the locked box change nothing, so the user's choice from another type survives a
    // lens report.
    if (!m_model.sendLensInfoEnabled) return;
    m_model.sendLensInfo = ticked;
    m_sendLensInfoUserState = ticked ? 1 : 0;
    Changed();
}

void ReportComposer::LensNameSelected(int index) {
    if (index < 0 || index >= static_cast<int>(m_model.lensNames.size())) return;
    m_model.lensNameIndex = index;
    m_model.lensNameText = m_model.lensNames[index];
    // Choosing a lens counts as ticking the box, so it stays ticked after a switch to another
    // type.
    m_model.sendLensInfo = true;
    m_sendLensInfoUserState = 1;
    Changed();
}

void ReportComposer::LensNameTyped(const std::string& text) {
    // Typed text overrides any list choice.
    m_model.lensNameIndex = -1;
    m_model.lensNameText = text;
}

void ReportComposer::LensIssueSelected(int index) {
    if (index < 0 || index >= static_cast<int>(m_model.lensProblems.size())) return;
    m_model.lensProblemIndex = index;
    m_model.lensProblemText = m_model.lensProblems[index];
    // As with a chosen lens name, this ticks the box and records the tick as the user's choice.
    m_model.sendLensInfo = true;
    m_sendLensInfoUserState = 1;
    Changed();
}

void ReportComposer::LensIssueTyped(const std::string& text) {
    m_model.lensProblemIndex = -1;
    m_model.lensProblemText = text;
}

void ReportComposer::CommentChanged(const std::string& text) {
    m_model.comment = text;
    // After an edit, typing no longer replaces the whole comment.
    m_model.commentSelected = false;
}

std::string ReportComposer::GetLensName() const {
    // An index outside the list falls back to the typed text.
    if (m_model.lensNameIndex >= 0 && m_model.lensNameIndex < static_cast<int>(m_model.lensNames.size()))
        return m_model.lensNames[m_model.lensNameIndex];
    return m_model.lensNameText;
}

std::string ReportComposer::GetLensProblem() const {
    if (m_model.lensProblemIndex >= 0 && m_model.lensProblemIndex < static_cast<int>(m_model.lensProblems.size()))
        return m_model.lensProblems[m_model.lensProblemIndex];
    return m_model.lensProblemText;
}

UserReport ReportComposer::Report() const {
    UserReport report;
    report.type = ReportTypeFromNumber(m_model.reportType);
    report.lensName = GetLensName();
    report.lensProblem = GetLensProblem();
    report.comment = m_model.comment;
    report.withLensData = m_model.sendLensInfo;
    return report;
}

DeviceIdentity DeviceIdentityOf(const VLXInterface& session) {
    // The status text is used when it is non-empty, otherwise the library name.
    const UnitState unit = session.State().unit;
    return {unit.status.empty() ? unit.library : unit.status, unit.hardwareVersion, unit.softwareVersion,
            unit.serialNumber};
}

DeviceIdentity ReportComposer::Identity() const { return m_session ? DeviceIdentityOf(*m_session) : DeviceIdentity{}; }

void ReportComposer::CreateBodyText(std::function<void(const std::string&)> done) {
    const UserReport report = Report();
    const DeviceIdentity identity = Identity();
    // Without lens data, done runs before this returns, with an empty lens part.
    if (!report.withLensData) {
        done(ReportBody(report, ApplicationVersionString(), SystemInformationText(), identity, {}));
        return;
    }
    LensReportContext context;
    if (m_session) context = LensReportContextOf(*m_session);
    // The context and key are read here on the main thread; only the gathering itself runs on the
    // worker.
    const LensReportKey key = LensReportKeyFromSettings();
    // While working is true, OK, Cancel and Review do nothing until the posted result clears it.
    m_model.working = true;
    Changed();
    std::weak_ptr<int> alive = m_alive;
    // The report and identity are copies, so edits made while the data is gathered do not change
    // this body.
    m_worker.Run([this, alive, report, identity, context, key, done = std::move(done)] {
        const std::string lensData = m_session ? GatherLensInfoForSubmission(*m_session, context, key)
                                               : "No device was connected at the time.\n";
        const std::string system = SystemInformationText();
        Services().PostToMain([this, alive, report, identity, lensData, system, done] {
            if (alive.expired()) return;
            m_model.working = false;
            Changed();
            done(ReportBody(report, ApplicationVersionString(), system, identity, lensData));
        });
    });
}

void ReportComposer::OKButton() {
    if (m_model.working || m_model.sending || m_closed) return;
    const std::string subject = ReportSubject(Report());
    CreateBodyText([this, subject](const std::string& body) {
        // Checked again because the body may arrive later from the worker, after the window closed
        // or another send began.
        if (m_model.sending || m_closed) return;
        m_model.sending = true;
        Changed();
        std::weak_ptr<int> alive = m_alive;
        MailSend::SendEmailWithUserMethodThen(MailSend::SupportAddress(), subject, body,
                                              [this, alive](const MailOutcome& outcome) {
                                                  if (alive.expired()) return;
                                                  m_model.sending = false;
                                                  // Only an accepted send closes the window; on
                                                  // failure sending is cleared and everything typed
                                                  // stays for another try.
                                                  if (outcome.sent) {
                                                      Close();
                                                      return;
                                                  }
                                                  // Kept, for another try or another method.
                                                  Changed();
                                              });
    });
}

void ReportComposer::CancelButton() {
    // Cancel also waits while the body is built or a send is in flight.
    if (m_model.working || m_model.sending) return;
    Close();
}

void ReportComposer::Close() {
    // A window's closeWindow is to lead to WindowClosed; without one, WindowClosed is called
    // directly.
    if (closeWindow)
        closeWindow();
    else
        WindowClosed();
}

void ReportComposer::ReviewButton() {
    if (m_model.working || m_model.sending || m_closed) return;
    // The old review is cleared before the build, so stale text does not show while lens data is
    // gathered.
    m_model.reviewOpen = false;
    m_model.reviewText.clear();
    Changed();
    CreateBodyText([this](const std::string& body) {
        m_model.reviewOpen = true;
        m_model.reviewText = body;
        Changed();
    });
}

void ReportComposer::ReviewSendButton() {
    ReviewCloseButton();
    // OKButton builds the body afresh rather than sending reviewText.
    OKButton();
}

void ReportComposer::ReviewCloseButton() {
    if (!m_model.reviewOpen) return;
    m_model.reviewOpen = false;
    Changed();
}

void ReportComposer::WindowClosed() {
    // Both closeWindow and the close box may reach here; the flag keeps the completion to one run.
    if (m_closed) return;
    m_closed = true;
    ReviewCloseButton();
    if (completion) completion();
}

}  // namespace vlx
