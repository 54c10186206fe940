/*
 * Implements the hand-off to the main thread and the free functions built on it. An atomic pointer
 * holds the installed services, and Services() fetches it. ShowAlert and AskForDeviceLogin run
 * their modal window on the main thread and wait for it from any other thread. The control-lock
 * pair disables enabled controls while recording them, then re-enables from that record.
 */
#include "util/UIServices.h"

#include <atomic>
#include <future>
#include <stdexcept>

namespace vlx {

void UIServices::PostToMainAndWait(std::function<void()> work) {
    // Running the work directly on the main thread avoids waiting on a queue that only this same
    // thread would drain.
    if (IsMainThread()) {
        work();
        return;
    }
    // The promise is shared because std::function needs a copyable callable, and a promise can
    // only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    PostToMain([work = std::move(work), done] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Blocks until the work finishes and rethrows any exception it threw.
    finished.get();
}

namespace {
std::atomic<UIServices*> g_services{nullptr};
}

void InstallUIServices(UIServices* services) { g_services.store(services); }

bool HasUIServices() { return g_services.load() != nullptr; }

UIServices& Services() {
    UIServices* services = g_services.load();
    if (services == nullptr) throw std::logic_error("no user-interface services installed");
    return *services;
}

int ShowAlert(const std::string& title, const std::string& text, const std::string& firstButton,
              const std::string& secondButton, const std::string& thirdButton) {
    AlertRequest request{title, text, {firstButton}};
    // Empty titles are skipped, so a third button given without a second takes the second place
    // and answers kAlertSecondButton.
    if (!secondButton.empty()) request.buttons.push_back(secondButton);
    if (!thirdButton.empty()) request.buttons.push_back(thirdButton);
    UIServices& ui = Services();
    if (ui.IsMainThread()) return ui.RunModalAlert(request);
    int result = kAlertFirstButton;
    ui.RunOnMainAndWait([&] { result = ui.RunModalAlert(request); });
    return result;
}

LoginAnswer AskForDeviceLogin(const LoginRequest& request) {
    UIServices& ui = Services();
    if (ui.IsMainThread()) return ui.RunLoginWindow(request);
    LoginAnswer answer;
    ui.RunOnMainAndWait([&] { answer = ui.RunLoginWindow(request); });
    return answer;
}

void WipeSecret(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
    secret.shrink_to_fit();
}

Rect CenterRectOnScreen(const Rect& window, const Rect& screen) {
    Rect r = window;
    // screen.x and screen.y are ignored; a window larger than the screen gets a negative origin.
    r.x = (screen.width - window.width) / 2;
    r.y = (screen.height - window.height) / 2;
    return r;
}

Rect CenterRectOverRect(const Rect& window, const Rect& parent) {
    Rect r = window;
    // With the parent at x 100 and width 800 and a window width of 400, x = 100 + 200 = 300.
    r.x = parent.x + (parent.width - window.width) / 2;
    r.y = parent.y + (parent.height - window.height) / 2;
    return r;
}

namespace {
bool IsLockable(ControlClass c) { return c != ControlClass::Other; }
}  // namespace

std::vector<ControlNode*>& DisableEnabledControls(const ControlNode& view, std::vector<ControlNode*>& list) {
    for (ControlNode* child : view.Subviews()) {
        if (child == nullptr) continue;
        // Lockable controls are not searched further. Only those enabled now are recorded, so a
        // later EnableControlsInList leaves initially disabled ones disabled.
        if (IsLockable(child->Class())) {
            if (child->IsEnabled()) {
                child->SetEnabled(false);
                list.push_back(child);
            }
        } else {
            DisableEnabledControls(*child, list);
        }
    }
    return list;
}

void EnableControlsInList(const std::vector<ControlNode*>& list) {
    for (ControlNode* control : list)
        if (control != nullptr && IsLockable(control->Class())) control->SetEnabled(true);
}

}  // namespace vlx
