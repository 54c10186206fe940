// The main window: five collapsible panels of controls, each control named
// and bound to the session's view-model. The window shows what the model
// holds and writes back what the user does; the Controller acts on it.
#pragma once

#include "app/ScaleStrip.h"
#include "device/MainWindowModel.h"

#include <QMainWindow>

#include <array>
#include <map>
#include <set>
#include <string>

class QAction;
class QLabel;
class QParallelAnimationGroup;
class QSlider;
class QTimer;
class QScrollArea;
class QToolButton;

namespace vlx::app {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowModel& model, QWidget* parent = nullptr);

    // Copies the model into the widgets (coalesced: at most once per turn of
    // the event loop when asked for repeatedly).
    void ScheduleRefresh();
    void Refresh();

    // The panels, top to bottom; bit 1 << index in the stored setting.
    static constexpr int kPanelCount = 5;
    static constexpr int kAllPanels = 31;
    int PanelBits() const { return m_panelBits; }
    // Opens and closes panels to match bits, animated over 0.25 s unless
    // animate is false.
    void SetPanels(int bits, bool animate = true);
    // Ends a running panel animation at once.
    void FinishPanelAnimation();

    // The size the panels ask for (the menu bar included), and the room the
    // screen leaves for the window (without its frame).
    QSize NaturalSize() const;
    QSize AvailableSize() const;
    // wanted (or, when empty, the panels' natural size), kept on the screen.
    QSize FittedSize(QSize wanted) const;
    // The size to take when first shown (empty: the panels' natural size).
    void SetWantedSize(QSize size);

    // "On Port" or "Host/Address" in front of the port field.
    void SetPortLabel(const QString& text);
    QString PortLabel() const;

    QAction* Action(const char* name) const;
    // Menu items whose windows this build does not have yet: shown, and
    // disabled whatever the model says.
    void SetUnavailable(std::set<std::string> names) {
        m_unavailable = std::move(names);
        ScheduleRefresh();
    }
    QWidget* Control(const char* name) const;
    // The busy pointer is shown: an exchange the user started has been on
    // its way for a moment.
    bool ShowsWorking() const { return m_showsWorking; }

signals:
    // The user changed a control: the model already holds the new value.
    void controlActivated(const QString& name);
    void panelsChanged(int bits);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void closing();

private:
    QWidget* BuildPanels();
    QWidget* Panel(int index, const QString& caption, QWidget* body);
    void BuildMenus();
    void Register(QWidget* widget, const char* name);
    void Apply(const char* name, const ControlState& state, QWidget* widget);
    void UpdateSliderWidths();
    void FollowPanels(bool hugging);
    void KeepStill();
    void ConnectUserInput();
    void ShowWorking(bool working);
    // The panels' content changed its height (a lens row came, labels went):
    // a window that showed all of it keeps doing so.
    void FollowContent();

    MainWindowModel& m_model;
    std::map<std::string, QWidget*> m_widgets;
    std::map<std::string, QAction*> m_actions;
    std::set<std::string> m_unavailable;
    bool m_refreshing = false;
    bool m_refreshScheduled = false;
    ScaleStrip* m_focusScale = nullptr;
    ScaleStrip* m_apertureScale = nullptr;
    QLabel* m_portLabel = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_statusCaption = nullptr;
    QWidget* m_content = nullptr;
    QSize m_wantedSize;
    bool m_sized = false;
    QScrollArea* m_scroller = nullptr;
    std::array<QWidget*, kPanelCount> m_panelBodies{};
    std::array<QToolButton*, kPanelCount> m_disclosures{};
    std::array<QLabel*, kPanelCount> m_captions{};
    int m_panelBits = kAllPanels;
    QParallelAnimationGroup* m_animation = nullptr;
    QTimer* m_workingDelay = nullptr;
    bool m_showsWorking = false;
    int m_shownNatural = 0;  // the content's natural height when last followed
    bool m_followScheduled = false;
};

}  // namespace vlx::app
