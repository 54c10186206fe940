// The main window's small desktop conventions on the offscreen platform:
// the Fine Step field's range, the firmware chooser, the About window.
#include "AppFixture.h"
#include "app/Controller.h"
#include "app/QtUIServices.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/VersionHelpers.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vlx::app {
namespace {

class LinuxConventionsTest : public AppFixture {};

TEST_F(LinuxConventionsTest, FineStepTakesOnlyNumbersFrom1To200) {
    auto* field = qobject_cast<QLineEdit*>(controller->Window().Control("fineStepSize"));
    ASSERT_NE(field, nullptr);
    // As with a lens on: the field takes typing.
    field->setEnabled(true);
    struct Case {
        const char* typed;
        const char* shown;     // while typing
        const char* finished;  // after Return, in the field and the model
    };
    const Case cases[] = {
        {"150", "150", "150"},
        {"200", "200", "200"},
        {"1", "1", "1"},
        // Digits that would pass 200 are refused as they are typed.
        {"201", "20", "20"},
        {"999", "99", "99"},
        {"2000", "200", "200"},
        // Signs, letters, separators and spaces never get in.
        {"-5", "5", "5"},
        {"+7", "7", "7"},
        {"1.5", "15", "15"},
        {"1,5", "15", "15"},
        {"1e2", "12", "12"},
        {" 42 ", "42", "42"},
        {"abc", "", "1"},
        // Nothing or 0 becomes the smallest step once finished.
        {"0", "0", "1"},
        {"", "", "1"},
    };
    for (const Case& c : cases) {
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text().toStdString(), c.shown) << "typed \"" << c.typed << "\"";
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text().toStdString(), c.finished) << "typed \"" << c.typed << "\"";
        EXPECT_EQ(controller->Model().fineStepSize.text, c.finished) << "typed \"" << c.typed << "\"";
    }
}

// The open chooser, as the firmware update asks for it: the filter says what
// the files are, and it opens in the folder asked for, else at home.
TEST_F(LinuxConventionsTest, FileChooserNamesTheFilesAndOpensInTheFolderAsked) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath("lens.vlx");
    QFile(image).open(QIODevice::WriteOnly);
    FileChooserRequest request;
    request.title = "Choose a Firmware File";
    request.extensions = {"vlx", "ebin", "bin"};
    request.description = "Firmware images";
    request.kinds = {{"Lens controller firmware", {"vlx", "bin"}}, {"Tovaro firmware", {"ebin"}}};
    const QStringList filters = {"Firmware images (*.vlx *.ebin *.bin)", "Lens controller firmware (*.vlx *.bin)",
                                 "Tovaro firmware (*.ebin)"};
    struct Case {
        QString directory;
        QString opensIn;
        bool choose;
    };
    const Case cases[] = {
        {folder.path(), folder.path(), true},
        {folder.path(), folder.path(), false},
        {"", QDir::homePath(), false},
        {folder.filePath("gone"), QDir::homePath(), false},
    };
    for (const Case& c : cases) {
        request.directory = c.directory.toStdString();
        QStringList shownFilters;
        QString shownFolder;
        QString title;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            shownFilters = dialog->nameFilters();
            shownFolder = dialog->directory().absolutePath();
            title = dialog->windowTitle();
            if (c.choose) {
                dialog->selectFile(image);
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the file
            } else {
                dialog->reject();
            }
        });
        const std::optional<std::string> chosen = services.ChooseFileToOpen(request);
        EXPECT_EQ(shownFilters, filters) << c.directory.toStdString();
        EXPECT_EQ(shownFolder, QDir(c.opensIn).absolutePath()) << c.directory.toStdString();
        EXPECT_EQ(title, "Choose a Firmware File");
        EXPECT_EQ(chosen, c.choose ? std::optional<std::string>(image.toStdString()) : std::nullopt);
    }
    // Without a description the filter still names the extensions.
    FileChooserRequest plain;
    plain.extensions = {"der", "pem"};
    EXPECT_EQ(QtUIServices::FileFilters(plain), QStringList{"Files (*.der *.pem)"});
    EXPECT_TRUE(QtUIServices::FileFilters(FileChooserRequest{}).isEmpty());
}

TEST_F(LinuxConventionsTest, AboutShowsTheLogoTheFullTitleAndTheVersion) {
    auto* action = controller->Window().findChild<QAction*>("mnuAbout");
    ASSERT_NE(action, nullptr);
    QString windowTitle, name, version;
    QSize logoSize;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!about) return;
        windowTitle = about->windowTitle();
        if (auto* logo = about->findChild<QLabel*>("aboutLogo"))
            logoSize = logo->pixmap().deviceIndependentSize().toSize();
        if (auto* label = about->findChild<QLabel*>("lblApplicationName")) name = label->text();
        if (auto* label = about->findChild<QLabel*>("lblVersion")) version = label->text();
        about->reject();
    });
    action->trigger();
    EXPECT_EQ(windowTitle, "About VLX Device Interface");
    EXPECT_EQ(logoSize, QSize(96, 96));
    EXPECT_TRUE(name.contains("VLX Device Interface")) << name.toStdString();
    EXPECT_EQ(version.toStdString(), "Application Version " + ApplicationVersionString());
}

}  // namespace
}  // namespace vlx::app
