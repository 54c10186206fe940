// The report composer and its review window: thin Qt views over
// ReportComposer's model. Every decision is the composer's.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vlx {

class ReportComposer;

class ReportReviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit ReportReviewWindow(ReportComposer& composer, QWidget* parent);
    void SetText(const std::string& body);
    QPlainTextEdit* Text() const { return m_text; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ReportComposer& m_composer;
    QPlainTextEdit* m_text = nullptr;
    bool m_placed = false;
};

class ReportComposerWindow : public QWidget {
    Q_OBJECT
public:
    // parent: the main window, over whose screen the windows are centred.
    ReportComposerWindow(ReportComposer& composer, QWidget* parent);
    ~ReportComposerWindow() override;
    void Present();
    ReportReviewWindow* Review() const { return m_review; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();

    ReportComposer& m_composer;
    QComboBox* m_type = nullptr;
    QComboBox* m_lensName = nullptr;
    QComboBox* m_lensIssue = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    QCheckBox* m_sendLensInfo = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_reviewButton = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_busyLabel = nullptr;
    ReportReviewWindow* m_review = nullptr;
    bool m_refreshing = false;
    bool m_closing = false;
};

}  // namespace vlx
