/*
 * Shows a PDF user manual in a multi-page view fitted to the window width. The first show event
 * starts the manual source, only once. Its result arrives in ShowManual, which either loads the
 * downloaded bytes from an in-memory buffer or falls back to the shipped file, then sets the shown
 * and offline flags and the title and emits manualLoaded. The buffer and byte array must outlive
 * the document's reading of them, so the destructor detaches the view and closes the document
 * first.
 */
#include "updates/ui/UserManualWindow.h"

#include "comms/ui/DialogHelpers.h"

#include <QGuiApplication>
#include <QPdfDocument>
#include <QPdfView>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace vlx {

UserManualWindow::UserManualWindow(QWidget* mainWindow, bool applicationManual)
    : QWidget(mainWindow, Qt::Window),
      m_mainWindow(mainWindow),
      m_applicationManual(applicationManual),
      m_title(applicationManual ? tr("VLX Device Interface User Manual") : tr("Lens Library User Manual")),
      m_source(applicationManual) {
    setObjectName(applicationManual ? "ApplicationUserManualWindow" : "LibraryUserManualWindow");
    setWindowTitle(m_title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_document = new QPdfDocument(this);
    m_view = new QPdfView(this);
    m_view->setObjectName("pdfView");
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setDocument(m_document);
    layout->addWidget(m_view);

    // An A4 page's width with room for the scroll bar, and as tall as the
    // screen allows.
    QSize size(760, 960);
    const QScreen* screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        // Bounded to nine tenths of the available area. Example: on 1280×800 the bound is
        // 1152×720, so the window opens at 760×720.
        size = size.boundedTo(QSize(available.width() * 9 / 10, available.height() * 9 / 10));
    }
    resize(size);

    // QKeySequence::Close is the platform's close-window shortcut.
    auto* closeKey = new QShortcut(QKeySequence::Close, this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
}

UserManualWindow::~UserManualWindow() {
    // The view lets go of the document before the bytes it reads go.
    m_view->setDocument(nullptr);
    m_document->close();
}

void UserManualWindow::Present() { PresentWindowOver(this, m_mainWindow, &m_placed); }

void UserManualWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    StartLoading();
}

void UserManualWindow::StartLoading() {
    // Every show event comes here, but only the first one starts the source.
    if (m_source.Started()) return;
    m_source.Start([this](updates::ManualDocument manual) { ShowManual(std::move(manual)); }, m_serverURL);
}

bool UserManualWindow::OpenShipped(const std::filesystem::path& file) {
    // An empty path gives false without touching the open document.
    if (file.empty()) return false;
    m_document->close();
    return m_document->load(QString::fromStdString(file.string())) == QPdfDocument::Error::None;
}

void UserManualWindow::ShowManual(updates::ManualDocument manual) {
    bool opened = false;
    bool offline = manual.offline;
    if (!offline) {
        m_document->close();
        // The document and buffer are closed before m_bytes is replaced, because the buffer reads
        // from m_bytes.
        m_buffer.close();
        m_bytes =
            QByteArray(reinterpret_cast<const char*>(manual.data.data()), static_cast<qsizetype>(manual.data.size()));
        m_buffer.setBuffer(&m_bytes);
        m_buffer.open(QIODevice::ReadOnly);
        m_document->load(&m_buffer);
        // A load counts only when the document is ready and has at least one page.
        opened = m_document->status() == QPdfDocument::Status::Ready && m_document->pageCount() > 0;
        if (!opened) {
            // What the server sent cannot be read: the shipped copy instead.
            m_document->close();
            m_buffer.close();
            m_bytes.clear();
            offline = true;
            manual.shippedFile = updates::ShippedManualPath(m_applicationManual);
        }
    }
    // Reached both for a result that came offline and for downloaded bytes that could not be
    // opened.
    if (offline) opened = OpenShipped(manual.shippedFile);
    m_shown = opened;
    // Offline only when something opened; if the shipped file fails too, both flags are false and
    // the title is left as it was.
    m_offline = opened && offline;
    if (m_offline) setWindowTitle(tr("%1 (Offline)").arg(m_title));
    if (opened) m_view->setDocument(m_document);
    emit manualLoaded(opened, m_offline);
}

}  // namespace vlx
