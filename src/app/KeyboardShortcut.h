// Key presses to the shortcut texts that the settings store and that the
// main window's key handling compares with. The texts keep the form of the
// stored defaults ("→", "⌘←", ...), so on this platform the Ctrl key plays
// the part of Command and the Meta (Super) key the part of Control.
#pragma once

#include <string>

class QKeyEvent;

namespace vlx::app {

class KeyboardShortcut {
public:
    // A prefix ("FN " for Home, End, Page Up, Page Down and keypad Enter),
    // then "⌃" (Meta), "⌥" (Alt), "⇧" (Shift) and "⌘" (Ctrl) for the
    // modifiers held, in that order, then the key's name: "ENT", "⎋", "SPC",
    // "F1".."F12", an arrow, or the key's character without modifiers in upper
    // case ("⇧A", "⇧!"); keys without a character get their upper-case name
    // ("TAB", "DEL"). Empty for a modifier key pressed on its own, which is no
    // shortcut.
    static std::string GetKeyboardStringFromEvent(const QKeyEvent& event);
};

}  // namespace vlx::app
