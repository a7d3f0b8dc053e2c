#pragma once
// The modal continue-or-stop question with a do-not-ask-again box. Closing
// the window any other way counts as Stop, so the question always ends.

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace sumwise::ui {

inline constexpr int kModalResponseStop = -1000;
inline constexpr int kModalResponseContinue = -1002;

class WarningWindowController : public QDialog {
    Q_OBJECT
public:
    explicit WarningWindowController(QWidget* parent = nullptr);

    bool shouldContinue() const { return shouldContinue_; }
    bool shouldStop() const { return shouldStop_; }
    bool doNotAskAgain() const;

    QLabel* labelMessage() const { return labelMessage_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* stopButton() const { return stop_; }
    QCheckBox* doNotAskAgainBox() const { return box_; }

    // Shows the window modally; answers kModalResponseStop or kModalResponseContinue.
    int runModal(const QString& title, const QString& message);

public slots:
    void continueChoiceSelected();
    void stopChoiceSelected();
    void reject() override;

private:
    bool shouldContinue_ = true;
    bool shouldStop_ = false;
    QLabel* labelMessage_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* stop_ = nullptr;
    QCheckBox* box_ = nullptr;
};

}  // namespace sumwise::ui
