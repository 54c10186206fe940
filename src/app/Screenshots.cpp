/*
 * Walks the application through a fixed sequence of windows on the Qt main loop, saving a PNG of
 * each into the chosen folder. Each stage either waits a fixed delay with QTimer::singleShot or
 * polls a readiness condition every 100 or 200 ms with a repeating QTimer that gives up after a
 * time limit. It then grabs the window, closes it and schedules the next stage. The order is: news
 * box, start, search, connected, panels, configuration tabs, certificates, terminal, updates,
 * release notes, manual, diagnostics, report composer. Every lambda captures the Controller by
 * reference, so it must outlive the run. The program exits with 0 after the report review, or with
 * 1 when no lens appears or there is no terminal.
 */
#include "app/Screenshots.h"

#include "app/Controller.h"
#include "config/ConfigurationWindowModel.h"
#include "config/ui/CertificateUploadDialog.h"
#include "config/ui/ConfigurationDialog.h"
#include "reports/DiagnosticsController.h"
#include "reports/ui/DiagnosticsWindow.h"
#include "reports/ReportComposer.h"
#include "reports/ui/ReportComposerWindow.h"
#include "terminal/ui/TerminalWindow.h"
#include "updates/UpdateController.h"
#include "updates/ui/ReleaseNotesWindow.h"
#include "updates/ui/UpdateWindow.h"
#include "updates/ui/UserManualWindow.h"

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace vlx::app {

namespace {

// Renders the widget into a pixmap and writes it to the given path. A failure is only reported on
// stderr and the run goes on, so a missing picture does not stop later stages.
void Save(QWidget* window, const QString& path) {
    if (!window->grab().save(path))
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    else
        std::printf("screenshots: %s\n", qPrintable(path));
}

// Types a line into the terminal view as keys, then Return.
void TypeLine(QWidget* view, const QString& line) {
    // Each character is sent as a KeyPress with key code 0 and the character as its text, so the
    // view receives typed text and no special key.
    for (const QChar c : line) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(view, &press);
    }
    // Return, with "\r" as its text, submits the typed line to the terminal view.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(view, &enter);
}

// These stages are declared ahead because each one schedules the next and they are defined in a
// different order.
void ShowManual(Controller& controller, const QString& dir, std::chrono::steady_clock::time_point started);
void ShowDiagnostics(Controller& controller, const QString& dir);
void ShowReportComposer(Controller& controller, const QString& dir);

// The update window once its check is done, its release notes, then the
// application manual.
void ShowUpdatesAndManual(Controller& controller, const QString& dir) {
    controller.CheckForUpdates();
    // The poll timer is a child of the controller, so it is deleted along with it; it ticks every
    // 100 ms.
    auto* wait = new QTimer(&controller);
    const auto started = std::chrono::steady_clock::now();
    QObject::connect(wait, &QTimer::timeout, &controller, [&controller, dir, wait, started] {
        updates::UpdateController* logic = controller.UpdateLogic();
        // A releaseNotesResult of -1 counts as the check still being pending; with no update logic
        // at all, the stage waits out the limit.
        const bool done = logic && logic->releaseNotesResult() != -1;
        // After 20 s the window is pictured in whatever state it has reached.
        if (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) return;
        wait->stop();
        // Lets pending paints and layout run so that the grab shows the final state.
        QApplication::processEvents();
        Save(controller.Updates(), dir + "/8-updates.png");
        // releaseNotesRequested is a callable member; it is only invoked when set.
        if (controller.Updates()->releaseNotesRequested) controller.Updates()->releaseNotesRequested();
        auto* notes = new QTimer(&controller);
        QObject::connect(notes, &QTimer::timeout, &controller, [&controller, dir, notes, started] {
            updates::ReleaseNotesWindow* window = controller.ReleaseNotes();
            const bool loaded = window && window->TextView()->toPlainText().contains("2.06");
            // This limit is measured from the same start as the update check, so the notes get at
            // most about 10 s beyond its 20 s.
            if (!loaded && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) return;
            notes->stop();
            // If no release-notes window ever appeared, no picture is taken, but the run still
            // closes the update window and goes on to the manual.
            if (window) {
                Save(window, dir + "/8-release-notes.png");
                window->close();
            }
            controller.Updates()->close();
            ShowManual(controller, dir, started);
        });
        notes->start(100);
    });
    wait->start(100);
}

// The report composer for a lens report with a problem chosen and a comment
// typed, then the review of a bug report's text.
void ShowReportComposer(Controller& controller, const QString& dir) {
    controller.SetupReportSubmitter(2);
    ReportComposer* composer = controller.ComposerLogic();
    // These calls fill in the composer's fields directly, and changed() makes the window refresh
    // from them.
    composer->LensIssueSelected(6);
    composer->CommentChanged("The focus stops halfway through a long pull at the tele end.");
    composer->changed();
    // A 500 ms pause lets the composer window repaint before it is grabbed.
    QTimer::singleShot(500, &controller, [&controller, composer, dir] {
        Save(controller.Composer(), dir + "/11-report.png");
        // Switches the composer to a different reason without lens info, then opens the review of
        // the resulting text.
        composer->ReportReason(0);
        composer->SendLensInfo(false);
        composer->ReviewButton();
        QTimer::singleShot(500, &controller, [&controller, dir] {
            // Review() may return null, and then no review picture is taken; the run still exits
            // with 0.
            if (ReportReviewWindow* review = controller.Composer()->Review())
                Save(review, dir + "/11-report-review.png");
            QApplication::exit(0);
        });
    });
}

// The application manual once its document shows.
void ShowManual(Controller& controller, const QString& dir, std::chrono::steady_clock::time_point started) {
    controller.ShowManual(true);
    UserManualWindow* manual = controller.Manual(true);
    auto* loaded = new QTimer(&controller);
    QObject::connect(loaded, &QTimer::timeout, &controller, [&controller, manual, dir, loaded, started] {
        // 40 s counts from the start of the update check, so with the 20 s and 30 s waits before
        // it the manual can get as little as 10 s.
        if (!manual->DocumentShown() && std::chrono::steady_clock::now() - started < std::chrono::seconds(40)) return;
        loaded->stop();
        // The manual is the context object, so the delayed grab is dropped if the window is
        // destroyed first.
        QTimer::singleShot(500, manual, [&controller, manual, dir] {
            Save(manual, dir + "/9-manual.png");
            manual->close();
            // After 300 ms the diagnostics stage starts.
            QTimer::singleShot(300, &controller, [&controller, dir] { ShowDiagnostics(controller, dir); });
        });
    });
    loaded->start(100);
}

// The diagnostics window once it has read how full the device's memory is
// (the demonstration device keeps a few reports), then the report composer.
void ShowDiagnostics(Controller& controller, const QString& dir) {
    // The controller calls this hook with the window and its logic. The poll timer is parented to
    // the window, so it goes away when the window does.
    controller.diagnosticsWindowOpened = [dir](DiagnosticsWindow& window, DiagnosticsController& logic) {
        auto* wait = new QTimer(&window);
        const auto started = std::chrono::steady_clock::now();
        QObject::connect(wait, &QTimer::timeout, &window, [&window, &logic, dir, wait, started] {
            const bool read = !logic.Busy() && logic.UsageRead();
            // Ready means not busy and usage read; after 10 s the window is pictured anyway.
            if (!read && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) return;
            wait->stop();
            QApplication::processEvents();
            Save(&window, dir + "/10-diagnostics.png");
            window.reject();
        });
        wait->start(100);
    };
    controller.SendDiagnostics();
    // The hook is cleared once SendDiagnostics returns, so only a window opened during that call
    // is pictured.
    controller.diagnosticsWindowOpened = nullptr;
    QTimer::singleShot(300, &controller, [&controller, dir] { ShowReportComposer(controller, dir); });
}

}  // namespace

void StartScreenshotRun(Controller& controller, const std::string& folder) {
    const QString dir = QString::fromStdString(folder);
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(dir);
    // The news of a first start (the demonstration's mirror has one), saved
    // and answered.
    auto* news = new QTimer(&controller);
    QObject::connect(news, &QTimer::timeout, &controller, [dir, news] {
        // Polls for a modal message box whose text is "Latest News"; any other box, or none, is
        // left alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->text() != "Latest News") return;
        news->stop();
        Save(box, dir + "/0-news.png");
        box->accept();
    });
    news->start(100);
    // The news poll stops after 5 s whether or not the box appeared; the news timer is also the
    // context of this single shot.
    QTimer::singleShot(5000, news, &QTimer::stop);
    // The window as it opens, then the search.
    QTimer::singleShot(1000, &controller, [&controller, dir] {
        Save(&controller.Window(), dir + "/1-start.png");
        controller.find_device();
        QTimer::singleShot(150, &controller,
                           [&controller, dir] { Save(&controller.Window(), dir + "/2-searching.png"); });
    });
    auto* poll = new QTimer(&controller);
    const auto started = std::chrono::steady_clock::now();
    QObject::connect(poll, &QTimer::timeout, &controller, [&controller, dir, poll, started] {
        VLXInterface& session = controller.Interface();
        // The session must be connected, polling the lens and idle before the next stage.
        const bool ready = session.deviceConnected() && session.lensPollEnabled() && !session.interfaceBusy();
        if (!ready) {
            // After 30 s without a ready session, the status text is printed, the window is saved
            // as failed.png and the run exits with 1.
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
                std::fprintf(stderr, "screenshots: no lens was seen; status: %s\n",
                             controller.Model().detectedUnit.text.c_str());
                Save(&controller.Window(), dir + "/failed.png");
                poll->stop();
                QApplication::exit(1);
            }
            return;
        }
        poll->stop();
        // Move the lens a little so that the readouts show live values.
        session.SetAperture(6, true);
        session.SetFocus(9000, true);
        // 2.5 s give the move time to show in the readouts.
        QTimer::singleShot(2500, &controller, [&controller, dir] {
            Save(&controller.Window(), dir + "/3-connected.png");
            controller.Window().SetPanels(1 | 4, false);
            QTimer::singleShot(300, &controller, [&controller, dir] {
                Save(&controller.Window(), dir + "/4-panels.png");
                // The configuration window, one picture per tab, then Cancel.
                controller.configurationDialogOpened = [dir](ConfigurationDialog& dialog) {
                    auto* wait = new QTimer(&dialog);
                    QObject::connect(wait, &QTimer::timeout, &dialog, [&dialog, dir, wait] {
                        if (!dialog.RowButton(kLensGroup)) return;  // still reading the device
                        wait->stop();
                        // Tab indices run from 0, file numbers from 1: tab 0 becomes
                        // 5-configuration-1.png.
                        for (int tab = 0; tab < dialog.Tabs()->count(); ++tab) {
                            dialog.Tabs()->setCurrentIndex(tab);
                            QApplication::processEvents();
                            Save(&dialog, dir + QString("/5-configuration-%1.png").arg(tab + 1));
                        }
                        dialog.reject();
                    });
                    wait->start(100);
                };
                controller.ConfigureDevice();
                controller.certificateDialogOpened = [dir](CertificateUploadDialog& dialog) {
                    // Pictured once the device has told what it holds.
                    auto* wait = new QTimer(&dialog);
                    int tries = 0;
                    // tries is captured by value and the lambda is mutable, so the lambda keeps
                    // its own count. It gives up after 50 ticks, about 5 s.
                    QObject::connect(wait, &QTimer::timeout, &dialog, [&dialog, dir, wait, tries]() mutable {
                        if (dialog.MemoryLabel()->text().isEmpty() && ++tries < 50) return;
                        wait->stop();
                        Save(&dialog, dir + "/6-certificates.png");
                        dialog.reject();
                    });
                    wait->start(100);
                };
                controller.UploadToDevice();
                // The terminal with a short exchange in verbose mode.
                controller.ShowTerminal();
                TerminalWindow* terminal = controller.Terminal();
                // Without a terminal window the run ends with status 1.
                if (!terminal) {
                    QApplication::exit(1);
                    return;
                }
                // One command at a time, as typed, each after the last reply.
                int delay = 0;
                // Commands are sent at 0, 300, 600, 900 and 1200 ms. line points at a string
                // literal, so capturing the pointer keeps it valid.
                for (const char* line : {"rm 1,1", "vs", "lv", "qp", "sn"}) {
                    QTimer::singleShot(delay, terminal, [terminal, line] { TypeLine(terminal->View(), line); });
                    delay += 300;
                }
                // Runs 1700 ms after the first command, that is 500 ms after the last one.
                QTimer::singleShot(delay + 500, &controller, [&controller, terminal, dir] {
                    // A command half typed, as the user would see it.
                    for (const QChar c : QString("hv")) {
                        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                        QApplication::sendEvent(terminal->View(), &press);
                    }
                    QApplication::processEvents();
                    Save(terminal, dir + "/7-terminal.png");
                    terminal->close();
                    // The update stage starts 1 s after the terminal closes.
                    QTimer::singleShot(1000, &controller,
                                       [&controller, dir] { ShowUpdatesAndManual(controller, dir); });
                });
            });
        });
    });
    // The readiness poll ticks every 200 ms.
    poll->start(200);
}

}  // namespace vlx::app
