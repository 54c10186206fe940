// The services through which core code reaches the user interface.
//
// Windows, alerts and controls belong to the main thread. Core code (device
// engine, detection, workers) never touches them directly: it hands work to
// the main thread through these interfaces. The desktop application
// implements them with Qt; tests and vlxctl use HeadlessUI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlx {

// Button results of a modal alert.
inline constexpr int kAlertFirstButton = 1000;
inline constexpr int kAlertSecondButton = 1001;
inline constexpr int kAlertThirdButton = 1002;

struct AlertRequest {
    std::string title;                 // shown as the message text
    std::string text;                  // shown as the informative text
    std::vector<std::string> buttons;  // one to three titles; the first is the default
};

using TimerId = std::uint64_t;

// The device login window: asked when a networked controller shows "Login:".
struct LoginRequest {
    std::string title;                  // "This Device Requires a Login", then "Access Denied - Try Again"
    bool showNotSecureWarning = false;  // the link is not encrypted
};
struct LoginAnswer {
    bool accepted = false;  // OK pressed; false for Cancel or a closed window
    std::string userName;
    std::string password;  // a secret: the caller wipes it after use
};

// One status update for the main window: type 0 carries an optional status
// line (one ending in "-" is shown with a busy animation), port text and
// speed (-1 marks a network link); type 1 ends a search.
struct UIUpdatesObject {
    int type = 0;
    std::optional<std::string> status;
    std::optional<std::string> port;
    std::optional<int> baud;
    bool found = false;
};
using StatusCallback = std::function<void(const UIUpdatesObject&)>;

// A file to open, chosen by the user.
struct FileChooserRequest {
    std::string title;
    std::vector<std::string> extensions;  // without the dot; empty allows every file
    std::string directory;                // where the chooser starts; empty for its default
    // What the files are ("Firmware images"), named in the chooser's filter
    // with the extensions; empty for plain "Files".
    std::string description;
    // Narrower filters offered after the first: a name and its extensions.
    std::vector<std::pair<std::string, std::vector<std::string>>> kinds;
};

// Where to save a file, chosen by the user.
struct FileSaveRequest {
    std::string title;
    std::string proposedName;  // the file name offered
    std::string directory;     // where the chooser starts; empty for its default
};

class UIServices {
public:
    virtual ~UIServices() = default;

    // True on the thread that owns windows and controls.
    virtual bool IsMainThread() const = 0;
    // Queue work on the main thread. Work queued from one thread runs in the
    // order given. Never blocks.
    virtual void PostToMain(std::function<void()> work) = 0;
    // Run work on the main thread and wait until it has finished; runs it at
    // once when called on the main thread.
    virtual void RunOnMainAndWait(std::function<void()> work) = 0;

protected:
    // RunOnMainAndWait for services whose only hand-off is PostToMain: the
    // work runs at once on the main thread, else it is posted and waited for
    // (an exception it throws comes back to the caller).
    void PostToMainAndWait(std::function<void()> work);

public:
    // A repeating timer on the main loop; it keeps firing while modal windows
    // run. The callback runs on the main thread.
    virtual TimerId StartRepeatingTimer(double intervalSeconds, std::function<void()> callback) = 0;
    // Stops a timer; unknown or already stopped ids are ignored. After it
    // returns on the main thread, the callback is not called again.
    virtual void StopTimer(TimerId id) = 0;

    // Modal alert; main thread only. Returns kAlertFirstButton + index.
    virtual int RunModalAlert(const AlertRequest& request) = 0;

    // Open a URL (web page, mailto:) with the system's default handler.
    virtual bool OpenURL(const std::string& url) = 0;

    // The device login window, run modally; main thread only.
    virtual LoginAnswer RunLoginWindow(const LoginRequest& request) = 0;

    // A file chooser for opening, run modally; main thread only. Nothing
    // when the user cancels.
    virtual std::optional<std::string> ChooseFileToOpen(const FileChooserRequest& request) = 0;
    // A file chooser for saving (folders may be made in it), run modally;
    // main thread only. Nothing when the user cancels.
    virtual std::optional<std::string> ChooseFileToSave(const FileSaveRequest& request) = 0;
};

// The process-wide services. The application, vlxctl and each test install
// one at start; core code asks for it. Installing nullptr uninstalls.
void InstallUIServices(UIServices* services);
UIServices& Services();
bool HasUIServices();

// Modal warning alert from any thread: hands the question to the main thread
// and waits for the answer. Second and third buttons are optional (empty).
int ShowAlert(const std::string& title, const std::string& text, const std::string& firstButton,
              const std::string& secondButton = {}, const std::string& thirdButton = {});

// The login window from any thread: asked on the main thread, waited for.
LoginAnswer AskForDeviceLogin(const LoginRequest& request);

// Wipes a secret in place (not optimised away) and empties it.
void WipeSecret(std::string& secret);

// Window geometry for centring, in screen coordinates with the screen's
// origin taken as 0,0.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// The frame moved so that it is centred on the screen.
Rect CenterRectOnScreen(const Rect& window, const Rect& screen);
// The frame moved so that it is centred over the parent's frame.
Rect CenterRectOverRect(const Rect& window, const Rect& parent);

// The classes of control that a window lock disables.
enum class ControlClass { PushButton, Slider, ButtonCell, PopUpButton, TextField, Other };

// A node of a window's control tree, as the view-model or the GUI exposes it.
class ControlNode {
public:
    virtual ~ControlNode() = default;
    virtual ControlClass Class() const = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual std::vector<ControlNode*> Subviews() const = 0;
};

// Disables every enabled control of the five lockable classes below view and
// appends it to list (returned). Other nodes are searched recursively.
std::vector<ControlNode*>& DisableEnabledControls(const ControlNode& view, std::vector<ControlNode*>& list);
// Re-enables exactly the controls in list that are of a lockable class.
void EnableControlsInList(const std::vector<ControlNode*>& list);

}  // namespace vlx
