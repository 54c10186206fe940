// A strip under a slider that draws the scale's texts (distance or aperture
// labels, tick marks, the infinity bar and the preset marker) at the
// positions the core computed for the slider's width.
#pragma once

#include "device/MainWindowModel.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace vlx::app {

class ScaleStrip : public QWidget {
    Q_OBJECT
public:
    explicit ScaleStrip(QWidget* parent = nullptr);

    struct Item {
        ScaleText text;
        QColor colour;
        QString toolTip;
    };
    void SetItems(std::vector<Item> items, std::optional<Rect> bar = std::nullopt);
    QSize sizeHint() const override;

    // Where each item goes at the strip's current width, in the order given:
    // the frame its text is centred in, the text's line (advance and font
    // height), its ink (the glyphs themselves), and whether it is drawn (a
    // label whose line would overlap one already drawn is left out).
    struct Placed {
        QString text;
        QRectF frame;
        QRectF line;
        QRectF ink;
        bool drawn = false;
    };
    std::vector<Placed> Placement() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<Item> m_items;
    std::optional<Rect> m_bar;
};

}  // namespace vlx::app
