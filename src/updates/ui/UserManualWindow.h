// A user manual's window: the application manual or the lens library
// manual as a PDF, fetched from the update server the first time the window
// is shown, or the copy shipped with the program when the server cannot
// supply it (the title then ends in " (Offline)"). Made once per kind by its
// owner and shown again with Present().
#pragma once

#include "updates/ManualSource.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QWidget>

class QPdfDocument;
class QPdfView;

namespace vlx {

class UserManualWindow : public QWidget {
    Q_OBJECT
public:
    // applicationManual: the application's manual; else the library's.
    UserManualWindow(QWidget* mainWindow, bool applicationManual);
    ~UserManualWindow() override;

    // Shows the window, centred over the main window the first time, and
    // makes it the active window. The first showing starts the fetch.
    void Present();

    bool ApplicationManual() const { return m_applicationManual; }
    // "VLX Device Interface User Manual" or "Lens Library User Manual".
    QString BaseTitle() const { return m_title; }
    QPdfView* View() const { return m_view; }
    QPdfDocument* Document() const { return m_document; }
    // A document is shown; offline when it is the shipped copy.
    bool DocumentShown() const { return m_shown; }
    bool Offline() const { return m_offline; }

    // The server to fetch from instead of the settings' (before the first
    // showing).
    void SetServerURL(const std::string& baseURL) { m_serverURL = baseURL; }

signals:
    // The fetch has ended; shown tells whether a document could be opened.
    void manualLoaded(bool shown, bool offline);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartLoading();
    void ShowManual(updates::ManualDocument manual);
    bool OpenShipped(const std::filesystem::path& file);

    QWidget* m_mainWindow;
    bool m_applicationManual;
    QString m_title;
    QPdfView* m_view = nullptr;
    QPdfDocument* m_document = nullptr;
    // The downloaded PDF, read by the document for as long as it is shown.
    QByteArray m_bytes;
    QBuffer m_buffer;
    std::string m_serverURL;
    bool m_placed = false;
    bool m_shown = false;
    bool m_offline = false;
    // Last: goes first, so no result arrives for a window being destroyed.
    updates::ManualSource m_source;
};

}  // namespace vlx
