#include "app/ScaleStrip.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace vlx::app {

namespace {
// The core lays labels out in the coordinates of a box whose slider starts
// 20 points in; this strip starts where the slider starts.
constexpr double kBoxOffset = 20;
}  // namespace

ScaleStrip::ScaleStrip(QWidget* parent) : QWidget(parent) { setMinimumHeight(30); }

QSize ScaleStrip::sizeHint() const { return {300, 30}; }

void ScaleStrip::SetItems(std::vector<Item> items, std::optional<Rect> bar) {
    m_items = std::move(items);
    m_bar = bar;
    update();
}

void ScaleStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_bar) {
        painter.fillRect(QRectF(m_bar->x - kBoxOffset, 2, m_bar->width, 4), palette().highlight());
    }
    // Labels that would overlap one already drawn are left out, except the
    // highlighted one and the markers, which are always drawn.
    std::vector<QRectF> drawn;
    const auto overlaps = [&](const QRectF& box) {
        for (const QRectF& other : drawn)
            if (box.intersects(other)) return true;
        return false;
    };
    for (const Item& item : m_items) {
        if (item.text.font.bold || item.colour.isValid()) {
            QFont font = this->font();
            font.setPointSizeF(item.text.font.size);
            font.setBold(item.text.font.bold);
            const QRectF frame(item.text.x - kBoxOffset + 6, item.text.y, item.text.width, item.text.height);
            drawn.push_back(QFontMetricsF(font).boundingRect(frame, Qt::AlignHCenter | Qt::AlignVCenter,
                                                             QString::fromStdString(item.text.text)).adjusted(-2, 0, 2, 0));
        }
    }
    for (const Item& item : m_items) {
        QFont font = this->font();
        font.setPointSizeF(item.text.font.size);
        font.setBold(item.text.font.bold);
        painter.setFont(font);
        painter.setPen(item.colour.isValid() ? item.colour : palette().color(QPalette::WindowText));
        const QRectF frame(item.text.x - kBoxOffset + 6, item.text.y, item.text.width, item.text.height);
        const QString text = QString::fromStdString(item.text.text);
        const bool always = item.text.font.bold || item.colour.isValid();
        if (!always) {
            const QRectF box = QFontMetricsF(font).boundingRect(frame, Qt::AlignHCenter | Qt::AlignVCenter, text)
                                   .adjusted(-2, 0, 2, 0);
            if (text != "|" && overlaps(box)) continue;
            if (text != "|") drawn.push_back(box);
        }
        painter.drawText(frame, Qt::AlignHCenter | Qt::AlignVCenter, text);
    }
}

bool ScaleStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const Item& item : m_items) {
            const QRectF frame(item.text.x - kBoxOffset + 6, item.text.y, item.text.width, item.text.height);
            if (!item.toolTip.isEmpty() && frame.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), item.toolTip, this);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace vlx::app
