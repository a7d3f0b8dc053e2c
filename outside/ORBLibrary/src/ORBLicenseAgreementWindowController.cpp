#include "outside/ORBLibrary/ORBLicenseAgreementWindowController.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "outside/foundation/UserDefaults.hpp"

namespace outside::ORBLibrary {

namespace {
const char* kAgreementText =
    "Quillon Works End-User Licence Agreement\n\n"
    "This software is licensed, not sold. You may install and use it on computers you own or control "
    "to verify, compare and report on media files.\n\n"
    "The software is provided \"as is\", without warranty of any kind. Always keep more than one copy of "
    "media you cannot afford to lose; the software checks copies, it does not make them safe by itself.\n\n"
    "By choosing Agree you accept these terms.";
}

ORBLicenseAgreementWindowController::ORBLicenseAgreementWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("ORBLicenseAgreementWindowController");
    setWindowTitle("Licence Agreement");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel("Please read the licence agreement before you use the application.", this);
    heading->setWordWrap(true);
    auto* text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setPlainText(kAgreementText);
    auto* buttons = new QDialogButtonBox(this);
    decline_ = buttons->addButton("Decline", QDialogButtonBox::RejectRole);
    agree_ = buttons->addButton("Agree", QDialogButtonBox::AcceptRole);
    agree_->setDefault(true);
    layout->addWidget(heading);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 380);
}

bool ORBLicenseAgreementWindowController::hasAgreed() {
    return foundation::UserDefaults::standard().boolForKey(kORBLicenseAgreementAcceptedKey);
}

bool ORBLicenseAgreementWindowController::runIfRequired() {
    if (hasAgreed()) return true;
    if (exec() != QDialog::Accepted) return false;
    foundation::UserDefaults::standard().setBool(true, kORBLicenseAgreementAcceptedKey);
    return true;
}

}  // namespace outside::ORBLibrary
