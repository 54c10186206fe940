// One control of a window as plain data, for the view-models the core writes
// and the front ends bind to: its text, enabled and visible state, value and
// range, items, font and tool tip.
#pragma once

#include <string>
#include <vector>

namespace vlx {

struct LabelFont {
    double size = 8;
    bool bold = false;
    bool operator==(const LabelFont&) const = default;
};

struct ControlState {
    std::string text;  // label text, field contents, button or box title, menu item title
    bool enabled = true;
    bool visible = true;
    bool on = false;   // switch button or check box state, selected radio button, animating busy indicator
    double value = 0;  // slider position, level indicator value
    double minimum = 0;
    double maximum = 0;
    int tickMarks = 0;
    double width = 0;                // laid-out width (sliders); the GUI keeps it current
    std::vector<std::string> items;  // pop-up button entries
    int selected = -1;               // selected entry, -1 for none
    LabelFont font{13, false};
    std::string toolTip;
    std::string color;  // text colour: empty for the default, "red" or "green" for status text
};

}  // namespace vlx
