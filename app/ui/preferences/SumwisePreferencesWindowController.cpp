#include "preferences/SumwisePreferencesWindowController.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/AlertBox.hpp"
#include "SumwiseImages.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/Dupliset/REPSettingsKeys.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"

namespace sumwise::ui {

using preferences::PreferencesTab;
using P = SumwisePreferences;
namespace rpt = outside::Paperlyn;
namespace rep = outside::Dupliset;
namespace fnd = outside::foundation;

SumwisePreferencesWindowController::SumwisePreferencesWindowController(fnd::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), defaults_(defaults), model_(defaults) {
    setObjectName("SumwisePreferencesWindow");
    setWindowTitle("Preferences");
    model_.setAlert([this](const std::string& m, const std::string& i) { showAlert(m, i); });
    model_.setObserver([this] {
        if (directoryMessage_) directoryMessage_->setText(QString::fromStdString(model_.forceDirectoryAttributeMessage()));
        if (fileMessage_) fileMessage_->setText(QString::fromStdString(model_.forceFileAttributeMessage()));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    for (const auto& d : preferences::preferencesTabTable()) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromUtf8(d.title).toLower() + "PreferencesButton");
        button->setText(QString::fromUtf8(d.title));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(28, 28));
        button->setAutoRaise(true);
        buttons_[static_cast<std::size_t>(d.tab)] = button;
        bar->addWidget(button);
    }
    bar->addStretch(1);
    auto* reset = new QPushButton("Reset", this);
    reset->setObjectName("resetPreferencesButton");
    reset->setToolTip("Reset every preference to its default");
    connect(reset, &QPushButton::clicked, this, &SumwisePreferencesWindowController::resetPreferences);
    bar->addWidget(reset, 0, Qt::AlignBottom);
    // A button to close by, for a person who does not know the keys; in the
    // bar, so each page keeps its own window height.
    auto* closeButton = new QPushButton("Close", this);
    closeButton->setObjectName("closePreferencesButton");
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    bar->addWidget(closeButton, 0, Qt::AlignBottom);
    layout->addLayout(bar);
    connect(buttons_[0], &QToolButton::clicked, this, &SumwisePreferencesWindowController::loadComparePreferences);
    connect(buttons_[1], &QToolButton::clicked, this, &SumwisePreferencesWindowController::loadReportPreferences);
    connect(buttons_[2], &QToolButton::clicked, this, &SumwisePreferencesWindowController::loadVerifyPreferences);
    connect(buttons_[3], &QToolButton::clicked, this, &SumwisePreferencesWindowController::loadNotificationPreferences);

    tabView_ = new QStackedWidget(this);
    tabView_->setObjectName("tabView");
    items_[0] = buildComparePage();
    items_[1] = buildReportPage();
    items_[2] = buildVerifyPage();
    items_[3] = buildNotificationsPage();
    // Each page scrolls, so a short page height never fights the contents.
    for (QWidget* item : items_) {
        auto* scroll = new QScrollArea(tabView_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(item);
        tabView_->addWidget(scroll);
    }
    layout->addWidget(tabView_, 1);
    // The usual keys close the window: Escape, Ctrl+W, and the platform's close.
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(keys)) closeKeys << keys;
    for (const QKeySequence& keys : closeKeys) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }


    // The window's first load: menus filled from the stored algorithms, then
    // the rules applied to what is stored.
    for (auto [popup, key] : {std::pair{filePopup_, P::kCompareChecksumAlgorithm},
                              std::pair{directoryPopup_, P::kCompareDirectoriesChecksumAlgorithm},
                              std::pair{reportsPopup_, P::kReportChecksumAlgorithm}}) {
        const QSignalBlocker blocker(popup);
        popup->clear();
        for (const auto& title : model_.checksumMenuTitles()) popup->addItem(QString::fromStdString(title));
        if (auto index = model_.checksumMenuIndex(key)) popup->setCurrentIndex(static_cast<int>(*index));
    }
    tabView_->setCurrentIndex(0);
    updateTabButtonImages();
    model_.windowDidLoad();
    refreshControls();
    resize(560, preferences::preferencesTabDescriptor(PreferencesTab::compare).windowHeight);
}

void SumwisePreferencesWindowController::showWindow(const QWidget* near) {
    refreshControls();
    const QScreen* screen = near != nullptr ? near->screen() : this->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // The frame, title bar included, must lie on the screen; else the
        // window goes to the middle of the window it belongs to (or the screen).
        const QRect frame = isVisible() ? frameGeometry() : QRect(pos(), size());
        if (!placed_ || !area.contains(frame)) {
            const QRect over = near != nullptr ? near->frameGeometry().intersected(area) : area;
            QRect wanted(QPoint(0, 0), size().boundedTo(area.size()));
            wanted.moveCenter((over.isEmpty() ? area : over).center());
            wanted.moveTop(std::max(wanted.top(), area.top()));
            wanted.moveLeft(std::clamp(wanted.left(), area.left(), std::max(area.left(), area.right() - wanted.width())));
            move(wanted.topLeft());
            placed_ = true;
        }
    }
    show();
    raise();
    activateWindow();
}

QString SumwisePreferencesWindowController::tabButtonImageName(PreferencesTab tab) const {
    return tabButton(tab)->property("imageName").toString();
}

std::optional<PreferencesTab> SumwisePreferencesWindowController::selectedTab() const {
    const int index = tabView_->currentIndex();
    if (index < 0 || index > 3) return std::nullopt;
    return static_cast<PreferencesTab>(index);
}

QWidget* SumwisePreferencesWindowController::control(const std::string& key) const {
    if (auto it = switches_.find(key); it != switches_.end()) return it->second;
    if (auto it = popups_.find(key); it != popups_.end()) return it->second;
    for (const auto& radio : radios_)
        if (radio.key == key) return radio.button;
    if (key == rpt::kRPTCustomOffloadReportFileNameKey) return reportsName_;
    if (key == rpt::kRPTNotesToAddToReportKey) return reportsNotes_;
    if (key == P::kAllowedCachedActivitiesRecords) return records_;
    return nullptr;
}

void SumwisePreferencesWindowController::showTab(PreferencesTab tab) {
    const int height = preferences::preferencesTabDescriptor(tab).windowHeight;
    // The top edge stays where it is; only the bottom moves.
    const QRect frame = geometry();
    setGeometry(frame.x(), frame.y(), frame.width(), height);
    tabView_->setCurrentIndex(static_cast<int>(tab));
    updateTabButtonImages();
}

void SumwisePreferencesWindowController::updateTabButtonImages() {
    const auto selected = selectedTab();
    if (!selected) return;
    for (const auto& d : preferences::preferencesTabTable()) {
        QToolButton* button = buttons_[static_cast<std::size_t>(d.tab)];
        const QString image = QString::fromUtf8(d.tab == *selected ? d.selectedImage : d.image);
        button->setProperty("imageName", image);
        button->setIcon(sumwiseIcon(image));
    }
}

void SumwisePreferencesWindowController::loadComparePreferences() { showTab(PreferencesTab::compare); }
void SumwisePreferencesWindowController::loadReportPreferences() { showTab(PreferencesTab::report); }
void SumwisePreferencesWindowController::loadVerifyPreferences() { showTab(PreferencesTab::verify); }
void SumwisePreferencesWindowController::loadNotificationPreferences() { showTab(PreferencesTab::notifications); }

QCheckBox* SumwisePreferencesWindowController::addSwitch(QWidget* page, QLayout* layout, const std::string& key,
                                                         const QString& title, std::function<void()> after) {
    auto* box = new QCheckBox(title, page);
    box->setObjectName(QString::fromStdString(key));
    layout->addWidget(box);
    switches_[key] = box;
    connect(box, &QCheckBox::toggled, this, [this, key, after = std::move(after)](bool on) {
        if (refreshing_) return;
        defaults_.setBool(on, key);
        if (after) after();
        refreshControls();
    });
    return box;
}

QRadioButton* SumwisePreferencesWindowController::addRadio(QWidget* page, QLayout* layout, const std::string& key,
                                                           bool onValue, const QString& title,
                                                           std::function<void()> after) {
    auto* radio = new QRadioButton(title, page);
    radio->setObjectName(QString::fromStdString(key) + (onValue ? "" : "Off"));
    layout->addWidget(radio);
    radios_.push_back({key, radio, onValue});
    connect(radio, &QRadioButton::toggled, this, [this, after = std::move(after)](bool on) {
        if (refreshing_ || !on) return;
        if (after) after();
        refreshControls();
    });
    return radio;
}

QComboBox* SumwisePreferencesWindowController::addPopup(QWidget* page, QLayout* layout, const std::string& key,
                                                        const QString& title) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(title, page);
    auto* popup = new QComboBox(page);
    popup->setObjectName(QString::fromStdString(key));
    row->addWidget(label);
    row->addWidget(popup, 1);
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) box->addLayout(row);
    popups_[key] = popup;
    connect(popup, &QComboBox::currentIndexChanged, this, [this, key](int index) {
        if (refreshing_) return;
        if (index < 0) return;
        model_.checksumMenuSelectionChanged(static_cast<std::size_t>(index), key);
    });
    return popup;
}

QWidget* SumwisePreferencesWindowController::buildComparePage() {
    auto* page = new QWidget;
    page->setObjectName("comparePrefsTabViewItem");
    auto* layout = new QVBoxLayout(page);

    auto* files = new QGroupBox("File comparison", page);
    auto* fl = new QVBoxLayout(files);
    auto* fileKinds = new QButtonGroup(files);
    auto* fileKindRow = new QHBoxLayout;
    fl->addLayout(fileKindRow);
    fileKinds->addButton(addRadio(files, fileKindRow, P::kCompareByChecksum, true, "By checksum",
                                  [this] { defaults_.setBool(true, P::kCompareByChecksum); model_.selectedFileComparisonParadigmChanged(); }));
    fileKinds->addButton(addRadio(files, fileKindRow, P::kCompareByChecksum, false, "By attributes",
                                  [this] { defaults_.setBool(false, P::kCompareByChecksum); model_.selectedFileComparisonParadigmChanged(); }));
    filePopup_ = addPopup(files, fl, P::kCompareChecksumAlgorithm, "Checksum algorithm");
    auto* fileAttributes = new QHBoxLayout;
    const std::pair<const char*, const char*> fileKeys[] = {{P::kFileCompareByNameAttribute, "Name"},
                                                             {P::kFileCompareBySizeAttribute, "Size"},
                                                             {P::kFileCompareByDateCreatedAttribute, "Date created"},
                                                             {P::kFileCompareByDateModifiedAttribute, "Date modified"}};
    for (const auto& [key, title] : fileKeys)
        addSwitch(files, fileAttributes, key, title, [this] { model_.fileComparisonAttributeDidChange(); });
    fl->addLayout(fileAttributes);
    fileMessage_ = new QLabel(files);
    fileMessage_->setObjectName("forceFileAttributeMessage");
    fl->addWidget(fileMessage_);
    layout->addWidget(files);

    auto* dirs = new QGroupBox("Directory comparison", page);
    auto* dl = new QVBoxLayout(dirs);
    auto* dirKinds = new QButtonGroup(dirs);
    dirKinds->addButton(addRadio(dirs, dl, P::kDirectoryCompareEquals, true, "Directories are equal",
                                 [this] { model_.selectCompareDirectoriesForEquality(); }));
    dirKinds->addButton(addRadio(dirs, dl, P::kDirectoryCompareContains, true, "Source is contained in the comparison",
                                 [this] { model_.selectCompareDirectoriesForContains(); }));
    dirKinds->addButton(addRadio(dirs, dl, P::kDirectoryCompareFileContents, true, "Files in common",
                                 [this] { model_.selectCompareDirectoriesForFileContents(); }));
    auto* dirParadigm = new QButtonGroup(dirs);
    auto* paradigmRow = new QHBoxLayout;
    dl->addLayout(paradigmRow);
    dirParadigm->addButton(addRadio(dirs, paradigmRow, P::kCompareDirectoriesByChecksum, true, "By checksum",
                                    [this] { defaults_.setBool(true, P::kCompareDirectoriesByChecksum); model_.selectedDirectoryComparisonParadigmChanged(); }));
    dirParadigm->addButton(addRadio(dirs, paradigmRow, P::kCompareDirectoriesByChecksum, false, "By attributes",
                                    [this] { defaults_.setBool(false, P::kCompareDirectoriesByChecksum); model_.selectedDirectoryComparisonParadigmChanged(); }));
    directoryPopup_ = addPopup(dirs, dl, P::kCompareDirectoriesChecksumAlgorithm, "Checksum algorithm");
    auto* dirAttributes = new QHBoxLayout;
    const std::pair<const char*, const char*> dirKeys[] = {{P::kDirectoryCompareByNameAttribute, "Name"},
                                                            {P::kDirectoryCompareBySizeAttribute, "Size"},
                                                            {P::kDirectoryCompareByDateCreatedAttribute, "Date created"},
                                                            {P::kDirectoryCompareByDateModifiedAttribute, "Date modified"}};
    for (const auto& [key, title] : dirKeys)
        addSwitch(dirs, dirAttributes, key, title, [this] { model_.directoryComparisonAttributeDidChange(); });
    dl->addLayout(dirAttributes);
    directoryMessage_ = new QLabel(dirs);
    directoryMessage_->setObjectName("forceDirectoryAttributeMessage");
    dl->addWidget(directoryMessage_);
    layout->addWidget(dirs);
    layout->addStretch(1);
    return page;
}

QWidget* SumwisePreferencesWindowController::buildReportPage() {
    auto* page = new QWidget;
    page->setObjectName("reportPrefsTabViewItem");
    auto* layout = new QVBoxLayout(page);
    auto* kinds = new QGroupBox("Reports", page);
    auto* kl = new QVBoxLayout(kinds);
    addSwitch(kinds, kl, rpt::kRPTGenerateReportsKey, "Generate reports");
    auto* types = new QHBoxLayout;
    addSwitch(kinds, types, rpt::kRPTGeneratePDFKey, "PDF");
    addSwitch(kinds, types, rpt::kRPTGenerateTXTKey, "TXT");
    addSwitch(kinds, types, rpt::kRPTGenerateCSVKey, "CSV");
    addSwitch(kinds, types, P::kReportOutputMHL, "MHL");
    addSwitch(kinds, types, P::kReportOutputChecksum, "Checksum list",
              [this] { model_.reportTypeNeedingChecksumsDidChange(); });
    kl->addLayout(types);
    addSwitch(kinds, kl, P::kReportIncludeChecksumInReport, "Include checksums in reports",
              [this] { model_.includeChecksumInReportDidChange(); });
    reportsPopup_ = addPopup(kinds, kl, P::kReportChecksumAlgorithm, "Checksum algorithm");
    addSwitch(kinds, kl, rpt::kRPTVerboseLoggingKey, "Verbose reports");
    addSwitch(kinds, kl, rpt::kRPTOnlyIncludeVideoFilesInReportsKey, "Only include video files");
    addSwitch(kinds, kl, rep::kREPPreferencesIgnoreHiddenKey, "Ignore hidden files");
    layout->addWidget(kinds);

    auto* thumbs = new QGroupBox("Thumbnails", page);
    auto* tl = new QVBoxLayout(thumbs);
    addSwitch(thumbs, tl, rep::kREPPreferencesGenerateThumbnailsKey, "Generate thumbnails");
    addSwitch(thumbs, tl, rep::kREPPreferencesFirstThumbnailAtZeroKey, "First thumbnail at the first frame");
    addSwitch(thumbs, tl, rep::kREPPreferencesGenerateMultipleThumbnails, "Several thumbnails per clip");
    layout->addWidget(thumbs);

    auto* output = new QGroupBox("Output", page);
    auto* ol = new QVBoxLayout(output);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Report name", output));
    reportsName_ = new QLineEdit(output);
    reportsName_->setObjectName("reportsNameTextField");
    nameRow->addWidget(reportsName_, 1);
    ol->addLayout(nameRow);
    connect(reportsName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        defaults_.setObject(fnd::DefaultsValue(text.toStdString()), rpt::kRPTCustomOffloadReportFileNameKey);
    });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel("Report folder", output));
    reportFolder_ = new QLabel(output);
    reportFolder_->setObjectName("reportFolderLabel");
    reportFolder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderRow->addWidget(reportFolder_, 1);
    auto* browseFolder = new QPushButton("Choose...", output);
    browseFolder->setObjectName("browseForCommonReportFolder");
    connect(browseFolder, &QPushButton::clicked, this, &SumwisePreferencesWindowController::browseForCommonReportFolder);
    folderRow->addWidget(browseFolder);
    ol->addLayout(folderRow);
    addSwitch(output, ol, rpt::kRPTAddNotesToReportKey, "Add notes to reports");
    reportsNotes_ = new QPlainTextEdit(output);
    reportsNotes_->setObjectName("reportsNotesTextView");
    reportsNotes_->setFixedHeight(70);
    ol->addWidget(reportsNotes_);
    connect(reportsNotes_, &QPlainTextEdit::textChanged, this, [this] {
        if (refreshing_) return;
        defaults_.setObject(fnd::DefaultsValue(reportsNotes_->toPlainText().toStdString()), rpt::kRPTNotesToAddToReportKey);
    });
    addSwitch(output, ol, rpt::KRPTUsePDFCustomLogoKey, "Use a custom PDF header image");
    auto* imageRow = new QHBoxLayout;
    headerImage_ = new QLabel(output);
    headerImage_->setObjectName("headerImageLabel");
    imageRow->addWidget(headerImage_, 1);
    auto* browseImage = new QPushButton("Choose Image...", output);
    browseImage->setObjectName("browseForCustomPDFHeaderImage");
    connect(browseImage, &QPushButton::clicked, this, &SumwisePreferencesWindowController::browseForCustomPDFHeaderImage);
    imageRow->addWidget(browseImage);
    ol->addLayout(imageRow);
    layout->addWidget(output);
    layout->addStretch(1);
    return page;
}

QWidget* SumwisePreferencesWindowController::buildVerifyPage() {
    auto* page = new QWidget;
    page->setObjectName("verifyPrefsTabViewItem");
    auto* layout = new QVBoxLayout(page);
    // Going on past errors changes what the warning is about, so it asks again.
    addSwitch(page, layout, P::kMHLAlwaysRunFullMHLVerification, "Always run a full verification (do not stop at the first error)",
              [this] { model_.mhlHaltVerificationOnErrorDidChange(); });
    addSwitch(page, layout, P::kMHLDoNotWarnWhenMHLVerificationErrors, "Do not warn when a verification finds errors");
    layout->addStretch(1);
    return page;
}

QWidget* SumwisePreferencesWindowController::buildNotificationsPage() {
    auto* page = new QWidget;
    page->setObjectName("notificationsPrefsTabViewItem");
    auto* layout = new QVBoxLayout(page);
    addSwitch(page, layout, P::kEnableDesktopNotifications, "Show a desktop notification when an activity ends");
    addSwitch(page, layout, P::kPlaySoundUponActivityCompletion, "Play a sound when an activity ends");
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("History entries kept per kind", page));
    records_ = new QSpinBox(page);
    records_->setObjectName(P::kAllowedCachedActivitiesRecords);
    records_->setRange(1, 1000);
    row->addWidget(records_);
    row->addStretch(1);
    layout->addLayout(row);
    connect(records_, &QSpinBox::valueChanged, this, [this](int value) {
        if (refreshing_) return;
        defaults_.setInteger(value, P::kAllowedCachedActivitiesRecords);
    });
    layout->addStretch(1);
    return page;
}

void SumwisePreferencesWindowController::refreshControls() {
    refreshing_ = true;
    for (auto& [key, box] : switches_) box->setChecked(defaults_.boolForKey(key));
    for (auto& radio : radios_) {
        const bool on = defaults_.boolForKey(radio.key) == radio.onValue;
        if (on) radio.button->setChecked(true);
    }
    for (auto& [key, popup] : popups_) {
        if (auto index = model_.checksumMenuIndex(key)) popup->setCurrentIndex(static_cast<int>(*index));
    }
    // The forced switches are shown on and cannot be changed.
    const bool fileByChecksum = defaults_.boolForKey(P::kCompareByChecksum);
    for (const auto& key : P::fileComparisonAttributeKeys()) switches_.at(key)->setEnabled(!fileByChecksum);
    switches_.at(P::kDirectoryCompareByNameAttribute)
        ->setEnabled(!model_.forceDirectoryNameSelection() && !model_.forceDirectorySizeSelection());
    switches_.at(P::kDirectoryCompareBySizeAttribute)->setEnabled(!model_.forceDirectorySizeSelection());
    switches_.at(P::kDirectoryCompareByDateCreatedAttribute)->setEnabled(!model_.forceDirectorySizeSelection());
    switches_.at(P::kDirectoryCompareByDateModifiedAttribute)->setEnabled(!model_.forceDirectorySizeSelection());
    filePopup_->setEnabled(fileByChecksum);
    directoryPopup_->setEnabled(defaults_.boolForKey(P::kCompareDirectoriesByChecksum));
    const QString name = QString::fromStdString(defaults_.stringForKey(rpt::kRPTCustomOffloadReportFileNameKey).value_or(""));
    if (reportsName_->text() != name) reportsName_->setText(name);
    const QString notes = QString::fromStdString(defaults_.stringForKey(rpt::kRPTNotesToAddToReportKey).value_or(""));
    if (reportsNotes_->toPlainText() != notes) reportsNotes_->setPlainText(notes);
    reportFolder_->setText(QString::fromStdString(defaults_.stringForKey(rpt::kRPTCommonLogFolderKey).value_or("")));
    headerImage_->setText(QString::fromStdString(defaults_.stringForKey(rpt::KRPTPDFCustomLogoFileLocationKey).value_or("")));
    records_->setValue(static_cast<int>(std::clamp<std::int64_t>(defaults_.integerForKey(P::kAllowedCachedActivitiesRecords), 1, 1000)));
    directoryMessage_->setText(QString::fromStdString(model_.forceDirectoryAttributeMessage()));
    fileMessage_->setText(QString::fromStdString(model_.forceFileAttributeMessage()));
    refreshing_ = false;
}

void SumwisePreferencesWindowController::browseForCommonReportFolder() {
    const QString start = QString::fromStdString(defaults_.stringForKey(rpt::kRPTCommonLogFolderKey).value_or(""));
    std::optional<QString> chosen;
    if (directoryChooser) {
        chosen = directoryChooser(preferences::kChooseReportDirectoryTitle, start);
    } else {
        QFileDialog dialog(this, preferences::kChooseReportDirectoryTitle);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (!start.isEmpty() && QFileInfo(start).isDir()) dialog.setDirectory(start);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().front();
    }
    if (!chosen || chosen->isEmpty()) return;
    model_.useReportFolder(chosen->toStdString());
    refreshControls();
}

void SumwisePreferencesWindowController::browseForCustomPDFHeaderImage() {
    std::optional<QString> chosen;
    if (imageChooser) {
        chosen = imageChooser(preferences::kSelectHeaderImageTitle);
    } else {
        QStringList patterns;
        for (const auto& type : preferences::headerImageFileTypes()) patterns << "*." + QString::fromStdString(type);
        QFileDialog dialog(this, preferences::kSelectHeaderImageTitle);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter("Images (" + patterns.join(' ') + ")");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().front();
    }
    if (!chosen || chosen->isEmpty()) return;
    QImageReader reader(*chosen);
    const bool loadable = reader.canRead() && !reader.read().isNull();
    model_.useHeaderImage(chosen->toStdString(), loadable);
    refreshControls();
}

void SumwisePreferencesWindowController::resetPreferences() {
    model_.resetPreferences();
    refreshControls();
}

void SumwisePreferencesWindowController::showAlert(const std::string& message, const std::string& informative) {
    if (alert) {
        alert(QString::fromStdString(message), QString::fromStdString(informative));
        return;
    }
    runAlertBox(QMessageBox::Information, QString::fromStdString(message), QString::fromStdString(informative), this);
}

}  // namespace sumwise::ui
