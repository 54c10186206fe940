// Small things the device dialogs share.
#pragma once

class QDialog;
class QKeyEvent;
class QWidget;

namespace vlx {

// Places the dialog's frame, at its preferred size, centred over the client's
// window frame, or over the available area of the screen without a client.
void CenterDialogOverClient(QDialog* dialog, QWidget* client);
// Return, or the keypad's Enter, without other modifiers.
bool IsReturnKey(const QKeyEvent* event);

}  // namespace vlx
