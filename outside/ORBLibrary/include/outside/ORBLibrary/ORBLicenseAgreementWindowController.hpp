#pragma once
// The end-user licence agreement: shown once, until the user agrees. The
// answer is kept in the application's settings.

#include <QDialog>

class QPushButton;

namespace outside::ORBLibrary {

inline constexpr const char* kORBLicenseAgreementAcceptedKey = "ORBLicenseAgreementAccepted";

class ORBLicenseAgreementWindowController : public QDialog {
    Q_OBJECT
public:
    explicit ORBLicenseAgreementWindowController(QWidget* parent = nullptr);

    static bool hasAgreed();
    // Shows the agreement modally when the user has not agreed yet; answers
    // whether the user has agreed (now or before).
    bool runIfRequired();

    QPushButton* agreeButton() const { return agree_; }
    QPushButton* declineButton() const { return decline_; }

private:
    QPushButton* agree_ = nullptr;
    QPushButton* decline_ = nullptr;
};

}  // namespace outside::ORBLibrary
