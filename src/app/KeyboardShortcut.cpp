#include "app/KeyboardShortcut.h"

#include "comms/ui/DialogHelpers.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QString>

namespace vlx::app {

namespace {

constexpr const char* kFunctionPrefix = "FN ";

struct KeyName {
    QString name;
    bool functionPrefix = false;
};

KeyName NameOfKey(int key) {
    switch (key) {
    case Qt::Key_Return: return {"ENT"};
    // The keypad's key; the main keyboard's is Key_Return.
    case Qt::Key_Enter: return {"ENT", true};
    case Qt::Key_Escape: return {QString(QChar(0x238B))};  // ⎋
    case Qt::Key_Space: return {"SPC"};
    case Qt::Key_Left: return {QString(QChar(0x2190))};    // ←
    case Qt::Key_Up: return {QString(QChar(0x2191))};      // ↑
    case Qt::Key_Right: return {QString(QChar(0x2192))};   // →
    case Qt::Key_Down: return {QString(QChar(0x2193))};    // ↓
    case Qt::Key_Home: return {QString(QChar(0x2190)), true};
    case Qt::Key_End: return {QString(QChar(0x2192)), true};
    case Qt::Key_PageUp: return {QString(QChar(0x2191)), true};
    case Qt::Key_PageDown: return {QString(QChar(0x2193)), true};
    // Shift+Tab arrives as its own key; it is still the Tab key.
    case Qt::Key_Backtab: return {"TAB"};
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return {QString("F%1").arg(key - Qt::Key_F1 + 1)};
    // Below the special range a key code is the character the key makes
    // without modifiers; it does not change with Ctrl (which makes control
    // characters of the event's text) and is upper case for letters.
    if (key > ' ' && key < Qt::Key_Escape) {
        const char32_t character = static_cast<char32_t>(key);
        return {QString::fromUcs4(&character, 1).toUpper()};
    }
    return {QKeySequence(key).toString(QKeySequence::PortableText).toUpper()};
}

}  // namespace

std::string KeyboardShortcut::GetKeyboardStringFromEvent(const QKeyEvent& event) {
    const int key = event.key();
    if (IsModifierKey(key)) return {};
    const KeyName name = NameOfKey(key);
    if (name.name.isEmpty()) return {};

    const Qt::KeyboardModifiers modifiers = event.modifiers();
    QString text;
    if (name.functionPrefix) text += kFunctionPrefix;
    if (modifiers & Qt::MetaModifier) text += QChar(0x2303);     // ⌃
    if (modifiers & Qt::AltModifier) text += QChar(0x2325);      // ⌥
    if (modifiers & Qt::ShiftModifier) text += QChar(0x21E7);    // ⇧
    if (modifiers & Qt::ControlModifier) text += QChar(0x2318);  // ⌘
    text += name.name;
    return text.toStdString();
}

}  // namespace vlx::app
