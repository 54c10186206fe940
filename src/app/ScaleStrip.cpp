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
// The preset markers have a lane of their own at the top of the strip, right
// under the slider (the core places them in its box's coordinates, above
// the slider); the labels and ticks come below it. The lane is there whether
// or not a preset is stored, so nothing moves when one is.
constexpr double kMarkerLane = 13;
constexpr double kLabelsHeight = 30;
constexpr int kAlign = Qt::AlignHCenter | Qt::AlignVCenter;

bool IsMarker(const ScaleStrip::Item& item) { return item.colour.isValid(); }

QRectF FrameOf(const ScaleStrip::Item& item) {
    const double x = item.text.x - kBoxOffset + 6;
    if (IsMarker(item)) return {x, 0, item.text.width, kMarkerLane};
    return {x, item.text.y + kMarkerLane, item.text.width, item.text.height};
}

QFont FontOf(const ScaleStrip::Item& item, QFont font) {
    font.setPointSizeF(item.text.font.size);
    font.setBold(item.text.font.bold);
    return font;
}

// The highlighted label and the markers are drawn whatever else is there.
bool AlwaysDrawn(const ScaleStrip::Item& item) { return item.text.font.bold || IsMarker(item); }

}  // namespace

ScaleStrip::ScaleStrip(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(static_cast<int>(kMarkerLane + kLabelsHeight));
}

QSize ScaleStrip::sizeHint() const { return {300, static_cast<int>(kMarkerLane + kLabelsHeight)}; }

void ScaleStrip::SetItems(std::vector<Item> items, std::optional<Rect> bar) {
    m_items = std::move(items);
    m_bar = bar;
    update();
}

std::vector<ScaleStrip::Placed> ScaleStrip::Placement() const {
    std::vector<Placed> placed;
    placed.reserve(m_items.size());
    for (const Item& item : m_items) {
        Placed p;
        p.text = QString::fromStdString(item.text.text);
        p.frame = FrameOf(item);
        const QFontMetricsF metrics(FontOf(item, font()));
        p.line = metrics.boundingRect(p.frame, kAlign, p.text);
        p.ink = metrics.tightBoundingRect(p.text).translated(p.line.left(), p.line.top() + metrics.ascent());
        // A label at either end of the scale is kept whole inside the strip
        // ("0.38", not ".38"): moved in, never cut.
        const double left = std::min(p.line.left(), p.ink.left());
        const double right = std::max(p.line.right(), p.ink.right());
        double shift = 0;
        if (left < 0)
            shift = -left;
        else if (right > width())
            shift = std::max(width() - right, -left);
        p.frame.translate(shift, 0);
        p.line.translate(shift, 0);
        p.ink.translate(shift, 0);
        placed.push_back(p);
    }
    // Labels that would overlap one already drawn are left out.
    std::vector<QRectF> drawn;
    const auto spaced = [](const QRectF& line) { return line.adjusted(-2, 0, 2, 0); };
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!AlwaysDrawn(m_items[i])) continue;
        placed[i].drawn = true;
        drawn.push_back(spaced(placed[i].line));
    }
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (AlwaysDrawn(m_items[i])) continue;
        placed[i].drawn = true;
        if (placed[i].text == "|") continue;
        const QRectF box = spaced(placed[i].line);
        for (const QRectF& other : drawn)
            if (box.intersects(other)) placed[i].drawn = false;
        if (placed[i].drawn) drawn.push_back(box);
    }
    return placed;
}

void ScaleStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_bar) {
        painter.fillRect(QRectF(m_bar->x - kBoxOffset, kMarkerLane + 2, m_bar->width, 4), palette().highlight());
    }
    const std::vector<Placed> placed = Placement();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!placed[i].drawn) continue;
        const Item& item = m_items[i];
        painter.setFont(FontOf(item, font()));
        painter.setPen(item.colour.isValid() ? item.colour : palette().color(QPalette::WindowText));
        painter.drawText(placed[i].frame, kAlign, placed[i].text);
    }
}

bool ScaleStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const std::vector<Placed> placed = Placement();
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (!m_items[i].toolTip.isEmpty() && placed[i].frame.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), m_items[i].toolTip, this);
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
