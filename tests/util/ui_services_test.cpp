// The headless main loop and the helpers that go through the UI services.
#include "util/HeadlessUI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vlx {
namespace {

using namespace std::chrono_literals;

// Each test installs its own HeadlessUI as the process-wide UI services, so free functions such as
// ShowAlert reach it. It is removed afterwards so no later test calls into a destroyed fixture.
class UIServicesTest : public ::testing::Test {
protected:
    void SetUp() override { InstallUIServices(&ui); }
    void TearDown() override { InstallUIServices(nullptr); }
    HeadlessUI ui;
};

// The worker is joined before the loop runs, so all 100 tasks are queued first. RunUntil then
// drives the loop until all have run or 2 s pass. Only tasks on the main thread touch order, so it
// needs no lock, while the thread check is recorded in an atomic.
TEST_F(UIServicesTest, WorkFromOneThreadRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            ui.PostToMain([&, i] {
                if (!ui.IsMainThread()) wrongThread = true;
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(ui.RunUntil([&] { return order.size() == 100; }, 2s));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(wrongThread);
}

// From a worker the call blocks until the main loop has run the task, so value is already 42 when
// it returns. On the main thread it runs the task at once instead of waiting for a loop that is
// not running.
TEST_F(UIServicesTest, RunOnMainAndWaitBlocksUntilDone) {
    int value = 0;
    std::thread worker([&] {
        ui.RunOnMainAndWait([&] { value = 42; });
        EXPECT_EQ(value, 42);
        ui.Quit();
    });
    ui.Run();
    worker.join();
    ui.RunOnMainAndWait([&] { value = 7; });  // on the main thread: at once
    EXPECT_EQ(value, 7);
}

// The callback can use id because it runs only inside RunFor, after the assignment. With 10 ms
// ticks, 200 ms would allow many firings, so exactly 3 shows that StopTimer takes effect from
// inside the callback.
TEST_F(UIServicesTest, RepeatingTimerFiresUntilStopped) {
    int fired = 0;
    TimerId id = 0;
    id = ui.StartRepeatingTimer(0.01, [&] {
        if (++fired == 3) ui.StopTimer(id);
    });
    ui.RunFor(200ms);
    EXPECT_EQ(fired, 3);
}

TEST_F(UIServicesTest, ShowAlertFromAWorkerWaitsForTheScriptedAnswer) {
    ui.ScriptAlertAnswer(kAlertSecondButton);
    int answer = 0;
    std::thread worker([&] {
        answer = ShowAlert("Device Not Found", "No controller answered.", "OK", "Retry");
        ui.Quit();
    });
    ui.Run();
    worker.join();
    EXPECT_EQ(answer, kAlertSecondButton);
    const auto alerts = ui.AlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Device Not Found");
    EXPECT_EQ(alerts[0].text, "No controller answered.");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"OK", "Retry"}));
}

// A scripted answer is used once, after which the default first button returns. A responder
// answers when nothing is scripted, and a scripted button the alert lacks gives the first button.
TEST_F(UIServicesTest, AlertAnswersComeFromScriptThenResponderThenDefault) {
    ui.ScriptAlertAnswer(kAlertThirdButton);
    EXPECT_EQ(ShowAlert("t", "x", "A", "B", "C"), kAlertThirdButton);
    EXPECT_EQ(ShowAlert("t", "x", "A", "B", "C"), kAlertFirstButton);
    ui.SetAlertResponder([](const AlertRequest&) { return kAlertSecondButton; });
    EXPECT_EQ(ShowAlert("t", "x", "A", "B"), kAlertSecondButton);
    ui.ScriptAlertAnswer(kAlertThirdButton);  // no third button: the default
    EXPECT_EQ(ShowAlert("t", "x", "A"), kAlertFirstButton);
}

// Only the size of the rectangle counts. On screen, (1920 − 400) / 2 = 760 and (1080 − 300) / 2 =
// 390. Over the parent, 100 + (600 − 200) / 2 = 300 and 50 + (400 − 100) / 2 = 200.
TEST(WindowGeometry, CentresOnScreenAndOverParent) {
    EXPECT_EQ(CenterRectOnScreen({5, 5, 400, 300}, {0, 0, 1920, 1080}), (Rect{760, 390, 400, 300}));
    EXPECT_EQ(CenterRectOverRect({0, 0, 200, 100}, {100, 50, 600, 400}), (Rect{300, 200, 200, 100}));
}

// A control tree held in memory; m_children is public so a test can wire the tree directly.
class FakeControl : public ControlNode {
public:
    FakeControl(ControlClass c, bool enabled) : m_class(c), m_enabled(enabled) {}
    ControlClass Class() const override { return m_class; }
    bool IsEnabled() const override { return m_enabled; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    std::vector<ControlNode*> Subviews() const override { return m_children; }
    std::vector<ControlNode*> m_children;

private:
    ControlClass m_class;
    bool m_enabled;
};

// The walk is depth-first in child order, which gives button, slider, pop-up. The box, a plain
// view, and the already disabled field are left out of the list, so re-enabling the list keeps the
// field disabled.
TEST(WindowLock, ReenablesOnlyWhatItDisabled) {
    FakeControl window(ControlClass::Other, true);
    FakeControl box(ControlClass::Other, true);
    FakeControl button(ControlClass::PushButton, true);
    FakeControl slider(ControlClass::Slider, true);
    FakeControl field(ControlClass::TextField, false);  // already disabled
    FakeControl popUp(ControlClass::PopUpButton, true);
    window.m_children = {&button, &box};
    box.m_children = {&slider, &field, &popUp};

    std::vector<ControlNode*> locked;
    DisableEnabledControls(window, locked);
    EXPECT_EQ(locked, (std::vector<ControlNode*>{&button, &slider, &popUp}));
    EXPECT_FALSE(button.IsEnabled());
    EXPECT_FALSE(slider.IsEnabled());
    EXPECT_TRUE(box.IsEnabled());

    EnableControlsInList(locked);
    EXPECT_TRUE(button.IsEnabled());
    EXPECT_TRUE(slider.IsEnabled());
    EXPECT_TRUE(popUp.IsEnabled());
    EXPECT_FALSE(field.IsEnabled());
}

}  // namespace
}  // namespace vlx
