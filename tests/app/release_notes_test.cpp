// The release notes window on the offscreen platform, over notes in a
// mirror folder: the waiting text, then the notes from their RTF with their
// formatting; a link goes to the system's browser; Return and OK close it,
// and showing it again loads again.
#include "app/QtUIServices.h"
#include "updates/UpdateServer.h"
#include "updates/ui/ReleaseNotesWindow.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vlx::updates {
namespace {

// Records each URL handed to the browser instead of opening it, and returns true so the hand-off
// counts as a success.
class RecordingServices : public app::QtUIServices {
public:
    bool OpenURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    // URLs in call order; the link test expects exactly one entry.
    std::vector<std::string> opened;
};

class ReleaseNotesWindowTest : public ::testing::Test {
protected:
    // The services and settings store are installed here, before any test builds its window, and
    // are uninstalled only in TearDown, after the window is gone.
    void SetUp() override {
        InstallUIServices(&services);
        settings.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&settings);
        char folder[] = "/tmp/vlx-notes-ui-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        mirror = folder;
        const std::filesystem::path notes = mirror / kReleaseNotesPath;
        std::filesystem::create_directories(notes.parent_path());
        // Binary mode keeps the \r\n line ends byte for byte.
        std::ofstream(notes, std::ios::binary)
            << "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red0\\green0\\blue0;}\r\n"
               "\\pard\\f0\\fs28\\b Version 2.0\\b0\\par\r\n"
               "Plain caf\\'e9 text, {\\i slanted}. See {\\field{\\*\\fldinst{HYPERLINK \"https://example.org/notes\"}}"
               "{\\fldrslt{\\ul the site}}}.\\par}";
    }
    // The window is destroyed and pending events run while the mirror, store and services still
    // exist, so nothing queued by the window meets missing parts.
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        std::filesystem::remove_all(mirror);
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
    }
    // The cursor over the first occurrence of text in the view's document.
    QTextCursor Find(const QString& text) { return window->TextView()->document()->find(text); }
    // Polls while processing events for up to 5000 ms and returns false on timeout, so the ASSERTs
    // fail instead of hanging.
    bool Loaded() {
        return QTest::qWaitFor([&] { return !window->Loader().Loading(); }, 5000);
    }

    RecordingServices services;
    MemorySettingsStore settings;
    std::filesystem::path mirror;
    std::unique_ptr<ReleaseNotesWindow> window;
};

TEST_F(ReleaseNotesWindowTest, ShowsTheNotesAndClosesWithReturnAndOK) {
    window = std::make_unique<ReleaseNotesWindow>(nullptr, "file://" + mirror.string());
    window->Present();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A Manhattan distance of at most 2 px between the centres allows for odd-pixel rounding when
    // centring.
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
    QTextDocument* document = window->TextView()->document();
    EXPECT_EQ(document->toPlainText(), "Please wait. Loading...");
    // Masking with AlignHorizontal_Mask drops any vertical flag; the waiting text is centred,
    // while the loaded notes are expected left-aligned.
    EXPECT_EQ(document->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    ASSERT_TRUE(Loaded());
    EXPECT_EQ(document->toPlainText(), QString::fromUtf8("Version 2.0\nPlain caf\u00e9 text, slanted. See the site."));
    const QTextCursor heading = Find("Version 2.0");
    ASSERT_FALSE(heading.isNull());
    EXPECT_GE(heading.charFormat().fontWeight(), QFont::Bold);
    const QTextCursor plain = Find("Plain");
    EXPECT_LT(plain.charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(Find("slanted").charFormat().fontItalic());
    EXPECT_EQ(document->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

    // A click on the link hands it to the system's browser; the view stays.
    QTextCursor link = Find("the site");
    ASSERT_TRUE(link.charFormat().isAnchor());
    // Collapses the found selection to a point three characters into "the site", so the click
    // lands inside the anchor and not on its edge.
    link.setPosition(link.selectionStart() + 3);
    const QPoint at = window->TextView()->cursorRect(link).center();
    QTest::mouseClick(window->TextView()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(services.opened, std::vector<std::string>{"https://example.org/notes"});
    // The document still holds the notes after the click, so the view did not follow the link
    // itself.
    EXPECT_EQ(document->toPlainText().left(11), "Version 2.0");

    // Return, with the view focused, closes the window.
    window->TextView()->setFocus();
    QTest::keyClick(window->TextView(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    // Closing must also reach the loader, not just hide the widget.
    EXPECT_FALSE(window->Loader().WindowOpen());

    // Shown again: the notes load again; OK closes.
    window->Present();
    // Presenting again resets to the waiting text at once, before any load finishes.
    EXPECT_EQ(document->toPlainText(), "Please wait. Loading...");
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(document->toPlainText().startsWith("Version 2.0"));
    QTest::mouseClick(window->OKButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Loader().WindowOpen());
}

TEST_F(ReleaseNotesWindowTest, MissingNotesShowTheMessage) {
    // The root names a folder with no notes, so loading fails and the failure message appears in a
    // window that stays open.
    window = std::make_unique<ReleaseNotesWindow>(nullptr, "file://" + (mirror / "elsewhere").string());
    window->Present();
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(window->TextView()->document()->toPlainText(),
              "The release notes were unable to be retrieved from the server.");
    EXPECT_TRUE(window->isVisible());

    // Pointed at the mirror, shown again: the notes.
    window->SetRoot("file://" + mirror.string());
    window->Present();
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(window->TextView()->document()->toPlainText().startsWith("Version 2.0"));
}

}  // namespace
}  // namespace vlx::updates
