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

    // A stored shortcut text as the user reads it on this desktop:
    // "Ctrl+Shift+A", "Super+B", "Alt+Page Up", "Enter", "Esc". Modifiers
    // come in the order Ctrl, Alt, Shift, Super. A text that no key press
    // makes is shown as stored. The stored texts themselves never change.
    static std::string DisplayText(const std::string& stored);
};

}  // namespace vlx::app
