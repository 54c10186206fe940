#include "app/FineStepValidator.h"

#include <QLocale>

namespace vlx::app {

FineStepValidator::FineStepValidator(QObject* parent) : QIntValidator(kMinimum, kMaximum, parent) {
    // Plain digits, whatever the user's locale groups or signs numbers with.
    setLocale(QLocale::c());
}

QValidator::State FineStepValidator::validate(QString& input, int& position) const {
    for (const QChar c : input)
        if (!c.isDigit() || c.unicode() > '9') return Invalid;
    const State state = QIntValidator::validate(input, position);
    // Digits on the way to a number in range ("", "0") may stay; one
    // already above the range may not.
    if (state == Intermediate && input.toInt() > kMaximum) return Invalid;
    return state;
}

void FineStepValidator::fixup(QString& input) const {
    bool number = false;
    const int value = input.toInt(&number);
    if (!number || value < kMinimum) input = QString::number(kMinimum);
}

}  // namespace vlx::app
