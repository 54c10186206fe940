/*
 * Two top-level Qt windows over a ReportComposer: the report form, and a read-only review window
 * that the form creates when first needed. Widget signals are passed to the composer's methods.
 * The composer calls changed, and Refresh then pulls its whole model into the widgets. The
 * composer can also call closeWindow, which the form carries out on the next turn of the event
 * loop. m_refreshing keeps Refresh's own writes to the comment from being sent back as edits, and
 * closeEvent refuses to close while lens data is being collected or a mail is being sent.
 */
#include "reports/ui/ReportComposerWindow.h"

#include "reports/ReportComposer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vlx {

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

void CentreOnScreen(QWidget* window, QWidget* reference) {
    // Without a reference widget the primary screen is used. With no screen at all, the window
    // stays where it is.
    const QScreen* screen = reference ? reference->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    // frameGeometry includes the window frame. On a 1920x1080 area at 0,0, a 560x460 window moves
    // to (680, 310).
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

}  // namespace

// ---- Review ------------------------------------------------------------------------

ReportReviewWindow::ReportReviewWindow(ReportComposer& composer, QWidget* parent)
    : QWidget(parent, Qt::Window), m_composer(composer) {
    setObjectName("reportView");
    setWindowTitle(tr("Review Report"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("This is the text that will be sent to Vorlix Engineering:")));
    m_text = new QPlainTextEdit;
    m_text->setObjectName("reportText");
    m_text->setReadOnly(true);
    // No wrapping and a fixed-width font keep the body's padded "label: value" columns lined up.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFont("Monospace"));
    layout->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Close"));
    close->setObjectName("close");
    auto* send = new QPushButton(tr("Send"));
    send->setObjectName("send");
    send->setDefault(true);
    buttons->addWidget(close);
    buttons->addWidget(send);
    layout->addLayout(buttons);
    resize(640, 520);
    connect(close, &QPushButton::clicked, this, [this] { m_composer.ReviewCloseButton(); });
    connect(send, &QPushButton::clicked, this, [this] { m_composer.ReviewSendButton(); });
}

void ReportReviewWindow::SetText(const std::string& body) {
    m_text->setPlainText(FromStd(body));
    // The window is centred only on the first text, so later refreshes do not move a window the
    // user has placed.
    if (!m_placed) {
        m_placed = true;
        CentreOnScreen(this, parentWidget());
    }
}

void ReportReviewWindow::closeEvent(QCloseEvent* event) {
    // The close box is the Close button.
    m_composer.ReviewCloseButton();
    event->accept();
}

// ---- Composer ----------------------------------------------------------------------

ReportComposerWindow::ReportComposerWindow(ReportComposer& composer, QWidget* parent)
    : QWidget(parent, Qt::Window), m_composer(composer) {
    setObjectName("reportSubmitter");
    setWindowTitle(tr("Submit a Report"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_type = new QComboBox;
    m_type->setObjectName("reportReasons");
    form->addRow(tr("Report &type:"), m_type);
    m_lensName = new QComboBox;
    m_lensName->setObjectName("lensName");
    m_lensName->setEditable(true);
    // Typed names are not added to the list; they reach the composer through LensNameTyped.
    m_lensName->setInsertPolicy(QComboBox::NoInsert);
    m_lensName->setMinimumContentsLength(28);
    form->addRow(tr("&Lens:"), m_lensName);
    m_lensIssue = new QComboBox;
    m_lensIssue->setObjectName("lensIssue");
    m_lensIssue->setEditable(true);
    m_lensIssue->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(tr("Lens &problem:"), m_lensIssue);
    m_sendLensInfo = new QCheckBox(tr("Send &lens information (gathered from the controller)"));
    m_sendLensInfo->setObjectName("sendLensInfo");
    form->addRow(QString(), m_sendLensInfo);
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("&Comments:")));
    m_comment = new QPlainTextEdit;
    m_comment->setObjectName("commentText");
    // Item 1 of the layout is the "Comments" label added just above (item 0 is the form), so
    // adding anything before it breaks this cast. The buddy makes the &C shortcut focus the
    // comment box.
    static_cast<QLabel*>(layout->itemAt(1)->widget())->setBuddy(m_comment);
    layout->addWidget(m_comment, 1);

    auto* busy = new QHBoxLayout;
    m_busy = new QProgressBar;
    m_busy->setObjectName("busy");
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(120);
    m_busyLabel = new QLabel(tr("Collecting the lens data from the controller..."));
    busy->addWidget(m_busy);
    busy->addWidget(m_busyLabel, 1);
    layout->addLayout(busy);

    auto* buttons = new QHBoxLayout;
    m_reviewButton = new QPushButton(tr("&Review..."));
    m_reviewButton->setObjectName("review");
    buttons->addWidget(m_reviewButton);
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"));
    m_cancel->setObjectName("cancel");
    m_ok = new QPushButton(tr("OK"));
    m_ok->setObjectName("ok");
    m_ok->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    resize(560, 460);

    m_composer.changed = [this] { Refresh(); };
    m_composer.closeWindow = [this] {
        // After the click that asked for it has been handled.
        QTimer::singleShot(0, this, [this] { close(); });
    };
    // activated fires only on a user's choice, not on Refresh's setCurrentIndex, so refreshing
    // does not loop back into the composer.
    connect(m_type, &QComboBox::activated, this, [this](int index) { m_composer.ReportReason(index); });
    connect(m_lensName, &QComboBox::activated, this, [this](int index) { m_composer.LensNameSelected(index); });
    // textEdited fires only for typing, not for setEditText in Refresh.
    connect(m_lensName->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_composer.LensNameTyped(text.toStdString()); });
    connect(m_lensIssue, &QComboBox::activated, this, [this](int index) { m_composer.LensIssueSelected(index); });
    connect(m_lensIssue->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_composer.LensIssueTyped(text.toStdString()); });
    connect(m_sendLensInfo, &QCheckBox::clicked, this, [this](bool on) { m_composer.SendLensInfo(on); });
    connect(m_comment, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires for Refresh's setPlainText, and m_refreshing filters those out.
        if (!m_refreshing) m_composer.CommentChanged(m_comment->toPlainText().toStdString());
    });
    connect(m_ok, &QPushButton::clicked, this, [this] { m_composer.OKButton(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_composer.CancelButton(); });
    connect(m_reviewButton, &QPushButton::clicked, this, [this] { m_composer.ReviewButton(); });
    Refresh();
}

ReportComposerWindow::~ReportComposerWindow() {
    // Clears both callbacks, since they capture this and would otherwise reach a deleted window.
    m_composer.changed = nullptr;
    m_composer.closeWindow = nullptr;
}

void ReportComposerWindow::Present() {
    CentreOnScreen(this, parentWidget());
    show();
    raise();
    activateWindow();
    // Selecting all lets the first keystroke replace the placeholder comment.
    m_comment->setFocus();
    m_comment->selectAll();
}

void ReportComposerWindow::Refresh() {
    m_refreshing = true;
    const ReportComposerModel& m = m_composer.Model();
    const auto fill = [](QComboBox* box, const std::vector<std::string>& items) {
        // A list whose item count already matches is left as it is; only a change in count
        // rebuilds it.
        if (box->count() == static_cast<int>(items.size())) return;
        box->clear();
        for (const std::string& item : items) box->addItem(FromStd(item));
    };
    fill(m_type, m.typeTitles);
    m_type->setCurrentIndex(m.reportType);
    fill(m_lensName, m.lensNames);
    // A negative index means typed text, so only the edit text below is set.
    if (m.lensNameIndex >= 0) m_lensName->setCurrentIndex(m.lensNameIndex);
    // Setting the text only when it differs keeps the caret of a user who is typing where it is.
    if (m_lensName->currentText() != FromStd(m.lensNameText)) m_lensName->setEditText(FromStd(m.lensNameText));
    fill(m_lensIssue, m.lensProblems);
    if (m.lensProblemIndex >= 0) m_lensIssue->setCurrentIndex(m.lensProblemIndex);
    if (m_lensIssue->currentText() != FromStd(m.lensProblemText)) m_lensIssue->setEditText(FromStd(m.lensProblemText));
    if (m_comment->toPlainText() != FromStd(m.comment)) m_comment->setPlainText(FromStd(m.comment));
    m_sendLensInfo->setChecked(m.sendLensInfo);
    const bool waiting = m.working || m.sending;
    m_sendLensInfo->setEnabled(m.sendLensInfoEnabled && !waiting);
    m_reviewButton->setVisible(m.reviewVisible);
    m_ok->setToolTip(FromStd(m.okToolTip));
    // Every input and button is disabled while lens data is collected or a mail is sent.
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_type, m_lensName, m_lensIssue, m_comment, m_ok, m_cancel, m_reviewButton})
        control->setEnabled(!waiting);
    m_busyLabel->setText(m.sending ? tr("Sending the report to the mail server...")
                                   : tr("Collecting the lens data from the controller..."));
    m_busy->setVisible(waiting);
    m_busyLabel->setVisible(waiting);
    if (m.reviewOpen) {
        // Created once and parented to this window, so it is deleted along with it.
        if (!m_review) m_review = new ReportReviewWindow(m_composer, this);
        m_review->SetText(m.reviewText);
        if (!m_review->isVisible()) {
            m_review->show();
            m_review->raise();
            m_review->activateWindow();
        }
    } else if (m_review && m_review->isVisible()) {
        m_review->hide();
    }
    m_refreshing = false;
}

void ReportComposerWindow::closeEvent(QCloseEvent* event) {
    // The lens data being gathered, and the mail server's answer, come
    // back to this window: it stays.
    if (m_composer.Model().working || m_composer.Model().sending) {
        event->ignore();
        return;
    }
    event->accept();
    // m_closing makes WindowClosed run only once, even if a close is asked for again.
    if (m_closing) return;
    m_closing = true;
    if (m_review) m_review->hide();
    m_composer.WindowClosed();
}

}  // namespace vlx
