// Modal windows answered by a timer, and the layers under the window.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "WarningWindowController.hpp"
#include "WidgetTestSupport.hpp"
#include "outside/ORBLibrary/ORBLicenseAgreementWindowController.hpp"
#include "outside/ORBLibrary/ORBViewPlacement.hpp"
#include "outside/QuillonUpdater/QuillonUpdater.hpp"
#include "outside/Volumery/MountTable.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

// Presses the button once the dialog is showing.
void pressWhenShown(QDialog* dialog, std::function<void()> press) {
    auto* timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, press] {
        if (!dialog->isVisible()) return;
        timer->stop();
        press();
    });
    timer->start();
}

TEST(WarningWindow, AnswersStopThenContinueAndKeepsTheBox) {
    WarningWindowController warning;
    EXPECT_TRUE(warning.shouldContinue());
    EXPECT_FALSE(warning.shouldStop());
    pressWhenShown(&warning, [&] {
        warning.doNotAskAgainBox()->setChecked(true);
        warning.stopButton()->click();
    });
    EXPECT_EQ(warning.runModal("MHL Verification", "A file failed verification."), kModalResponseStop);
    EXPECT_EQ(warning.labelMessage()->text(), "A file failed verification.");
    EXPECT_EQ(warning.windowTitle(), "MHL Verification");
    EXPECT_TRUE(warning.shouldStop());
    EXPECT_FALSE(warning.shouldContinue());
    EXPECT_TRUE(warning.doNotAskAgain());

    pressWhenShown(&warning, [&] { warning.continueButton()->click(); });
    EXPECT_EQ(warning.runModal("Again", "Continue?"), kModalResponseContinue);
    EXPECT_TRUE(warning.shouldContinue());
    EXPECT_FALSE(warning.shouldStop());
    EXPECT_TRUE(warning.doNotAskAgain()) << "nothing clears the box";

    // Closed by other means: the question still ends, as Stop.
    pressWhenShown(&warning, [&] { warning.reject(); });
    EXPECT_EQ(warning.runModal("Closed", "Close me"), kModalResponseStop);

    WarningWindowController other;
    EXPECT_FALSE(other.doNotAskAgain()) << "each window has its own box";
}

TEST(LicenseAgreement, ShownUntilAgreed) {
    auto& defaults = outside::foundation::UserDefaults::standard();
    defaults.setBool(false, outside::ORBLibrary::kORBLicenseAgreementAcceptedKey);
    outside::ORBLibrary::ORBLicenseAgreementWindowController license;
    pressWhenShown(&license, [&] { license.declineButton()->click(); });
    EXPECT_FALSE(license.runIfRequired());
    EXPECT_FALSE(outside::ORBLibrary::ORBLicenseAgreementWindowController::hasAgreed());
    pressWhenShown(&license, [&] { license.agreeButton()->click(); });
    EXPECT_TRUE(license.runIfRequired());
    EXPECT_TRUE(outside::ORBLibrary::ORBLicenseAgreementWindowController::hasAgreed());
    EXPECT_TRUE(license.runIfRequired()) << "not shown again";
    EXPECT_FALSE(license.isVisible());
}

TEST(ViewPlacement, OnlyOneChildShows) {
    QWidget container;
    container.resize(300, 200);
    auto* a = new QWidget;
    auto* b = new QWidget;
    b->setFixedSize(40, 30);
    outside::ORBLibrary::positionViewAsTheSolitarySubView(a, &container, true);
    outside::ORBLibrary::positionViewAsTheSolitarySubView(a, &container, true);
    container.show();
    testing::settleEvents();
    EXPECT_EQ(a->size(), container.size());
    outside::ORBLibrary::positionViewAsTheSolitarySubViewCentered(b, &container);
    testing::settleEvents();
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->geometry().center(), container.rect().center());
}

TEST(MountTable, ParsesMountInfoAndKeepsUserVolumes) {
    const char* text =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "90 25 8:17 / /media/crew/CARD\\040A001 ro,nosuid shared:40 - exfat /dev/sdb1 ro\n"
        "91 25 0:50 / /media/crew/tmp rw - tmpfs tmpfs rw\n"
        "92 25 8:33 / /mnt/raid rw - xfs /dev/md0 rw\n"
        "garbage line\n"
        "93 25 8:49 / relative rw - ext4 /dev/sdd1 rw\n";
    const auto mounts = outside::Volumery::parseMountInfo(text);
    ASSERT_EQ(mounts.size(), 5U);
    EXPECT_EQ(mounts[2].mountPoint, std::filesystem::path("/media/crew/CARD A001"));
    EXPECT_TRUE(mounts[2].readOnly);
    EXPECT_EQ(mounts[2].fileSystemType, "exfat");
    const auto volumes = outside::Volumery::userVolumes(mounts);
    std::vector<std::string> points;
    for (const auto& v : volumes) points.push_back(v.mountPoint.string());
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/media/crew/CARD A001", "/mnt/raid"}));
    EXPECT_FALSE(outside::Volumery::currentMounts().empty()) << "this process has a mount table";
}

TEST(Updater, NeverReachesOutByItself) {
    auto& updater = outside::QuillonUpdater::QuillonUpdater::shared();
    updater.setSendsSystemProfile(true);
    EXPECT_TRUE(updater.sendsSystemProfile());
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    updater.setSendsSystemProfile(false);
}

}  // namespace
}  // namespace sumwise::ui
