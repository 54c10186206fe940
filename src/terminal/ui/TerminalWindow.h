// The terminal console window: a monospaced text view over TerminalModel,
// the share-with-main-window check box and a Close button. Keys, pastes and
// input-method text go to the model; the view follows the model's buffer
// with small edits, so a selection survives new lines. No device logic
// lives here.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <cstdint>
#include <string>

class QCheckBox;
class QPushButton;

namespace vlx {

class TerminalController;
class TerminalModel;

class TerminalTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    TerminalTextView(TerminalModel& model, QWidget* parent);
    // Brings the view up to the model; the caret follows unless the user
    // holds a selection and keepSelection is set.
    void Refresh(bool keepSelection);
    // Shown text, as the model holds it (CR for line ends).
    std::u32string Shown() const { return m_shown; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TerminalModel& m_model;
    std::u32string m_shown;
    std::uint64_t m_droppedShown = 0;
};

class TerminalWindow : public QWidget {
    Q_OBJECT
public:
    TerminalWindow(QWidget* mainWindow, TerminalController& controller);
    ~TerminalWindow() override;

    // Shows the window centred over the main window the first time, and
    // makes it the active window.
    void Present();
    TerminalTextView* View() const { return m_view; }
    QCheckBox* ShareBox() const { return m_share; }
    QPushButton* CloseButton() const { return m_close; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ModelChanged();

    TerminalController& m_controller;
    QWidget* m_mainWindow;
    TerminalTextView* m_view = nullptr;
    QCheckBox* m_share = nullptr;
    QPushButton* m_close = nullptr;
    bool m_placed = false;
    bool m_refreshPending = false;
};

}  // namespace vlx
