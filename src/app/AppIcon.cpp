/*
 * Draws the logo with QPainter on a 128-unit grid scaled to the requested pixel size, and puts six
 * such sizes together as the application icon.
 */
#include "app/AppIcon.h"

#include <QPainter>

namespace vlx::app {

QPixmap LogoPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 128-unit drawing onto the pixmap: for 32 px the factor is 0.25, so the 112-unit
    // square becomes 28 px.
    p.scale(size / 128.0, size / 128.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#1f2a36"));
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 22, 22);
    p.setPen(QPen(QColor("#c9d3dd"), 5));
    p.setBrush(QColor("#0e141b"));
    p.drawEllipse(QPointF(64, 64), 42, 42);
    p.setPen(QPen(QColor("#6fa8dc"), 3));
    p.setBrush(QColor("#24435f"));
    p.drawEllipse(QPointF(64, 64), 30, 30);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#0b1016"));
    p.drawEllipse(QPointF(64, 64), 14, 14);
    p.setBrush(QColor(232, 241, 251, 204));
    p.drawEllipse(QPointF(56, 54), 6, 6);
    p.setPen(QPen(QColor("#d64545"), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(22, 64, 32, 64);
    p.drawLine(96, 64, 106, 64);
    p.drawLine(64, 22, 64, 32);
    p.drawLine(64, 96, 64, 106);
    return pixmap;
}

QIcon AppIcon() {
    QIcon icon;
    // One pixmap per size from 16 to 256, so the platform can pick the nearest size instead of
    // scaling a single image.
    for (int size : {16, 32, 48, 64, 128, 256}) icon.addPixmap(LogoPixmap(size));
    return icon;
}

}  // namespace vlx::app
