/*
 * Builds a top-level window with a caption over each of three bold labels at three times the
 * default point size. Show replaces all three texts in one call and keeps no other state.
 */
#include "app/LargeStatusWindow.h"

#include <QGridLayout>
#include <QLabel>

namespace vlx::app {

LargeStatusWindow::LargeStatusWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Lens Status"));
    auto* grid = new QGridLayout(this);
    // Each readout keeps a minimum width of 220 pixels so a longer text does not resize the
    // window; the labels get their parent when added to the grid.
    const auto big = [this](const char* name) {
        auto* label = new QLabel;
        label->setObjectName(name);
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 3);
        font.setBold(true);
        label->setFont(font);
        label->setMinimumWidth(220);
        return label;
    };
    m_focusDistance = big("focusDistance");
    m_focalLength = big("focalLength");
    m_aperture = big("aperture");
    grid->addWidget(new QLabel(tr("Focus Distance")), 0, 0);
    grid->addWidget(m_focusDistance, 1, 0);
    grid->addWidget(new QLabel(tr("Focal Length")), 0, 1);
    grid->addWidget(m_focalLength, 1, 1);
    grid->addWidget(new QLabel(tr("Aperture")), 0, 2);
    grid->addWidget(m_aperture, 1, 2);
}

void LargeStatusWindow::Show(const QString& distance, const QString& focalLength, const QString& aperture) {
    m_focusDistance->setText(distance);
    m_focalLength->setText(focalLength);
    m_aperture->setText(aperture);
}

}  // namespace vlx::app
