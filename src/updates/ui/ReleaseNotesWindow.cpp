/*
 * Builds a non-modal dialog that shows the loader's release notes in a read-only text browser
 * above a default OK button. The loader's changed callback re-renders the view through
 * ShowContent, so content that arrives later replaces what is shown. The destructor clears that
 * callback so the loader never calls into a destroyed window. Present places the window once,
 * brings it to the front and asks the loader to start reading. done tells the loader the window is
 * closing before the dialog itself closes.
 */
#include "updates/ui/ReleaseNotesWindow.h"

#include "util/UIServices.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QFontMetrics>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

namespace vlx::updates {

ReleaseNotesWindow::ReleaseNotesWindow(QWidget* parent, std::string rootURL)
    : QDialog(parent), m_loader(std::move(rootURL)) {
    setObjectName("ReleaseNotes");
    setWindowTitle(tr("Release Notes"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_view = new QTextBrowser(this);
    // A tab after a bullet is a short step, as a word processor shows it.
    m_view->setTabStopDistance(m_view->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    m_view->setObjectName("releaseNotesText");
    m_view->setReadOnly(true);
    m_view->setAcceptRichText(true);
    // Links go to the system's browser, never into this view.
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    layout->addWidget(m_view, 1);
    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName("ok");
    m_ok->setDefault(true);  // Return
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    resize(640, 560);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_view, &QTextBrowser::anchorClicked, this,
            [](const QUrl& url) { Services().OpenURL(url.toString().toStdString()); });
    // Return is the OK button's key, wherever the focus is (the text view
    // would otherwise take it).
    m_view->installEventFilter(this);
    // Set before the first ShowContent, so any change the loader reports after construction
    // reaches the view.
    m_loader.changed = [this] { ShowContent(); };
    ShowContent();
}

// Sees only the text view's events, because the filter is installed on it in the constructor.
bool ReleaseNotesWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Every modifier but the keypad flag is masked in, so Shift+Return or Ctrl+Return still
        // reach the view, while Enter on the keypad counts like Return.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            m_ok->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

ReleaseNotesWindow::~ReleaseNotesWindow() { m_loader.changed = nullptr; }

void ReleaseNotesWindow::Present() {
    // m_placed limits the centring to the first Present, so a window the user has moved stays
    // where it was.
    if (!m_placed) {
        QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
    m_ok->setFocus();
    m_loader.LaunchReaderThread();
}

void ReleaseNotesWindow::done(int result) {
    m_loader.WindowClosing();
    QDialog::done(result);
}

void ReleaseNotesWindow::ShowContent() {
    const ReleaseNotesContent& content = m_loader.Content();
    const QString text = QString::fromStdString(content.text);
    // Rich content is parsed as HTML; plain text is set as it is, and then every block gets the
    // alignment that content.centered chooses.
    if (content.rich) {
        m_view->setHtml(text);
    } else {
        m_view->setPlainText(text);
        QTextCursor all(m_view->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setAlignment(content.centered ? Qt::AlignHCenter : Qt::AlignLeft);
        all.mergeBlockFormat(format);
    }
    // Each refresh starts at the top of the text rather than keeping the old position.
    m_view->moveCursor(QTextCursor::Start);
}

}  // namespace vlx::updates
