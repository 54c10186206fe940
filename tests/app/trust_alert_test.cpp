// The question whether to trust a controller's certificate, as the desktop
// shows it: Return, Escape and the close box all refuse; only the second
// button trusts. Other alerts keep Escape on their last button.
#include "app/QtUIServices.h"
#include "comms/KnownControllers.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace vlx::app {
namespace {

// Runs the alert and answers it, as soon as it shows, with answer.
int AnswerAlert(const AlertRequest& request, const std::function<void(QMessageBox&)>& answer) {
    QtUIServices services;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer.stop();
            answer(*box);
        }
    });
    timer.start(20);
    return services.RunModalAlert(request);
}

void Press(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title) button->click();
}

TEST(TrustAlert, OnlyTheSecondButtonTrusts) {
    const AlertRequest trust{kUnknownControllerTitle, "fingerprint", {"Cancel", "Trust and Connect"}};
    const AlertRequest other{"Some Question", "text", {"OK", "Cancel"}};
    struct Case {
        const char* what;
        const AlertRequest& request;
        std::function<void(QMessageBox&)> answer;
        int result;
    };
    const Case cases[] = {
        {"trust", trust, [](QMessageBox& box) { Press(box, "Trust and Connect"); }, kAlertSecondButton},
        {"cancel", trust, [](QMessageBox& box) { Press(box, "Cancel"); }, kAlertFirstButton},
        {"return", trust, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, kAlertFirstButton},
        {"escape", trust, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, kAlertFirstButton},
        {"close box", trust, [](QMessageBox& box) { box.close(); }, kAlertFirstButton},
        {"escape elsewhere", other, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); },
         kAlertSecondButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AnswerAlert(c.request, c.answer), c.result);
    }
}

}  // namespace
}  // namespace vlx::app
