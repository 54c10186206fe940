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

namespace {

QRectF FrameOf(const ScaleStrip::Item& item) {
    return {item.text.x - kBoxOffset + 6, item.text.y, item.text.width, item.text.height};
}

QFont FontOf(const ScaleStrip::Item& item, QFont font) {
    font.setPointSizeF(item.text.font.size);
    font.setBold(item.text.font.bold);
    return font;
}

// The highlighted label and the markers are drawn whatever else is there.
bool AlwaysDrawn(const ScaleStrip::Item& item) { return item.text.font.bold || item.colour.isValid(); }

}  // namespace

void ScaleStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_bar) {
        painter.fillRect(QRectF(m_bar->x - kBoxOffset, 2, m_bar->width, 4), palette().highlight());
    }
    constexpr int kAlign = Qt::AlignHCenter | Qt::AlignVCenter;
    const auto inkOf = [this](const Item& item) {
        return QFontMetricsF(FontOf(item, font()))
            .boundingRect(FrameOf(item), kAlign, QString::fromStdString(item.text.text))
            .adjusted(-2, 0, 2, 0);
    };
    // Labels that would overlap one already drawn are left out.
    std::vector<QRectF> drawn;
    for (const Item& item : m_items)
        if (AlwaysDrawn(item)) drawn.push_back(inkOf(item));
    const auto overlaps = [&](const QRectF& box) {
        for (const QRectF& other : drawn)
            if (box.intersects(other)) return true;
        return false;
    };
    for (const Item& item : m_items) {
        const QString text = QString::fromStdString(item.text.text);
        if (!AlwaysDrawn(item) && text != "|") {
            const QRectF box = inkOf(item);
            if (overlaps(box)) continue;
            drawn.push_back(box);
        }
        painter.setFont(FontOf(item, font()));
        painter.setPen(item.colour.isValid() ? item.colour : palette().color(QPalette::WindowText));
        painter.drawText(FrameOf(item), kAlign, text);
    }
}

bool ScaleStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const Item& item : m_items) {
            if (!item.toolTip.isEmpty() && FrameOf(item).contains(help->pos())) {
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
