#include "app/KeyboardShortcut.h"

#include "comms/ui/DialogHelpers.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QString>

#include <cstring>
#include <span>
#include <utility>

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
    case Qt::Key_Left: return {QString(QChar(0x2190))};   // ←
    case Qt::Key_Up: return {QString(QChar(0x2191))};     // ↑
    case Qt::Key_Right: return {QString(QChar(0x2192))};  // →
    case Qt::Key_Down: return {QString(QChar(0x2193))};   // ↓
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

// The shown name of a stored key name, or a null string for one no key
// press makes.
QString ShownKeyName(const QString& name, bool functionPrefix) {
    static const std::pair<const char16_t*, const char*> kWithPrefix[] = {
        {u"\u2190", "Home"},      {u"\u2192", "End"},       {u"\u2191", "Page Up"},
        {u"\u2193", "Page Down"}, {u"ENT", "Keypad Enter"},
    };
    static const std::pair<const char16_t*, const char*> kPlain[] = {
        {u"ENT", "Enter"}, {u"\u238B", "Esc"},   {u"SPC", "Space"},   {u"\u2190", "Left"},
        {u"\u2191", "Up"}, {u"\u2192", "Right"}, {u"\u2193", "Down"},
    };
    for (const auto& [stored, shown] : functionPrefix
                                           ? std::span<const std::pair<const char16_t*, const char*>>(kWithPrefix)
                                           : std::span<const std::pair<const char16_t*, const char*>>(kPlain))
        if (name == QString::fromUtf16(stored)) return QString::fromLatin1(shown);
    if (functionPrefix) return {};
    // A character, or a function key: as stored.
    if (name.size() == 1 || (name.size() <= 3 && name.startsWith('F') && name.mid(1).toInt() > 0)) return name;
    // The upper-case names of other keys ("TAB", "DEL", "BACKSPACE"): Qt's
    // own spelling ("Tab", "Del", "Backspace").
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    if (sequence.count() == 1 && sequence[0].keyboardModifiers() == Qt::NoModifier &&
        sequence[0].key() != Qt::Key_unknown)
        return sequence.toString(QKeySequence::PortableText);
    return {};
}

}  // namespace

std::string KeyboardShortcut::DisplayText(const std::string& stored) {
    QString rest = QString::fromStdString(stored);
    const bool functionPrefix = rest.startsWith(QLatin1String(kFunctionPrefix));
    if (functionPrefix) rest.remove(0, static_cast<int>(std::strlen(kFunctionPrefix)));
    bool meta = false, alt = false, shift = false, control = false;
    // A lone symbol is the key itself.
    while (rest.size() > 1) {
        const QChar first = rest.front();
        if (first == QChar(0x2303))
            meta = true;
        else if (first == QChar(0x2325))
            alt = true;
        else if (first == QChar(0x21E7))
            shift = true;
        else if (first == QChar(0x2318))
            control = true;
        else
            break;
        rest.remove(0, 1);
    }
    const QString key = ShownKeyName(rest, functionPrefix);
    if (key.isEmpty()) return stored;
    QString shown;
    if (control) shown += "Ctrl+";
    if (alt) shown += "Alt+";
    if (shift) shown += "Shift+";
    if (meta) shown += "Super+";
    return (shown + key).toStdString();
}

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
