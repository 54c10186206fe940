// The report composer's logic, headless: the type menu, the lens name and
// lens problem boxes (a choice or typed text), the comment, the lens-data
// box with the user's last choice kept across types, the review window's
// text, and the sending. The lens data is gathered on a worker while the
// window shows that it is working; everything else runs on the main thread.
// The Qt windows (ui/ReportComposerWindow) and tests drive it.
#pragma once

#include "reports/LensReport.h"
#include "reports/UserReport.h"
#include "util/BackgroundQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlx {

class VLXInterface;

// The controller's identity as the main window shows it; the library's full
// name where no window shows one (vlxctl). Main thread.
DeviceIdentity DeviceIdentityOf(const VLXInterface& session);

struct ReportComposerModel {
    std::vector<std::string> typeTitles;
    int reportType = 0;
    std::vector<std::string> lensNames;
    int lensNameIndex = -1;  // -1: the typed text
    std::string lensNameText;
    std::vector<std::string> lensProblems;
    int lensProblemIndex = -1;
    std::string lensProblemText;
    std::string comment;
    bool commentSelected = false;  // all of it, so that typing replaces the placeholder
    bool sendLensInfo = false;
    bool sendLensInfoEnabled = true;
    // The review button shows only when mail goes to the server directly.
    bool reviewVisible = false;
    std::string okToolTip;
    // The lens data is being gathered: the buttons wait.
    bool working = false;
    // The report is on its way to the mail server: the buttons wait, the
    // window stays open with the text until the server has answered.
    bool sending = false;
    // The review window.
    bool reviewOpen = false;
    std::string reviewText;
};

class ReportComposer {
public:
    // session may be absent (no device session at all): the identity lines
    // are empty and the lens data says no device was connected.
    explicit ReportComposer(VLXInterface* session);
    ~ReportComposer();
    ReportComposer(const ReportComposer&) = delete;
    ReportComposer& operator=(const ReportComposer&) = delete;

    // Fills the window for a report type (0-4; others are a general issue)
    // with the lens list's names and the given lens chosen (or typed).
    void initWindow(int type, const std::string& lensName, const std::vector<std::string>& lensListLines);

    void ReportReason(int index);
    void SendLensInfo(bool ticked);
    void LensNameSelected(int index);
    void LensNameTyped(const std::string& text);
    void LensIssueSelected(int index);
    void LensIssueTyped(const std::string& text);
    void CommentChanged(const std::string& text);

    // Builds the body and sends it with the user's method; closes once the
    // mail program has it or the mail server accepted it. A send that fails
    // (MailSend shows why) leaves the window open with everything typed.
    void OKButton();
    void CancelButton();
    // Opens (or renews) the review window with the body that would be sent.
    void ReviewButton();
    void ReviewSendButton();
    void ReviewCloseButton();
    // The composer window has closed (by OK, Cancel or its close box): the
    // review closes and the completion runs. Once.
    void WindowClosed();

    std::string GetLensName() const;
    std::string GetLensProblem() const;
    UserReport Report() const;
    // The body, with the lens data gathered on the worker when the box is
    // ticked; done runs on the main thread (not after this is gone).
    void CreateBodyText(std::function<void(const std::string&)> done);

    ReportComposerModel& Model() { return m_model; }
    // Waits for the worker (tests; not from a GUI's main thread).
    void WaitForWorker() { m_worker.WaitIdle(); }

    std::function<void()> changed;      // the model changed
    std::function<void()> closeWindow;  // the window is to close (then WindowClosed)
    std::function<void()> completion;   // after the composer has closed

private:
    void UpdateControls(int type);
    void Close();
    void Changed();
    DeviceIdentity Identity() const;

    VLXInterface* m_session;
    ReportComposerModel m_model;
    // -1 until the user touches the box, else its last state.
    int m_sendLensInfoUserState = -1;
    bool m_closed = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    BackgroundQueue m_worker{"VLX Report Lens Data", 1};
};

}  // namespace vlx
