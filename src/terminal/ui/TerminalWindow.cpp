/*
 * Shows a TerminalModel in a QPlainTextEdit and routes the window's keys, pastes and lifecycle
 * events to the model and the TerminalController. The view never edits its document itself: every
 * key, input-method commit and paste goes to the model first, and Refresh then brings the document
 * in line with Buffer() by cutting what the model dropped from the start and rewriting only the
 * tail that differs. Changes from received lines are batched to one refresh per event-loop turn,
 * and the controller is told when the window loads, is activated and closes.
 */
#include "terminal/ui/TerminalWindow.h"

#include "comms/ui/DialogHelpers.h"
#include "terminal/TerminalController.h"
#include "terminal/TerminalModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vlx {

namespace {

// Positions in the document count UTF-16 units.
int Utf16Length(const std::u32string& text, std::size_t from, std::size_t to) {
    // Characters above U+FFFF take two UTF-16 units (a surrogate pair): "a" then U+1F600 gives 1 +
    // 2 = 3. Counting stops at the text's end even if to lies past it.
    int length = 0;
    for (std::size_t i = from; i < to && i < text.size(); ++i) length += text[i] > 0xFFFF ? 2 : 1;
    return length;
}

// What the view shows for the model's characters: CR ends a line; other
// control characters (but tab) show as a replacement mark.
QString Displayed(std::u32string_view text) {
    // Each character stays one character, so positions in m_shown map one-to-one onto document
    // positions once converted to UTF-16; CR and LF become the newline that starts a block.
    std::u32string shown(text);
    for (char32_t& c : shown) {
        if (c == U'\r' || c == U'\n')
            c = U'\n';
        else if ((c < 0x20 && c != U'\t') || c == 0x7F)
            c = U'\uFFFD';
    }
    return QString::fromStdU32String(shown);
}

}  // namespace

TerminalTextView::TerminalTextView(TerminalModel& model, QWidget* parent) : QPlainTextEdit(parent), m_model(model) {
    setObjectName("txtTerminalText");
    // Undo and drops are off because the document changes only through Refresh; tab does not move
    // focus, so it reaches the model as typed text.
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTabChangesFocus(false);
}

// m_shown mirrors the model characters the document holds and m_droppedShown the model's dropped
// count at the last refresh; both must move with every document edit here, or later positions go
// wrong.
void TerminalTextView::Refresh(bool keepSelection) {
    const std::u32string& text = m_model.Buffer();
    QTextCursor edit(document());
    // Characters the model dropped from its start since the last refresh.
    const std::uint64_t dropped = m_model.CharactersDropped() - m_droppedShown;
    if (dropped > 0) {
        // Capped at what is shown: after a Clear the dropped count covers the whole old buffer,
        // which may hold characters never drawn.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(dropped, m_shown.size()));
        edit.setPosition(0);
        edit.setPosition(Utf16Length(m_shown, 0, count), QTextCursor::KeepAnchor);
        edit.removeSelectedText();
        m_shown.erase(0, count);
    }
    m_droppedShown = m_model.CharactersDropped();
    // Then only what differs at the end is replaced.
    const auto mismatch = std::mismatch(m_shown.begin(), m_shown.end(), text.begin(), text.end());
    // Shown ">ab" and model ">abc" give same = 3, so only "c" is inserted; a changed or shortened
    // tail is replaced from its first differing character to the end.
    const auto same = static_cast<std::size_t>(mismatch.first - m_shown.begin());
    if (same < m_shown.size() || same < text.size()) {
        edit.setPosition(Utf16Length(m_shown, 0, same));
        edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        edit.insertText(Displayed(std::u32string_view(text).substr(same)));
        m_shown = text;
    }
    // While lines arrive a user's selection is left alone; otherwise the caret goes to the model's
    // cursor, converted to UTF-16 units.
    if (!(keepSelection && textCursor().hasSelection())) {
        QTextCursor caret = textCursor();
        caret.setPosition(Utf16Length(text, 0, m_model.CaretPosition()));
        setTextCursor(caret);
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalTextView::keyPressEvent(QKeyEvent* event) {
    if (IsModifierKey(event->key())) {
        event->ignore();
        return;
    }
    // Terminal programs' Ctrl+Shift+C and Ctrl+Shift+V work here as well.
    const bool shifted = event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    // Copy and select-all act on the view's own selection and never reach the model, so they work
    // even while typing is not taken.
    if (event->matches(QKeySequence::Copy) || (shifted && event->key() == Qt::Key_C)) {
        if (textCursor().hasSelection()) copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Paste) || (shifted && event->key() == Qt::Key_V)) {
        // The clipboard's text goes in as UTF-8; Refresh runs only when the model took the paste.
        if (m_model.Paste(QGuiApplication::clipboard()->text().toStdString())) Refresh(false);
        return;
    }
    // Paging scrolls the scroll-back; it does not touch the command line.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                                          : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    // Return and Enter both send and Backspace deletes before the cursor; any other key carries
    // its text and whether Ctrl, Alt or Meta was held, which the model treats as a shortcut.
    TerminalKeyEvent key;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key.key = TerminalKey::Return; break;
    case Qt::Key_Backspace: key.key = TerminalKey::Delete; break;
    case Qt::Key_Left: key.key = TerminalKey::Left; break;
    case Qt::Key_Right: key.key = TerminalKey::Right; break;
    case Qt::Key_Up: key.key = TerminalKey::Up; break;
    case Qt::Key_Down: key.key = TerminalKey::Down; break;
    default:
        key.text = event->text().toStdString();
        key.shortcutModifier = (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
        break;
    }
    // A key the model took is drawn at once, so the caret follows the cursor without waiting for
    // the batched refresh.
    if (m_model.HandleKey(key)) {
        Refresh(false);
        return;
    }
    // Not the terminal's: window and application shortcuts get it.
    event->ignore();
}

void TerminalTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text (dead keys, input methods) is typed like a key's.
    if (!event->commitString().isEmpty() &&
        m_model.HandleKey({TerminalKey::Text, event->commitString().toStdString(), false}))
        Refresh(false);
    // The base handler is never called, so composed text enters the document only through the
    // model.
    event->accept();
}

// Only text can be pasted, and insertFromMimeData hands it to the model rather than the document.
bool TerminalTextView::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void TerminalTextView::insertFromMimeData(const QMimeData* source) {
    // Every paste (the menu, middle-click with the selection) goes to the
    // command line at the cursor.
    if (source->hasText() && m_model.Paste(source->text().toStdString())) Refresh(false);
}

void TerminalTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copy"), this, &QPlainTextEdit::copy);
    copyAction->setEnabled(textCursor().hasSelection());
    QAction* pasteAction = menu.addAction(tr("Paste"), this, [this] {
        if (m_model.Paste(QGuiApplication::clipboard()->text().toStdString())) Refresh(false);
    });
    // Paste is offered only when the clipboard holds text and the model takes typing, matching
    // when the model's Paste would succeed.
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text().isEmpty() && m_model.TakesTyping());
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &QPlainTextEdit::selectAll);
    menu.exec(event->globalPos());
}

TerminalWindow::TerminalWindow(QWidget* mainWindow, TerminalController& controller)
    : QWidget(mainWindow, Qt::Window), m_controller(controller), m_mainWindow(mainWindow) {
    // Qt::Window makes this a top-level window owned by the main window.
    setObjectName("TerminalWindow");
    setWindowTitle(tr("Terminal"));
    auto* layout = new QVBoxLayout(this);
    m_view = new TerminalTextView(controller.Model(), this);
    layout->addWidget(m_view, 1);
    auto* bottom = new QHBoxLayout;
    m_share = new QCheckBox(tr("Share With Main Window"), this);
    m_share->setObjectName("chkShareWithMainWindow");
    m_share->setToolTip(tr("The controller's reports also update the main window"));
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName("btnClose");
    // Neither button takes focus and Close is no auto-default, so Return and other keys stay with
    // the text view.
    m_close->setAutoDefault(false);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_share->setFocusPolicy(Qt::NoFocus);
    bottom->addWidget(m_share);
    bottom->addStretch(1);
    bottom->addWidget(m_close);
    layout->addLayout(bottom);
    // About 80 columns by 24 lines of the view's font.
    const QFontMetrics metrics(m_view->font());
    resize(metrics.horizontalAdvance(QString(80, QChar('M'))) + 60, metrics.lineSpacing() * 24 + 80);

    connect(m_share, &QCheckBox::toggled, this, [this](bool on) { m_controller.SetShareWithMainWindow(on); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    // Ctrl+W, as other windows close.
    auto* closeKey = new QShortcut(QKeySequence::Close, this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    // The hook is set before WindowLoaded, whose Clear then reaches this window; the direct
    // Refresh draws the fresh prompt without waiting.
    controller.Model().changed = [this] { ModelChanged(); };
    controller.WindowLoaded(m_share->isChecked());
    m_view->Refresh(false);
}

// Cleared so the model no longer calls into a destroyed window.
TerminalWindow::~TerminalWindow() { m_controller.Model().changed = nullptr; }

void TerminalWindow::ModelChanged() {
    // Lines may come faster than the screen needs them: one refresh per turn
    // of the event loop. Keys refresh at once themselves.
    if (m_refreshPending) return;
    m_refreshPending = true;
    // With this as context the queued refresh is dropped if the window goes first; Refresh(true)
    // keeps a user's selection.
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        m_view->Refresh(true);
    });
}

void TerminalWindow::Present() {
    PresentWindowOver(this, m_mainWindow, &m_placed);
    m_view->setFocus();
    // Also told here: a window manager may not report the activation.
    m_controller.WindowActivated();
    m_view->Refresh(false);
}

void TerminalWindow::changeEvent(QEvent* event) {
    // Each activation hands the controller's lines to the model again and lets it take typing
    // unless the link was lost.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) m_controller.WindowActivated();
    QWidget::changeEvent(event);
}

void TerminalWindow::closeEvent(QCloseEvent* event) {
    // The controller is told before the base handler, which accepts the close.
    m_controller.WindowClosing();
    QWidget::closeEvent(event);
}

}  // namespace vlx
