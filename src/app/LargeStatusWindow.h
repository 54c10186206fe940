// A window of three large readouts (focus distance, focal length, aperture)
// that can be read from across a set.
#pragma once

#include <QWidget>

class QLabel;

namespace vlx::app {

class LargeStatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit LargeStatusWindow(QWidget* parent = nullptr);
    void Show(const QString& distance, const QString& focalLength, const QString& aperture);

private:
    QLabel* m_focusDistance;
    QLabel* m_focalLength;
    QLabel* m_aperture;
};

}  // namespace vlx::app
