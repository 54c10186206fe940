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

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<Item> m_items;
    std::optional<Rect> m_bar;
};

}  // namespace vlx::app
