/*
 * Builds the main window's five foldable panels, its menus and its controls, and registers each
 * control under an object name that matches a state in the model. User input writes into the model
 * and emits controlActivated with the control's or action's name. The model's changed callback
 * schedules one deferred Refresh, which copies every control state back into the widgets while
 * m_refreshing keeps the widgets' own signals from echoing back. The disclosure arrows drive
 * SetPanels, which animates each panel body's maximum height and resizes the window through
 * FollowPanels. The first size is fixed at the first Show event; after that, layout requests on
 * the content are followed at most once per event-loop turn.
 */
#include "app/MainWindow.h"

#include "app/AppIcon.h"
#include "app/FineStepValidator.h"
#include "comms/ui/DialogHelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QGuiApplication>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vlx::app {

namespace {

QLabel* Caption(const QString& text) {
    auto* label = new QLabel(text);
    // Right-aligned so each caption sits against the value in the next grid column.
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The panels' boxes are laid out tightly, so that all of them fit a screen
// of 768 pixels at the usual scale.
void Compact(QLayout* layout) {
    layout->setContentsMargins(8, 4, 8, 4);
    // Only grids get the tighter row spacing; the Ports panel's box uses a horizontal layout, so
    // it gets only the margins.
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) grid->setVerticalSpacing(3);
}

// A button whose title changes is as wide as its widest title.
void WideEnoughFor(QPushButton* button, std::initializer_list<const char*> titles) {
    // Measures the size hint under each title in turn and keeps the largest. The text is then
    // cleared because Apply sets the real title from the model. Example: if Cancel Search needs
    // 130 pixels and the others need less, the minimum width is 130.
    int width = 0;
    for (const char* title : titles) {
        button->setText(QString::fromUtf8(title));
        width = std::max(width, button->sizeHint().width());
    }
    button->setText({});
    button->setMinimumWidth(width);
}

// A text that changes takes the room it is given (at least minimum) and no
// more: a long text is cut, shown whole in its tool tip.
void TakesItsRoom(QLabel* label, int minimum) {
    QSizePolicy policy = label->sizePolicy();
    // With Ignored, the layout gives the label any width regardless of its text, so a long text no
    // longer widens the window; the minimum width keeps it readable.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    label->setMinimumWidth(minimum);
    // As tall empty as with a line of text.
    const QString text = label->text();
    // Measures the height with a sample that has both an ascender and a descender, then restores
    // whatever text the label had.
    label->setText("Xg");
    label->setMinimumHeight(label->sizeHint().height());
    label->setText(text);
}

QFont FontFor(const QFont& base, const LabelFont& font) {
    // Copies the base font so the family and style follow the window; only the point size and the
    // weight come from the model's LabelFont.
    QFont result = base;
    result.setPointSizeF(font.size);
    result.setBold(font.bold);
    return result;
}

}  // namespace

namespace {

// A scroll area whose content keeps its width whether the vertical scroll
// bar is shown or not: while the bar is hidden its room stays free, so
// folding a panel never widens the others or moves their controls.
class SteadyScrollArea : public QScrollArea {
public:
    SteadyScrollArea() {
        // The bar's maximum is above zero exactly when the content is taller than the viewport,
        // which is when the bar is shown.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                [this](int, int maximum) { Reserve(maximum > 0); });
        // Starts as if no bar is shown, so the bar's width is reserved before any content is set.
        Reserve(false);
    }

private:
    void Reserve(bool barShown) {
        // The right viewport margin is the scroll bar's width while the bar is hidden and zero
        // while it shows, so the viewport's width is the same either way. The check skips a
        // relayout when the margin is already right.
        const int room = barShown ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        if (viewportMargins().right() != room) setViewportMargins(0, 0, room, 0);
    }
};

}  // namespace

MainWindow::MainWindow(MainWindowModel& model, QWidget* parent) : QMainWindow(parent), m_model(model) {
    setObjectName("window");
    // The order matters. BuildPanels must register every control before KeepStill looks them up by
    // name, and every control and menu item must exist before ConnectUserInput connects them and
    // Refresh fills them.
    auto* central = new QWidget;
    central->setObjectName("view");
    // m_content is the panels' view; NaturalSize measures it and eventFilter watches its layout
    // requests.
    m_content = central;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(4);
    layout->addWidget(BuildPanels());
    KeepStill();
    m_logo = new QLabel;
    m_logo->setObjectName("largeVorlixLogo");
    m_logo->setPixmap(LogoPixmap(160));
    m_logo->setAlignment(Qt::AlignCenter);
    // The large logo is shown only while every panel is closed (see SetPanels).
    m_logo->setVisible(false);
    layout->addWidget(m_logo);
    layout->addStretch();
    // The panels scroll when the window is smaller than they are (a small
    // screen, a large scale factor); the window can be resized freely.
    m_scroller = new SteadyScrollArea;
    m_scroller->setObjectName("panelScroller");
    // Resizable so the panels stretch to fill the viewport; when the viewport is smaller than the
    // panels' minimum size, the area scrolls instead.
    m_scroller->setWidgetResizable(true);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setWidget(central);
    setCentralWidget(m_scroller);
    BuildMenus();
    ConnectUserInput();
    // Exchanges with a quick device end before the pointer would change.
    m_workingDelay = new QTimer(this);
    m_workingDelay->setSingleShot(true);
    m_workingDelay->setInterval(150);
    connect(m_workingDelay, &QTimer::timeout, this, [this] {
        // The model is checked again at timeout, so the busy cursor appears only if work is still
        // going on 150 ms after it began.
        if (!m_model.working) return;
        m_showsWorking = true;
        setCursor(Qt::BusyCursor);
    });
    // This first Refresh fills every registered control and menu item from the model before the
    // window is shown.
    Refresh();
}

void MainWindow::ShowWorking(bool working) {
    if (working) {
        // The timer is not restarted while it runs, so repeated calls with true during one
        // exchange keep the first deadline. A call with false cancels a pending timer and unsets
        // the cursor only if the busy cursor was actually set.
        if (!m_showsWorking && !m_workingDelay->isActive()) m_workingDelay->start();
        return;
    }
    m_workingDelay->stop();
    if (!m_showsWorking) return;
    m_showsWorking = false;
    unsetCursor();
}

void MainWindow::SetWantedSize(QSize size) {
    // Before the first Show the size is only stored, for event() to apply. After it, the size is
    // fitted to the screen and applied at once. A zero or negative side means the panels' natural
    // size.
    m_wantedSize = size;
    if (m_sized) resize(FittedSize(size));
}

QSize MainWindow::NaturalSize() const {
    // A panel opened or closed a moment ago: the layouts between it and the
    // panels' view hear of it only through posted events, so they are told
    // here, and the size is the one the panels have now.
    for (QWidget* body : m_panelBodies)
        for (QWidget* widget = body->parentWidget(); widget && widget != m_content; widget = widget->parentWidget())
            widget->updateGeometry();
    // Takes the larger of the size hint and the minimum size hint in each dimension, because a
    // layout's minimum can exceed its preferred size.
    const QSize content = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
    // A native menu bar is not part of the window's client area, so it adds no height.
    const int menu = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    // Room for the vertical scroll bar, so that one coming (the panels grow)
    // does not bring a horizontal one with it.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroller);
    // Example: content of 600×900, a 15-pixel bar and a 22-pixel non-native menu bar give 615×922.
    return {content.width() + bar, content.height() + menu};
}

QSize MainWindow::AvailableSize() const {
    // Falls back to the primary screen before the window is on one; with no screen at all, the
    // size is unbounded.
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    QSize frame = frameGeometry().size() - geometry().size();
    // The window manager's frame is known once the window is framed; until
    // then a title bar's worth is kept free.
    if (!isVisible()) frame = frame.expandedTo(QSize(0, 32));
    // Example: an available area of 1920×1040 and a 30-pixel title bar give 1920×1010.
    return shown->availableGeometry().size() - frame;
}

QSize MainWindow::FittedSize(QSize wanted) const {
    if (wanted.width() <= 0 || wanted.height() <= 0) wanted = NaturalSize();
    // The result is clamped to the screen first and then raised to the window's minimum size and
    // to 200×120, so those minimums win over the screen bound. Example: wanted 0×0 with a natural
    // size of 615×922 gives 615×922 on a 1010-high screen and 615×700 on a 700-high one.
    return wanted.boundedTo(AvailableSize()).expandedTo(minimumSize()).expandedTo(QSize(200, 120));
}

void MainWindow::FollowPanels(bool hugging) {
    // A window that showed all of its panels keeps doing so (as far as the
    // screen allows); one the user made smaller only shrinks when its panels
    // need less than it has. The top edge stays; the width is the user's.
    const int natural = NaturalSize().height();
    // Example: with natural 900 and available 800, a hugging window gets 800. A window that is not
    // hugging and is 600 high gets min(600, 900) = 600; one that is 950 high shrinks to 900.
    const int wanted = hugging ? std::min(natural, AvailableSize().height()) : std::min(height(), natural);
    // Never below 120, the same floor FittedSize uses.
    const int target = std::max(wanted, 120);
    // Only the height changes. Skipping an equal height avoids a resize on animation steps that
    // leave it unchanged.
    if (target != height()) resize(width(), target);
}

// Controls never move under the pointer: buttons are as wide as their widest
// title, changing texts take a fixed room, and controls that come and go
// keep theirs.
void MainWindow::KeepStill() {
    // Control finds only controls that BuildPanels registered, so this runs after BuildPanels.
    const auto button = [this](const char* name) { return qobject_cast<QPushButton*>(Control(name)); };
    const auto label = [this](const char* name) { return qobject_cast<QLabel*>(Control(name)); };
    WideEnoughFor(button("findDevice"), {"Find VLX Device", "Connect...", "Cancel", "Cancel Search"});
    WideEnoughFor(button("distanceStops"), {"Learn Focus Scale", "Cancel Learning"});
    // The minimum widths come from sample texts of the longest expected values, measured in the
    // window's font.
    const QFontMetrics metrics(font());
    TakesItsRoom(label("detectedUnit"), 420);
    for (const char* name : {"serialPort", "baudRate", "swVersion", "hwVersion", "serialNumber"})
        TakesItsRoom(label(name), metrics.horizontalAdvance("Network 0000000"));
    TakesItsRoom(label("lensStatus"), 200);
    TakesItsRoom(label("chooseLensLabel"), 0);
    TakesItsRoom(label("currentZoom"), metrics.horizontalAdvance("000-000mm"));
    TakesItsRoom(label("collimationLabel"), metrics.horizontalAdvance("Learning Focus"));
    TakesItsRoom(label("manualFocusWarning"), 0);
    QLabel* readout = label("distanceReadout");
    // The readout has its own enlarged bold font (set in BuildPanels), so it is measured in that
    // font.
    TakesItsRoom(readout, QFontMetrics(readout->font()).horizontalAdvance("0000.0ft"));
    TakesItsRoom(label("lblProgress"), metrics.horizontalAdvance("Progress: 100.0%"));
    TakesItsRoom(label("lblProgress2"), metrics.horizontalAdvance("Remaining Time:0000s"));
    // The ends of the scales: bold or not, a number or a sign.
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(std::max(bold.pointSizeF(), 13.0));
    for (const char* name : {"minFocus", "maxFocus", "minAperture", "maxAperture"}) {
        // A fixed width from Near0 in that font, so the slider beside them stays put while their
        // text changes between a word and a number.
        label(name)->setFixedWidth(QFontMetrics(bold).horizontalAdvance("Near0"));
        label(name)->setAlignment(Qt::AlignCenter);
        KeepRoomWhenHidden(label(name));
    }
    auto* lenses = qobject_cast<QComboBox*>(Control("detectedLenses"));
    // This replaces the AdjustToContents policy set in BuildPanels: the combo is sized for 24
    // characters and not by its items, so a new lens list does not change its width.
    lenses->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lenses->setMinimumContentsLength(24);
    // The model shows and hides these controls; keeping their room stops the rows around them from
    // reflowing.
    for (const char* name : {"syncFocus", "storeFocus", "recallFocus", "storeAperture", "recallAperture",
                             "indeterminateProgressBar", "collimationLabel", "manualFocusWarning"})
        KeepRoomWhenHidden(Control(name));
}

void MainWindow::Register(QWidget* widget, const char* name) {
    // The same name is the widget's object name, its key for Control, and the name Refresh matches
    // against the model's control states.
    widget->setObjectName(name);
    m_widgets[name] = widget;
}

QWidget* MainWindow::Control(const char* name) const {
    const auto found = m_widgets.find(name);
    // Null for an unregistered name; Refresh relies on this to skip model states that have no
    // widget.
    return found == m_widgets.end() ? nullptr : found->second;
}

QAction* MainWindow::Action(const char* name) const {
    const auto found = m_actions.find(name);
    // Null for names that have no menu item; Refresh uses this to update only the states that also
    // have an action.
    return found == m_actions.end() ? nullptr : found->second;
}

QWidget* MainWindow::Panel(int index, const QString& caption, QWidget* body) {
    // Wraps a body in a header with a checkable disclosure arrow and a bold caption, and records
    // the body, arrow and caption at the panel's index. The index picks object names from
    // five-entry tables, so it must be 0 to 4.
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* header = new QHBoxLayout;
    auto* triangle = new QToolButton;
    static const char* const kTriangles[] = {"infoDisclosure", "functionsDisclosure", "focusDisclosure",
                                             "apertureDisclosure", "miscDisclosure"};
    static const char* const kCaptions[] = {"infoLabel", "functionsLabel", "focusLabel", "apertureLabel", "miscLabel"};
    triangle->setObjectName(kTriangles[index]);
    triangle->setArrowType(Qt::DownArrow);
    triangle->setCheckable(true);
    triangle->setChecked(true);
    triangle->setAutoRaise(true);
    triangle->setToolTip(tr("Show or hide the %1 panel").arg(caption.toLower()));
    auto* label = new QLabel(QString("<b>%1</b>").arg(caption));
    label->setObjectName(kCaptions[index]);
    header->addWidget(triangle);
    header->addWidget(label);
    if (index == 0) {
        // The status line stays in sight while its panel is closed: a caption
        // beside the panel's title that takes the room there is and no more.
        m_statusCaption = new QLabel;
        m_statusCaption->setObjectName("statusLabel");
        m_statusCaption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_statusCaption->setVisible(false);
        QFont bold = m_statusCaption->font();
        bold.setBold(true);
        m_statusCaption->setFont(bold);
        header->addWidget(m_statusCaption, 1);
    } else {
        header->addStretch();
    }
    layout->addLayout(header);
    layout->addWidget(body);
    m_panelBodies[index] = body;
    m_disclosures[index] = triangle;
    m_captions[index] = label;
    connect(triangle, &QToolButton::toggled, this, [this, index](bool open) {
        // Sets or clears this panel's bit. Example: with bits 0b10111, closing panel 1 gives
        // 0b10101. A toggle that leaves the bits unchanged emits nothing; SetPanels sets the
        // arrows itself with signals blocked.
        const int bit = 1 << index;
        const int bits = open ? (m_panelBits | bit) : (m_panelBits & ~bit);
        if (bits == m_panelBits) return;
        SetPanels(bits);
        emit panelsChanged(bits);
    });
    return panel;
}

QWidget* MainWindow::BuildPanels() {
    // Builds the panels in index order 0 to 4, registering every control under the name that the
    // model's states and KeepStill use.
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Device information.
    auto* info = new QGroupBox;
    Register(info, "infoBox");
    auto* infoGrid = new QGridLayout(info);
    Compact(infoGrid);
    auto* status = new QLabel;
    Register(status, "detectedUnit");
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setMinimumWidth(420);
    QFont statusFont = status->font();
    statusFont.setBold(true);
    status->setFont(statusFont);
    infoGrid->addWidget(Caption(tr("Status:")), 0, 0);
    infoGrid->addWidget(status, 0, 1, 1, 3);
    // The port caption is kept in a member because SetPortLabel and PortLabel change and read it.
    m_portLabel = Caption(tr("On Port"));
    m_portLabel->setObjectName("portLabel");
    infoGrid->addWidget(m_portLabel, 1, 0);
    for (const char* name : {"serialPort", "baudRate", "swVersion", "hwVersion", "serialNumber"}) {
        auto* value = new QLabel;
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Register(value, name);
    }
    infoGrid->addWidget(Control("serialPort"), 1, 1);
    infoGrid->addWidget(Caption(tr("Baud:")), 1, 2);
    infoGrid->addWidget(Control("baudRate"), 1, 3);
    infoGrid->addWidget(Caption(tr("Software:")), 2, 0);
    infoGrid->addWidget(Control("swVersion"), 2, 1);
    infoGrid->addWidget(Caption(tr("Hardware:")), 2, 2);
    infoGrid->addWidget(Control("hwVersion"), 2, 3);
    infoGrid->addWidget(Caption(tr("Serial Number:")), 3, 0);
    infoGrid->addWidget(Control("serialNumber"), 3, 1);
    auto* signalRow = new QHBoxLayout;
    auto* bluetooth = new QLabel(tr("Bluetooth"));
    Register(bluetooth, "bluetoothIcon");
    auto* signal = new QProgressBar;
    signal->setTextVisible(false);
    signal->setMaximumWidth(90);
    signal->setMaximumHeight(10);
    Register(signal, "signalLevel");
    signalRow->addWidget(bluetooth);
    signalRow->addWidget(signal);
    signalRow->addStretch();
    infoGrid->addLayout(signalRow, 3, 2, 1, 2);
    // Zero-sized placeholders that take no room. Because they are registered, a model state under
    // these names sets their enabled and visible flags.
    for (const char* name : {"signalBlank1", "signalBlank2", "signalBlank3", "signalBlank4"}) {
        auto* blank = new QWidget;
        blank->setFixedSize(0, 0);
        Register(blank, name);
        signalRow->addWidget(blank);
    }
    // The value columns 1 and 3 take the extra width, and the captions stay at their natural size.
    infoGrid->setColumnStretch(1, 1);
    infoGrid->setColumnStretch(3, 1);
    layout->addWidget(Panel(0, tr("Device Information"), info));

    // Functions.
    auto* functions = new QGroupBox;
    Register(functions, "functionsBox");
    auto* functionsGrid = new QGridLayout(functions);
    Compact(functionsGrid);
    auto* buttons = new QHBoxLayout;
    for (const char* name :
         {"findDevice", "disconnectButton", "updateFirmware", "masterMode", "writeDistanceStopsButton"}) {
        auto* button = new QPushButton;
        Register(button, name);
        buttons->addWidget(button);
    }
    // Master mode is the only checkable button in this row, so Apply sets its checked state from
    // the model's on flag.
    qobject_cast<QPushButton*>(Control("masterMode"))->setCheckable(true);
    buttons->addStretch();
    functionsGrid->addLayout(buttons, 0, 0, 1, 4);
    auto* lensLabel = Caption(tr("Lens:"));
    functionsGrid->addWidget(lensLabel, 1, 0);
    // The lens's name, or a choice between the list's candidates.
    auto* lensStatus = new QLabel;
    Register(lensStatus, "lensStatus");
    auto* choose = new QLabel;
    Register(choose, "chooseLensLabel");
    auto* lenses = new QComboBox;
    Register(lenses, "detectedLenses");
    lenses->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* lensRow = new QHBoxLayout;
    lensRow->addWidget(lensStatus, 1);
    lensRow->addWidget(choose);
    lensRow->addWidget(lenses, 1);
    functionsGrid->addLayout(lensRow, 1, 1, 1, 3);
    functionsGrid->addWidget(Caption(tr("Zoom:")), 3, 0);
    auto* zoom = new QLabel;
    Register(zoom, "currentZoom");
    functionsGrid->addWidget(zoom, 3, 1);
    auto* collimate = new QPushButton;
    Register(collimate, "collimateLens");
    functionsGrid->addWidget(collimate, 3, 3);
    auto* progress = new QProgressBar;
    progress->setTextVisible(false);
    progress->setMaximumHeight(10);
    Register(progress, "progressbar");
    auto* progressText = new QLabel;
    Register(progressText, "lblProgress");
    auto* progressText2 = new QLabel;
    Register(progressText2, "lblProgress2");
    // The upload's texts and bar share one row, which keeps its room while
    // they are hidden, so nothing below moves when an upload starts.
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressText);
    progressRow->addWidget(progress, 1);
    progressRow->addWidget(progressText2);
    for (QWidget* part : std::initializer_list<QWidget*>{progressText, progress, progressText2})
        KeepRoomWhenHidden(part);
    functionsGrid->addLayout(progressRow, 4, 0, 1, 4);
    functionsGrid->setColumnStretch(1, 1);
    layout->addWidget(Panel(1, tr("Functions"), functions));

    // Focus.
    auto* focus = new QGroupBox;
    Register(focus, "focusBox");
    auto* focusGrid = new QGridLayout(focus);
    Compact(focusGrid);
    auto* focusControl = new QCheckBox;
    Register(focusControl, "focusControl");
    focusGrid->addWidget(focusControl, 0, 0);
    auto* warning = new QLabel;
    Register(warning, "manualFocusWarning");
    // An inline style sheet gives dark red bold text whatever the palette.
    warning->setStyleSheet("color: #b00000; font-weight: bold;");
    focusGrid->addWidget(warning, 0, 1, 1, 2);
    auto* learning = new QLabel;
    Register(learning, "collimationLabel");
    focusGrid->addWidget(learning, 0, 3, 1, 2);
    auto* focusSlider = new QSlider(Qt::Horizontal);
    Register(focusSlider, "focusSlider");
    focusSlider->setTickPosition(QSlider::TicksBelow);
    focusSlider->setMinimumWidth(360);
    focusSlider->setToolTip(tr("Focus position"));
    auto* nearLabel = new QLabel;
    Register(nearLabel, "minFocus");
    auto* farLabel = new QLabel;
    Register(farLabel, "maxFocus");
    focusGrid->addWidget(nearLabel, 1, 0);
    focusGrid->addWidget(focusSlider, 1, 1, 1, 3);
    focusGrid->addWidget(farLabel, 1, 4);
    // The focus scale spans the slider's columns; Refresh gives it the distance labels, ticks and
    // preset marker.
    m_focusScale = new ScaleStrip;
    m_focusScale->setObjectName("focusScale");
    focusGrid->addWidget(m_focusScale, 2, 1, 1, 3);
    auto* infinityBar = new QWidget;
    infinityBar->setFixedSize(0, 0);
    Register(infinityBar, "infinityFocusBar");
    focusGrid->addWidget(infinityBar, 2, 4);
    auto* readoutLabel = new QLabel;
    Register(readoutLabel, "distanceReadoutLabel");
    auto* readout = new QLabel;
    Register(readout, "distanceReadout");
    QFont readoutFont = readout->font();
    // 1.3 times the default size and bold; KeepStill measures the readout's width in this font.
    readoutFont.setPointSizeF(readoutFont.pointSizeF() * 1.3);
    readoutFont.setBold(true);
    readout->setFont(readoutFont);
    focusGrid->addWidget(readoutLabel, 3, 0);
    focusGrid->addWidget(readout, 3, 1);
    focusGrid->addWidget(Caption(tr("Fine Step:")), 3, 2);
    auto* fineStep = new QLineEdit;
    Register(fineStep, "fineStepSize");
    fineStep->setMaximumWidth(60);
    fineStep->setToolTip(tr("Encoder steps per fine focus step, 1 to 200"));
    focusGrid->addWidget(fineStep, 3, 3);
    auto* focusButtons = new QHBoxLayout;
    for (const char* name : {"relearnStops", "syncFocus", "distanceStops", "storeFocus", "recallFocus"}) {
        auto* button = new QPushButton;
        Register(button, name);
        focusButtons->addWidget(button);
    }
    auto* fast = new QCheckBox;
    Register(fast, "fastDistanceStops");
    focusButtons->addWidget(fast);
    auto* busy = new QProgressBar;
    // A range of 0 to 0 shows the busy animation; Apply switches between this and 0 to 1 according
    // to the model's on flag.
    busy->setRange(0, 0);
    busy->setMaximumWidth(80);
    busy->setMaximumHeight(12);
    Register(busy, "indeterminateProgressBar");
    focusButtons->addWidget(busy);
    focusButtons->addStretch();
    focusGrid->addLayout(focusButtons, 4, 0, 1, 5);
    focusGrid->setColumnStretch(2, 1);
    layout->addWidget(Panel(2, tr("Focus"), focus));

    // Aperture.
    auto* aperture = new QGroupBox;
    Register(aperture, "apertureBox");
    auto* apertureGrid = new QGridLayout(aperture);
    Compact(apertureGrid);
    auto* apertureControl = new QCheckBox;
    Register(apertureControl, "apertureControl");
    apertureGrid->addWidget(apertureControl, 0, 0, 1, 2);
    auto* widest = new QLabel;
    Register(widest, "maxAperture");
    auto* narrowest = new QLabel;
    Register(narrowest, "minAperture");
    auto* apertureSlider = new QSlider(Qt::Horizontal);
    Register(apertureSlider, "apertureSlider");
    apertureSlider->setTickPosition(QSlider::TicksBelow);
    apertureSlider->setMinimumWidth(360);
    // A page step of 1, so a click on the groove moves the slider by a single aperture step.
    apertureSlider->setPageStep(1);
    apertureSlider->setToolTip(tr("Aperture step"));
    apertureGrid->addWidget(widest, 1, 0);
    apertureGrid->addWidget(apertureSlider, 1, 1, 1, 3);
    apertureGrid->addWidget(narrowest, 1, 4);
    m_apertureScale = new ScaleStrip;
    m_apertureScale->setObjectName("apertureScale");
    apertureGrid->addWidget(m_apertureScale, 2, 1, 1, 3);
    auto* apertureButtons = new QHBoxLayout;
    for (const char* name : {"initialize", "storeAperture", "recallAperture"}) {
        auto* button = new QPushButton;
        Register(button, name);
        apertureButtons->addWidget(button);
    }
    apertureButtons->addStretch();
    apertureGrid->addLayout(apertureButtons, 3, 0, 1, 5);
    layout->addWidget(Panel(3, tr("Aperture"), aperture));

    // Ports.
    auto* misc = new QGroupBox;
    Register(misc, "miscBox");
    auto* miscLayout = new QHBoxLayout(misc);
    Compact(miscLayout);
    // Two ports with three radio modes each. The radios of one port share that port's box as
    // parent, so each port's choice is exclusive only within its own box.
    for (int port = 0; port < 2; ++port) {
        auto* box = new QGroupBox;
        Register(box, port == 0 ? "portRA0Box" : "portRA1Box");
        auto* boxLayout = new QHBoxLayout(box);
        static const char* const kNames[2][3] = {{"rdoPortRA0Low", "rdoPortRA0High", "rdoPortRA0Input"},
                                                 {"rdoPortRA1Low", "rdoPortRA1High", "rdoPortRA1Input"}};
        // QT_TR_NOOP only marks the titles for translation; tr translates them when the radios are
        // created.
        static const char* const kTitles[3] = {QT_TR_NOOP("Low"), QT_TR_NOOP("High"), QT_TR_NOOP("Input")};
        for (int mode = 0; mode < 3; ++mode) {
            auto* radio = new QRadioButton(tr(kTitles[mode]));
            Register(radio, kNames[port][mode]);
            boxLayout->addWidget(radio);
        }
        auto* level = new QLabel;
        Register(level, port == 0 ? "port_ra0_status" : "port_ra1_status");
        level->setMinimumWidth(40);
        boxLayout->addWidget(new QLabel(tr("Reads:")));
        boxLayout->addWidget(level);
        miscLayout->addWidget(box);
    }
    layout->addWidget(Panel(4, tr("Ports"), misc));
    return stack;
}

void MainWindow::BuildMenus() {
    // Stores each action under its name in m_actions, which Refresh and ConnectUserInput use. An
    // empty key sequence leaves the action without a shortcut.
    const auto add = [this](QMenu* menu, const char* name, const QString& title, QKeySequence keys = {}) {
        auto* action = menu->addAction(title);
        action->setObjectName(name);
        if (!keys.isEmpty()) action->setShortcut(keys);
        m_actions[name] = action;
        return action;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // The menu roles let the platform move Preferences and About to its standard places.
    add(file, "mnuPreferences", tr("&Preferences..."), QKeySequence::Preferences)
        ->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    add(file, "mnuQuit", tr("&Quit"), QKeySequence::Quit);
    QMenu* device = menuBar()->addMenu(tr("&Device"));
    // Menu items named after a control follow its enabled state.
    add(device, "findDevice", tr("&Find VLX Device"), QKeySequence(tr("Ctrl+F")));
    // Enabled by the controller while a search runs.
    add(device, "mnuCancelSearch", tr("Cancel &Search"), QKeySequence(Qt::Key_Escape))->setEnabled(false);
    add(device, "mnuConnect", tr("&Connect To..."), QKeySequence(tr("Ctrl+Shift+F")));
    add(device, "disconnectButton", tr("&Disconnect"), QKeySequence(tr("Ctrl+D")));
    device->addSeparator();
    add(device, "configureDeviceMenuItem", tr("Configure Device..."));
    add(device, "uploadToDevice", tr("Upload To Device..."));
    add(device, "updateFirmware", tr("Update Firmware From File..."));
    add(device, "terminalWindow", tr("Terminal Window"));
    add(device, "sendDiagnostics", tr("Send Diagnostics..."));
    QMenu* window = menuBar()->addMenu(tr("&Window"));
    add(window, "mnuLargeStatus", tr("&Large Status Window"), QKeySequence(tr("Ctrl+L")));
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, "checkForUpdates", tr("Check For Updates..."));
    add(help, "mnuApplicationUserManual", tr("VLX Device Interface User Manual"));
    add(help, "mnuLibraryUserManual", tr("Lens Library User Manual"));
    help->addSeparator();
    add(help, "mnuSubmitBugReport", tr("Submit Bug Report..."));
    add(help, "mnuSubmitFeatureRequest", tr("Submit Feature Request..."));
    add(help, "mnuSubmitLensReport", tr("Submit Lens Report..."));
    add(help, "mnuSubmitTovaroBugReport", tr("Submit Tovaro Bug Report..."));
    help->addSeparator();
    add(help, "mnuVorlixWebsite", tr("Vorlix Engineering Web Site"));
    add(help, "mnuAbout", tr("&About VLX Device Interface"))->setMenuRole(QAction::AboutRole);
}

void MainWindow::ConnectUserInput() {
    // For buttons and check boxes, a click stores the checked state into the model's state of the
    // same name, if there is one, and then reports the name.
    const auto buttonNames = {
        "findDevice",      "disconnectButton", "updateFirmware", "masterMode",     "writeDistanceStopsButton",
        "collimateLens",   "relearnStops",     "syncFocus",      "distanceStops",  "storeFocus",
        "recallFocus",     "initialize",       "storeAperture",  "recallAperture", "focusControl",
        "apertureControl", "fastDistanceStops"};
    for (const char* name : buttonNames) {
        auto* button = qobject_cast<QAbstractButton*>(Control(name));
        connect(button, &QAbstractButton::clicked, this, [this, name, button] {
            // No input is reported back while Refresh is applying the model.
            if (m_refreshing) return;
            if (ControlState* state = m_model.Find(name)) state->on = button->isChecked();
            emit controlActivated(name);
        });
    }
    for (const char* name :
         {"rdoPortRA0Low", "rdoPortRA0High", "rdoPortRA0Input", "rdoPortRA1Low", "rdoPortRA1High", "rdoPortRA1Input"}) {
        auto* radio = qobject_cast<QRadioButton*>(Control(name));
        // Radio buttons only report their name and write nothing into the model.
        connect(radio, &QRadioButton::clicked, this, [this, name] {
            if (!m_refreshing) emit controlActivated(name);
        });
    }
    for (const char* name : {"focusSlider", "apertureSlider"}) {
        auto* slider = qobject_cast<QSlider*>(Control(name));
        // valueChanged also fires for the setRange and setValue calls in Apply, hence the
        // m_refreshing guard; a move by the user stores the value and reports it.
        connect(slider, &QSlider::valueChanged, this, [this, name](int value) {
            if (m_refreshing) return;
            m_model.Find(name)->value = value;
            emit controlActivated(name);
        });
    }
    auto* lenses = qobject_cast<QComboBox*>(Control("detectedLenses"));
    // activated fires only for the user's choice, not for setCurrentIndex, so no refresh guard is
    // needed here.
    connect(lenses, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        m_model.detectedLenses.selected = index;
        emit controlActivated("detectedLenses");
    });
    auto* fineStep = qobject_cast<QLineEdit*>(Control("fineStepSize"));
    // Whole numbers 1 to 200 only.
    fineStep->setValidator(new FineStepValidator(fineStep));
    // On Return or loss of focus, the model gets the field's text as it stands at that moment.
    connect(fineStep, &QLineEdit::editingFinished, this, [this, fineStep] {
        m_model.fineStepSize.text = fineStep->text().toStdString();
        emit controlActivated("fineStepSize");
    });
    for (const auto& [name, action] : m_actions) {
        // The Find menu item always searches; the button's title decides
        // what a click on it does.
        const std::string emitted = name == "findDevice" ? "mnuFindDevice" : name;
        connect(action, &QAction::triggered, this,
                [this, emitted] { emit controlActivated(QString::fromStdString(emitted)); });
    }
    // From here on, any model change schedules one deferred Refresh, so several changes in one
    // event-loop turn are applied together.
    m_model.changed = [this] { ScheduleRefresh(); };
}

void MainWindow::ScheduleRefresh() {
    // Refresh clears this flag, so at most one zero-timeout Refresh is pending at a time.
    if (m_refreshScheduled) return;
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

void MainWindow::Apply(const char* name, const ControlState& state, QWidget* widget) {
    // Sets the enabled, visible and tool tip flags common to all widgets, then the parts for the
    // widget's class, one branch per class.
    widget->setEnabled(state.enabled);
    // Containers of the panels are shown and hidden by the panel animation.
    widget->setVisible(state.visible);
    // An empty model tool tip leaves the widget's tool tip alone, so the tool tip for cut text set
    // below survives.
    if (!state.toolTip.empty()) widget->setToolTip(QString::fromStdString(state.toolTip));
    const QString text = QString::fromStdString(state.text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text() != text) {
            label->setText(text);
            // A text cut to its room is shown whole in the tool tip.
            if (state.toolTip.empty() && label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                label->setToolTip(label->sizeHint().width() > label->width() ? text : QString());
        }
        // Only the two ends of the aperture scale take their font from the model.
        if (std::string_view(name) == "minAperture" || std::string_view(name) == "maxAperture")
            label->setFont(FontFor(font(), state.font));
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
        // The range is set before the value, so a value outside the old range is not clamped away.
        slider->setRange(static_cast<int>(state.minimum), static_cast<int>(state.maximum));
        slider->setValue(static_cast<int>(state.value));
        const int span = static_cast<int>(state.maximum - state.minimum);
        // Example: a range of 0 to 1000 with 11 tick marks gives an interval of 1000/10 = 100. A
        // span of 3 with 11 marks gives 1. With one mark or none, the interval is the whole span.
        slider->setTickInterval(state.tickMarks > 1 ? std::max(1, span / (state.tickMarks - 1)) : span);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (const std::string& item : state.items) items << QString::fromStdString(item);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        // The items are rebuilt only when their texts differ, because clearing the combo also
        // resets its current index.
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
        }
        // A selected index of -1 shows no current item.
        combo->setCurrentIndex(state.selected);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // A field that has focus is not overwritten, so a refresh never replaces what the user is
        // typing.
        if (!line->hasFocus() && line->text() != text) line->setText(text);
    } else if (auto* progress = qobject_cast<QProgressBar*>(widget)) {
        if (std::string_view(name) == "indeterminateProgressBar") {
            // A range of 0 to 0 is the busy animation; 0 to 1 with no value shows an idle bar.
            progress->setRange(0, state.on ? 0 : 1);
        } else {
            // The maximum is at least 1, so a model maximum of 0 does not turn the bar into the
            // busy animation.
            progress->setRange(static_cast<int>(state.minimum), std::max(static_cast<int>(state.maximum), 1));
            progress->setValue(static_cast<int>(state.value));
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // Radio titles are fixed in BuildPanels; other buttons keep their current title when the
        // model's text is empty.
        if (!text.isEmpty() && !qobject_cast<QRadioButton*>(button)) button->setText(text);
        // Only checkable buttons and radios take the model's on flag.
        if (button->isCheckable() || qobject_cast<QRadioButton*>(button)) button->setChecked(state.on);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(text);
    }
}

void MainWindow::Refresh() {
    // The flag is cleared first, so a model change made during this pass schedules another one.
    m_refreshScheduled = false;
    m_refreshing = true;
    setWindowTitle(QString::fromStdString(m_model.title));
    ShowWorking(m_model.working);
    for (auto& [name, state] : m_model.Controls()) {
        if (QWidget* widget = Control(name)) Apply(name, *state, widget);
        if (QAction* action = Action(name)) {
            // A menu item is enabled only if the model enables it and its name is not in
            // m_unavailable.
            action->setEnabled(state->enabled && !m_unavailable.count(name));
            action->setVisible(state->visible);
        }
    }
    // The panels' boxes are shown by the panel layout, not by the model.
    for (int i = 0; i < kPanelCount; ++i) m_panelBodies[i]->setVisible((m_panelBits >> i) & 1);
    const QString status = QString::fromStdString(m_model.detectedUnit.text);
    // The caption beside the first panel's title mirrors the detectedUnit text; SetPanels shows it
    // only while that panel is closed.
    if (m_statusCaption->text() != status) {
        m_statusCaption->setText(status);
        m_statusCaption->setToolTip(status);
    }

    // The focus scale gets the distance labels, then the ticks, then the preset marker, if there
    // is one, in red with its tool tip.
    std::vector<ScaleStrip::Item> focusItems;
    for (const ScaleText& label : m_model.distanceLabels) focusItems.push_back({label, {}, {}});
    for (const ScaleText& tick : m_model.distanceTicks) focusItems.push_back({tick, {}, {}});
    if (m_model.focusPresetMarker)
        focusItems.push_back({m_model.focusPresetMarker->label, QColor(Qt::red),
                              QString::fromStdString(m_model.focusPresetMarker->toolTip)});
    m_focusScale->SetItems(std::move(focusItems), m_model.infinityBarFrame);
    std::vector<ScaleStrip::Item> apertureItems;
    for (const ApertureLabel& label : m_model.apertureLabels)
        apertureItems.push_back(
            {ScaleText{label.text, label.font, label.x, label.y, label.width, label.height}, {}, {}});
    if (m_model.aperturePresetMarker)
        apertureItems.push_back({m_model.aperturePresetMarker->label, QColor(Qt::red),
                                 QString::fromStdString(m_model.aperturePresetMarker->toolTip)});
    m_apertureScale->SetItems(std::move(apertureItems));
    m_refreshing = false;
}

void MainWindow::SetPortLabel(const QString& text) { m_portLabel->setText(text); }
QString MainWindow::PortLabel() const { return m_portLabel->text(); }

void MainWindow::UpdateSliderWidths() {
    // The model keeps the sliders' pixel widths; this runs after every resize, show and layout
    // request.
    m_model.focusSlider.width = Control("focusSlider")->width();
    m_model.apertureSlider.width = Control("apertureSlider")->width();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    UpdateSliderWidths();
}

bool MainWindow::event(QEvent* event) {
    // The first size is chosen when the window first shows, with its fonts
    // and style in place: the one asked for, else the panels' own, bounded by
    // the screen.
    if (event->type() == QEvent::Show && !m_sized) {
        m_sized = true;
        resize(FittedSize(m_wantedSize));
        // The natural height at the first show is the baseline FollowContent compares against.
        m_shownNatural = NaturalSize().height();
        // The filter is installed only now, so layout requests before the first show never resize
        // the window.
        m_content->installEventFilter(this);
    }
    // Also after layout requests, which can change the sliders' widths without the window being
    // resized.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) UpdateSliderWidths();
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Queues at most one FollowContent behind the content's layout requests, however many arrive
    // in one event-loop turn.
    if (watched == m_content && event->type() == QEvent::LayoutRequest && !m_followScheduled) {
        m_followScheduled = true;
        QTimer::singleShot(0, this, [this] { FollowContent(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::FollowContent() {
    m_followScheduled = false;
    // A panel that opens or closes sizes the window itself.
    if (m_animation || !isVisible()) return;
    const int menu = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    const int natural = m_content->sizeHint().expandedTo(m_content->minimumSizeHint()).height() + menu;
    // If the natural height has not changed, there is nothing to follow.
    if (natural == m_shownNatural) return;
    // The window follows only if it was within 2 pixels of the previous natural height, bounded by
    // the screen. Example: previous natural 900, available 800 and height 799 counts as hugging,
    // since 799 ≥ 798.
    const bool hugging = height() >= std::min(m_shownNatural, AvailableSize().height()) - 2;
    // The new height is recorded even when the window is not hugging, so the next change is
    // compared against it.
    m_shownNatural = natural;
    if (hugging) FollowPanels(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the base handler processes the close event.
    emit closing();
    QMainWindow::closeEvent(event);
}

void MainWindow::FinishPanelAnimation() {
    if (!m_animation) return;
    // Moves the running group to its end, which gives each step its final maximum height, and then
    // stops it.
    m_animation->setCurrentTime(m_animation->totalDuration());
    m_animation->stop();
}

void MainWindow::SetPanels(int bits, bool animate) {
    // Bits outside kAllPanels are dropped.
    bits &= kAllPanels;
    // A running animation is finished first, so every body starts from its settled state and
    // m_panelBits matches what is on screen.
    FinishPanelAnimation();
    const int old = m_panelBits;
    m_panelBits = bits;
    // Hugging is judged once, before any body changes, and every step's resize uses that result.
    // Being within 2 pixels of the natural height, bounded by the screen, counts as hugging.
    const bool hugging = height() >= std::min(NaturalSize().height(), AvailableSize().height()) - 2;
    auto* group = new QParallelAnimationGroup(this);
    for (int i = 0; i < kPanelCount; ++i) {
        const bool open = (bits >> i) & 1;
        const bool wasOpen = (old >> i) & 1;
        {
            // Signals are blocked so that setting the arrow does not call the toggled handler in
            // Panel.
            QSignalBlocker block(m_disclosures[i]);
            m_disclosures[i]->setChecked(open);
            m_disclosures[i]->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        }
        if (open == wasOpen) continue;
        QWidget* body = m_panelBodies[i];
        // The full height is measured before the body is opened or limited, so an opening body
        // grows to its preferred size.
        const int full = body->sizeHint().height();
        if (open) {
            // An opening body becomes visible at a maximum height of 0, so it grows from nothing
            // instead of appearing at full size.
            body->setMaximumHeight(0);
            body->setVisible(true);
        }
        auto* step = new QPropertyAnimation(body, "maximumHeight");
        step->setDuration(animate ? 250 : 0);
        step->setEasingCurve(QEasingCurve::InOutQuad);
        // A closing body shrinks from its current height.
        step->setStartValue(open ? 0 : body->height());
        step->setEndValue(open ? full : 0);
        // The window is resized with every animation step.
        connect(step, &QPropertyAnimation::valueChanged, this, [this, hugging] { FollowPanels(hugging); });
        connect(step, &QPropertyAnimation::finished, body, [this, body, open, hugging] {
            // At the end the height limit is lifted and a closed body is hidden, so its layout
            // takes no room.
            body->setMaximumHeight(QWIDGETSIZE_MAX);
            body->setVisible(open);
            FollowPanels(hugging);
        });
        group->addAnimation(step);
    }
    // The logo shows only when every panel is closed; the status caption shows whenever the first
    // panel is closed.
    m_logo->setVisible(bits == 0);
    m_statusCaption->setVisible(!(bits & 1));
    FollowPanels(hugging);
    m_animation = group;
    connect(group, &QParallelAnimationGroup::finished, this, [this, group] {
        // A later SetPanels may have replaced m_animation, so only the current group clears it.
        // The natural height recorded here is FollowContent's new baseline.
        if (m_animation == group) m_animation = nullptr;
        group->deleteLater();
        m_shownNatural = NaturalSize().height();
    });
    group->start();
    // Without animation the steps last zero milliseconds and are finished at once, so the bodies
    // and the window reach their final state before the call returns.
    if (!animate) FinishPanelAnimation();
}

}  // namespace vlx::app
