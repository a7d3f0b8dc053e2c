#pragma once
// The preferences window: four pages chosen by image buttons, every switch
// stored under its key as soon as it changes, and the rules between settings
// of preferences::SumwisePreferencesWindowModel applied after each change.
// The page changes the window's height and keeps its top edge in place.

#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "preferences/SumwisePreferencesWindowModel.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace sumwise::ui {

class SumwisePreferencesWindowController : public QWidget {
    Q_OBJECT
public:
    explicit SumwisePreferencesWindowController(
        outside::foundation::UserDefaults& defaults = outside::foundation::UserDefaults::standard(),
        QWidget* parent = nullptr);

    preferences::SumwisePreferencesWindowModel& model() { return model_; }

    // Shows the window with the controls read again from the stored values
    // (the window may be made before the defaults are registered), placed on
    // the screen of near (centred over it) when it is not wholly on a screen.
    void showWindow(const QWidget* near = nullptr);

    // Hooks; empty ones use the real dialogs.
    std::function<void(const QString& message, const QString& informative)> alert;
    // (title, starting folder) -> the chosen folder; nothing when cancelled.
    std::function<std::optional<QString>(const QString&, const QString&)> directoryChooser;
    std::function<std::optional<QString>(const QString&)> imageChooser;

    QStackedWidget* tabView() const { return tabView_; }
    QWidget* tabViewItem(preferences::PreferencesTab tab) const { return items_[static_cast<std::size_t>(tab)]; }
    QToolButton* tabButton(preferences::PreferencesTab tab) const { return buttons_[static_cast<std::size_t>(tab)]; }
    QString tabButtonImageName(preferences::PreferencesTab tab) const;
    std::optional<preferences::PreferencesTab> selectedTab() const;
    // The control bound to a key (a switch, a menu, a field).
    QWidget* control(const std::string& key) const;
    QComboBox* fileChecksumAlgorithmPopup() const { return filePopup_; }
    QComboBox* directoryChecksumAlgorithmPopup() const { return directoryPopup_; }
    QComboBox* reportsAlgorithmPopup() const { return reportsPopup_; }
    QLineEdit* reportsNameTextField() const { return reportsName_; }
    QPlainTextEdit* reportsNotesTextView() const { return reportsNotes_; }
    QLabel* directoryAttributeMessageLabel() const { return directoryMessage_; }
    QLabel* fileAttributeMessageLabel() const { return fileMessage_; }

    // Rereads every control from the settings.
    void refreshControls();

public slots:
    void loadComparePreferences();
    void loadReportPreferences();
    void loadVerifyPreferences();
    void loadNotificationPreferences();
    void browseForCommonReportFolder();
    void browseForCustomPDFHeaderImage();
    void resetPreferences();

private:
    void showTab(preferences::PreferencesTab tab);
    void updateTabButtonImages();
    QCheckBox* addSwitch(QWidget* page, class QLayout* layout, const std::string& key, const QString& title,
                         std::function<void()> after = {});
    QRadioButton* addRadio(QWidget* page, class QLayout* layout, const std::string& key, bool onValue,
                           const QString& title, std::function<void()> after);
    QComboBox* addPopup(QWidget* page, class QLayout* layout, const std::string& key, const QString& title);
    void showAlert(const std::string& message, const std::string& informative);
    QWidget* buildComparePage();
    QWidget* buildReportPage();
    QWidget* buildVerifyPage();
    QWidget* buildNotificationsPage();

    outside::foundation::UserDefaults& defaults_;
    preferences::SumwisePreferencesWindowModel model_;
    QStackedWidget* tabView_ = nullptr;
    std::array<QWidget*, 4> items_{};
    std::array<QToolButton*, 4> buttons_{};
    QComboBox* filePopup_ = nullptr;
    QComboBox* directoryPopup_ = nullptr;
    QComboBox* reportsPopup_ = nullptr;
    QLineEdit* reportsName_ = nullptr;
    QPlainTextEdit* reportsNotes_ = nullptr;
    QLabel* directoryMessage_ = nullptr;
    QLabel* fileMessage_ = nullptr;
    QLabel* reportFolder_ = nullptr;
    QLabel* headerImage_ = nullptr;
    QSpinBox* records_ = nullptr;
    std::map<std::string, QCheckBox*> switches_;
    struct Radio { std::string key; QRadioButton* button; bool onValue; };
    std::vector<Radio> radios_;
    std::map<std::string, QComboBox*> popups_;
    bool refreshing_ = false;
    bool placed_ = false;
};

}  // namespace sumwise::ui
