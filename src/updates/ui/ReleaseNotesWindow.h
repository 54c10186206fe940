// The release notes window: a read-only text view over ReleaseNotesLoader's
// content and an OK button (Return) that closes it. Not modal. Made once
// and reused: each Present shows it and starts a loader unless one runs.
// Links in the notes open in the system's browser.
#pragma once

#include "updates/ReleaseNotesLoader.h"

#include <QDialog>

#include <string>

class QPushButton;
class QTextBrowser;

namespace vlx::updates {

class ReleaseNotesWindow : public QDialog {
    Q_OBJECT
public:
    // rootURL: the server base address the notes are found on.
    ReleaseNotesWindow(QWidget* parent, std::string rootURL);
    ~ReleaseNotesWindow() override;

    // The base address for the next loads.
    void SetRoot(const std::string& rootURL) { m_loader.SetRoot(rootURL); }
    // Shows the window (centred on its screen the first time) in front, and
    // starts loading the notes unless a load runs.
    void Present();

    QTextBrowser* TextView() const { return m_view; }
    QPushButton* OKButton() const { return m_ok; }
    ReleaseNotesLoader& Loader() { return m_loader; }

    // Every way of closing (OK, Return, Escape, the title bar) ends here.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowContent();

    ReleaseNotesLoader m_loader;
    QTextBrowser* m_view = nullptr;
    QPushButton* m_ok = nullptr;
    bool m_placed = false;
};

}  // namespace vlx::updates
