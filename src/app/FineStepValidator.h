// The Fine Step field's validator: whole numbers from 1 to 200, digits only.
// A number above 200 cannot be typed; an empty field or 0 becomes 1 when
// the field is left.
#pragma once

#include <QIntValidator>

namespace vlx::app {

class FineStepValidator : public QIntValidator {
public:
    static constexpr int kMinimum = 1;
    static constexpr int kMaximum = 200;

    explicit FineStepValidator(QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};

}  // namespace vlx::app
