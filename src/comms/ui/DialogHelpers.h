// Small things the windows share.
#pragma once

class QDialog;
class QProgressBar;
class QKeyEvent;
class QWidget;

namespace vlx {

// Places the dialog's frame, at its preferred size, centred over the client's
// window frame, or over the available area of the screen without a client.
void CenterDialogOverClient(QDialog* dialog, QWidget* client);
// Return, or the keypad's Enter, without other modifiers.
bool IsReturnKey(const QKeyEvent* event);
// A key that only modifies others (Shift, Ctrl, Alt, AltGr, Meta, Super,
// Hyper, the locks), or one Qt cannot name.
bool IsModifierKey(int key);
// Shows a non-modal window, centred over the main window the first time
// (*placed records that), raised and active.
void PresentWindowOver(QWidget* window, QWidget* mainWindow, bool* placed);
// The small moving bar a window shows while the device is asked; its room
// in the layout is kept while it is hidden, so nothing shifts.
QProgressBar* MakeBusyBar();
// The same room-keeping for any widget that comes and goes.
void KeepRoomWhenHidden(QWidget* widget);

}  // namespace vlx
