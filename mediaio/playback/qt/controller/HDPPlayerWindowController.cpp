// The player window controller's state, its start-up, the loads that build a playback item
// dictionary, and closing the window.

#include "controller/HDPPlayerWindowController.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "controller/HDPPlayerWindow.hpp"
#include "controller/HDPTimingPopUpButton.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/window/HDPApplePlayer.hpp"
#include "playback/window/HDPFramePlayer.hpp"
#include "window/HDPPlaybackControllerView.hpp"
#include "window/HDPPlaybackSlider.hpp"
#include "window/HDPPlaybackWindowTitleBarView.hpp"
#include "window/HDPPlayerWindowArtwork.hpp"
#include "window/HDPTrimPointSlider.hpp"
#include "window/HDPVolumeSlider.hpp"

namespace mediorb {

namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

namespace {

// Turns the close of a window into the controller's windowWillClose.
class HDPWindowCloseWatcher : public QObject {
public:
    HDPWindowCloseWatcher(QObject* parent, std::weak_ptr<HDPPlayerWindowController> controller)
        : QObject(parent), controller_(std::move(controller)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            if (auto controller = controller_.lock()) controller->windowWillClose();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::weak_ptr<HDPPlayerWindowController> controller_;
};

// A metadata value as an option value: numbers, booleans, text and sizes travel; other
// kinds give nothing.
std::optional<avm::AVMOptionValue> optionValueOfMetadata(const MetadataValue& value) {
    switch (value.kind()) {
    case MetadataValue::Kind::boolean: return avm::AVMOptionValue(*value.boolValue());
    case MetadataValue::Kind::unsignedInteger: return avm::AVMOptionValue(*value.unsignedValue());
    case MetadataValue::Kind::signedInteger: return avm::AVMOptionValue(*value.signedValue());
    case MetadataValue::Kind::real: return avm::AVMOptionValue(*value.doubleValue());
    case MetadataValue::Kind::text: return avm::AVMOptionValue(*value.textValue());
    case MetadataValue::Kind::size: {
        const auto size = *value.sizeValue();
        return avm::AVMOptionValue(avm::AVMSize{size.width, size.height});
    }
    default: return std::nullopt;
    }
}

// The URLs of a list of URL or text values; other entries are skipped.
avm::AVMOptionList audioURLListOfMetadata(const MetadataValue* value) {
    avm::AVMOptionList urls;
    if (!value || !value->listValue()) return urls;
    for (const auto& entry : *value->listValue()) {
        if (auto url = entry.urlValue()) urls.emplace_back(url->string());
        else if (const auto* text = entry.textValue()) urls.emplace_back(*text);
    }
    return urls;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

// --- Creation and start-up ---

HDPPlayerWindowController::HDPPlayerWindowController()
    : framePlayer_(std::make_shared<HDPFramePlayer>()), applePlayer_(std::make_shared<HDPApplePlayer>()) {}

std::shared_ptr<HDPPlayerWindowController::LoadToken> HDPPlayerWindowController::beginLoad() {
    return std::make_shared<LoadToken>(loadsInFlight_);
}

void HDPPlayerWindowController::stopLoading() { loadsInFlight_->stop(); }

bool HDPPlayerWindowController::waitForLoadsToEnd(std::chrono::milliseconds limit) {
    return loadsInFlight_->waitForNone(limit);
}

std::shared_ptr<HDPPlayerWindowController> HDPPlayerWindowController::playerWindowController() {
    initializeClass();
    struct Made : HDPPlayerWindowController {};
    std::shared_ptr<HDPPlayerWindowController> controller = std::make_shared<Made>();
    controller->buildWindows();
    controller->awakeFromNib();
    return controller;
}

HDPPlayerWindowController::~HDPPlayerWindowController() {
    if (endObserved_) fnd::NotificationCenter::defaultCenter().removeObserver(endObservation_);
    if (auto player = observedAppleVideoPlayer_.lock()) {
        if (auto apple = std::dynamic_pointer_cast<AVPAppleVideoTrackPlayer>(player)) apple->setPlayerLayerReadyObserver({});
    }
    appleWindow_ = nullptr;
    window_ = nullptr;
    ensureRedDecodingHasEndedWithTermination(terminateAfterRedPlayback());
    // The windows are ours whether or not the outlets were cleared. The last owner may let
    // go of the controller on a worker queue; widgets are deleted on the main thread only.
    std::vector<QPointer<QWidget>> windows = std::move(ownedWindows_);
    auto& main = fnd::MainQueue::shared();
    if (main.isMainThread()) {
        for (auto& w : windows) delete w.data();
    } else {
        main.async([windows = std::move(windows)] {
            for (const auto& w : windows) delete w.data();
        });
    }
}

void HDPPlayerWindowController::initializeClass() {
    static std::once_flag once;
    std::call_once(once, [] { outside::QuillonFFmpegToolbox::FFMBase::registerCodecs(); });
}

void HDPPlayerWindowController::buildWindows() {
    // The frame window: title bar, video, transport bin, on the player window's gradient.
    auto* frameWindow = new HDPPlayerWindow(nullptr, Qt::Window);
    frameWindow->setObjectName(QStringLiteral("window"));
    auto* frameLayout = new QVBoxLayout(frameWindow);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    // The window follows the frames the controller computes, not its children's sizes.
    frameLayout->setSizeConstraint(QLayout::SetNoConstraint);
    framePlayerTitleBarView_ = new HDPPlaybackWindowTitleBarView(frameWindow);
    framePlayerTitleBarView_->setObjectName(QStringLiteral("framePlayerTitleBarView"));
    frameVideoArea_ = new QWidget(frameWindow);
    frameVideoArea_->setObjectName(QStringLiteral("frameVideoArea"));
    frameVideoArea_->setLayout(new QVBoxLayout);
    frameVideoArea_->layout()->setContentsMargins(0, 0, 0, 0);
    frameWindowPlaybackControllerBin_ = new QWidget(frameWindow);
    frameWindowPlaybackControllerBin_->setObjectName(QStringLiteral("frameWindowPlaybackControllerBin"));
    frameWindowPlaybackControllerBin_->setLayout(new QVBoxLayout);
    frameWindowPlaybackControllerBin_->layout()->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(framePlayerTitleBarView_);
    frameLayout->addWidget(frameVideoArea_, 1);
    frameLayout->addWidget(frameWindowPlaybackControllerBin_);
    window_ = frameWindow;

    // The window of the platform player: a player window too, so that a forced or the
    // video's own ratio holds when the user drags an edge.
    auto* apple = new HDPPlayerWindow(nullptr, Qt::Window);
    apple->setObjectName(QStringLiteral("appleWindow"));
    auto* appleLayout = new QVBoxLayout(apple);
    appleLayout->setContentsMargins(0, 0, 0, 0);
    appleLayout->setSpacing(0);
    appleLayout->setSizeConstraint(QLayout::SetNoConstraint);
    appleTitleBarView_ = new HDPPlaybackWindowTitleBarView(apple);
    appleTitleBarView_->setObjectName(QStringLiteral("appleTitleBarView"));
    avPlayerView_ = new QWidget(apple);
    avPlayerView_->setObjectName(QStringLiteral("avPlayerView"));
    appleWindowPlaybackControllerBin_ = new QWidget(apple);
    appleWindowPlaybackControllerBin_->setObjectName(QStringLiteral("appleWindowPlaybackControllerBin"));
    appleWindowPlaybackControllerBin_->setLayout(new QVBoxLayout);
    appleWindowPlaybackControllerBin_->layout()->setContentsMargins(0, 0, 0, 0);
    appleLayout->addWidget(appleTitleBarView_);
    appleLayout->addWidget(avPlayerView_, 1);
    appleLayout->addWidget(appleWindowPlaybackControllerBin_);
    appleWindow_ = apple;

    // The transport bar, first in the frame window's bin.
    playbackControllerView_ = new HDPPlaybackControllerView(frameWindowPlaybackControllerBin_);
    playbackControllerView_->setObjectName(QStringLiteral("playbackControllerView"));
    // The window's frame is the video plus this bar: its height is fixed.
    playbackControllerView_->setFixedHeight(kPlaybackControllerViewHeight);
    auto* bar = new QHBoxLayout(playbackControllerView_);
    bar->setContentsMargins(6, 4, 6, 4);
    playPauseButton_ = new QPushButton(playbackControllerView_);
    playPauseButton_->setObjectName(QStringLiteral("playPauseButton"));
    playbackSlider_ = new HDPPlaybackSlider(playbackControllerView_);
    playbackSlider_->setObjectName(QStringLiteral("playbackSlider"));
    trimSlider_ = new HDPTrimPointSlider(playbackControllerView_);
    trimSlider_->setObjectName(QStringLiteral("trimSlider"));
    auto* popUpTimestamp = new HDPTimingPopUpButton(playbackControllerView_);
    popUpTimestamp->setCell(std::make_unique<HDPTimingPopUpButtonCell>());
    popUpTimestamp_ = popUpTimestamp;
    popUpTimestamp_->setObjectName(QStringLiteral("popUpTimestamp"));
    popUpTimestamp_->addItems({QStringLiteral("Elapsed Time"), QStringLiteral("Frame Number"), QStringLiteral("Timecode"),
                               QStringLiteral("Non-Drop-Frame Timecode"), QStringLiteral("Drop-Frame Timecode"),
                               QStringLiteral("Timecode Frame Number")});
    auto* timeStampLabel = new QLabel(playbackControllerView_);
    timeStampLabel->setObjectName(QStringLiteral("timeStampLabel"));
    timeStampLabel->setMinimumWidth(96);
    timeStampLabel->setAlignment(Qt::AlignCenter);
    // Light text on the bar's near-black gradient, as its other controls draw, so that it
    // can be read in any desktop theme.
    {
        QPalette palette = timeStampLabel->palette();
        palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
        palette.setColor(QPalette::Text, QColor(235, 235, 235));
        timeStampLabel->setPalette(palette);
    }
    timeStampLabel_ = timeStampLabel;
    sliderAudioVolume_ = new HDPVolumeSlider(playbackControllerView_);
    sliderAudioVolume_->setObjectName(QStringLiteral("sliderAudioVolume"));
    volumeLevelImageView_ = new QLabel(playbackControllerView_);
    volumeLevelImageView_->setObjectName(QStringLiteral("volumeLevelImageView"));
    auto* sliders = new QVBoxLayout;
    sliders->addWidget(playbackSlider_);
    sliders->addWidget(trimSlider_);
    bar->addWidget(playPauseButton_);
    bar->addLayout(sliders, 1);
    bar->addWidget(timeStampLabel_);
    bar->addWidget(popUpTimestamp_);
    bar->addWidget(volumeLevelImageView_);
    bar->addWidget(sliderAudioVolume_);
    frameWindowPlaybackControllerBin_->layout()->addWidget(playbackControllerView_);

    // Menu items of the window.
    auto makeAction = [frameWindow](const char* name, const char* title) {
        auto* action = new QAction(QString::fromUtf8(title), frameWindow);
        action->setObjectName(QString::fromUtf8(name));
        frameWindow->addAction(action);
        return action;
    };
    menuDefaultAspectRatio_ = makeAction("menuDefaultAspectRatio", "Default");
    menuItem16x9_ = makeAction("menuItem16x9", "16:9");
    menuItem4x3_ = makeAction("menuItem4x3", "4:3");
    menuItem5x4_ = makeAction("menuItem5x4", "5:4");
    menuItemShowInOutPoints_ = makeAction("menuItemShowInOutPoints", "Show Trim Points");

    // The time display's popover and its view.
    popoverTimeDisplay_ = new QWidget(frameWindow, Qt::Popup);
    popoverTimeDisplay_->setObjectName(QStringLiteral("popoverTimeDisplay"));
    controllerPopoverTimeDisplay_ = new QWidget(popoverTimeDisplay_);
    controllerPopoverTimeDisplay_->setObjectName(QStringLiteral("controllerPopoverTimeDisplay"));
    viewTimeDisplay_ = new QWidget(controllerPopoverTimeDisplay_);
    viewTimeDisplay_->setObjectName(QStringLiteral("viewTimeDisplay"));

    // The help window.
    auto* help = new QWidget(nullptr, Qt::Window);
    help->setObjectName(QStringLiteral("helpWindow"));
    help->setWindowTitle(QStringLiteral("Vistrel Player Help"));
    auto* helpText = new QTextBrowser(help);
    helpPDFView_ = helpText;
    helpPDFView_->setObjectName(QStringLiteral("helpPDFView"));
    auto* helpLayout = new QVBoxLayout(help);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->addWidget(helpText);
    help->resize(520, 560);
    helpWindow_ = help;

    ownedWindows_ = {QPointer<QWidget>(frameWindow), QPointer<QWidget>(apple), QPointer<QWidget>(help)};
    auto* watcher = new HDPWindowCloseWatcher(frameWindow, weak_from_this());
    frameWindow->installEventFilter(watcher);
    apple->installEventFilter(new HDPWindowCloseWatcher(apple, weak_from_this()));
}

void HDPPlayerWindowController::setHelpPageHtml(const QString& html) {
    if (auto* page = qobject_cast<QTextBrowser*>(helpPDFView_)) page->setHtml(html);
}

QLabel* HDPPlayerWindowController::timeStampLabel() const { return qobject_cast<QLabel*>(timeStampLabel_.data()); }

void HDPPlayerWindowController::setFrameTimeStampValue(std::optional<std::string> value) {
    frameTimeStampValue_.set(value);
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    auto show = [weak, text = QString::fromStdString(value.value_or(std::string()))] {
        const auto controller = weak.lock();
        if (QLabel* label = controller ? controller->timeStampLabel() : nullptr) label->setText(text);
    };
    if (fnd::MainQueue::shared().isMainThread()) show();
    else fnd::MainQueue::shared().async(std::move(show));
}

void HDPPlayerWindowController::awakeFromNib() {
    setActivePlayer(nullptr);
    activeWindow_ = nullptr;
    setDecodeOptions(std::nullopt);
    timecodeDisplayQueue_ = std::make_unique<fnd::SerialQueue>("timecode queue");
    if (avPlayerView_) {
        avPlayerView_->setAutoFillBackground(true);
        QPalette palette = avPlayerView_->palette();
        palette.setColor(QPalette::Window, Qt::black);
        avPlayerView_->setPalette(palette);
    }
    setTsLastFrameNumber(0);
    setTsLastVideoFrameRate(avm::kAVMFrameRateGlobal);
    setNaturalDimensions(std::nullopt);
    setPlaybackDimensions(std::nullopt);
    setRedDecodeQueue(nullptr);
    setTimecodeFrameOffset(0);
    setShowHalfStepOption(false);
    setTerminateAfterRedPlayback(false);
    setHalfStepTimecodePlayback(false);
    setTimecodeManager(nullptr);
    setMultipleFilePlaybackRegistry(std::nullopt);
    setColorTransformer(nullptr);
    setLoopPlayback(false);
    setNativeDisplayTypeForLoadedVideo(TimeStampDisplayType::elapsedTime);
    setSelectedTimeStampIndex(0);
    playImage_ = HDPPlayerWindowArtwork::imageNamed(QStringLiteral("play white-01"));
    pauseImage_ = HDPPlayerWindowArtwork::imageNamed(QStringLiteral("pause-01"));
    setFrameTimeStampValue(std::nullopt);
    const auto self = shared_from_this();
    framePlayer_->setMediaCoordinationDelegate(self);
    applePlayer_->setMediaCoordinationDelegate(self);
    attachOpenGLViewToFramePlayer();
    setLastFrameStampDisplayed(0);
    setAspectRatioHeightMultiplier(1.0);
    createSubWindowControllers();
    setShowTrimPoints(false);
    // Hidden until shown (Show Trim Points).
    if (trimSlider_) trimSlider_->setVisible(false);
    addBlackTitleBars();
    monitorKeyPressActions();
    const std::weak_ptr<HDPPlayerWindowController> weak = self;
    endObservation_ = fnd::NotificationCenter::defaultCenter().addObserver(
        kAVPPlaybackReachedTheEndMessage, nullptr, [weak](const fnd::Notification& notification) {
            if (auto controller = weak.lock()) controller->playerReachedTheEndNotification(notification);
        });
    endObserved_ = true;
}

// --- Loading with metadata ---

void HDPPlayerWindowController::loadVideoFileAtPath(const std::string& path, const MetadataDictionary& metaData) {
    if (path.empty()) return;
    const std::string filePath = path;
    MetadataDictionary md = metaData;

    std::optional<std::filesystem::path> lutPath;
    if (const auto* lut = metadataEntry(md, cc::kAVMColorTransformerKey)) {
        std::optional<std::filesystem::path> candidate;
        if (const auto* text = lut->textValue()) candidate = *text;
        else if (auto url = lut->urlValue()) candidate = *url;
        std::error_code ec;
        if (candidate && !candidate->empty() && std::filesystem::is_regular_file(*candidate, ec)) lutPath = candidate;
    }
    bool useGPU = true;
    if (const auto* gpu = metadataEntry(md, cc::kAVMUseGPUAccelerationKey)) useGPU = gpu->boolValue().value_or(true);

    if (!lutPath) {
        continueLoadingVideoFileAtPath(filePath, md, useGPU);
        return;
    }
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    avm::AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        *lutPath, [weak, filePath, md, useGPU](std::shared_ptr<avm::AVMColorTransformer> transformer, fnd::Error) {
            auto controller = weak.lock();
            if (!controller) return;
            if (transformer) controller->setColorTransformer(std::move(transformer));
            controller->continueLoadingVideoFileAtPath(filePath, md, useGPU);
        });
}

void HDPPlayerWindowController::continueLoadingVideoFileAtPath(const std::string& path, const MetadataDictionary& md,
                                                               bool useGPU) {
    // The utilities the metadata names; the last of the speed-ordered list that matches wins.
    HDFUtilityPtr playbackUtility;
    HDFUtilityPtr mediaUtility;
    const auto* decoderName = metadataEntry(md, kAVPMediaDecoderUtility);
    const auto* formatName = metadataEntry(md, kAVPMediaFormatUtility);
    const std::string* decoderText = decoderName ? decoderName->textValue() : nullptr;
    const std::string* formatText = formatName ? formatName->textValue() : nullptr;
    if (decoderText || formatText) {
        for (const auto& utility : HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed()) {
            if (!utility) continue;
            if (decoderText && equalsIgnoringCase(utility->name(), *decoderText)) playbackUtility = utility;
            if (formatText && equalsIgnoringCase(utility->name(), *formatText)) mediaUtility = utility;
        }
    }

    Options items;
    items.set(kHDPPlaybackItemVideoURLKey, std::filesystem::absolute(path).lexically_normal().string());
    items.set(kHDPPlaybackItemAudioURLsKey, audioURLListOfMetadata(metadataEntry(md, kHDPPlaybackItemAudioURLsKey)));
    setPlaybackItemMetadata(items, md);
    items.set(cc::kAVMUseGPUAccelerationKey, useGPU);
    items.set(cc::kAVMConfigureForVideoPlaybackKey, true);
    if (playbackUtility) items.set(kHDPPlaybackItemPlaybackUtilityKey, playbackUtility);
    if (mediaUtility) items.set(kHDPPlaybackItemMediaUtilityKey, mediaUtility);
    if (auto transformer = colorTransformer()) items.set(cc::kAVMColorTransformerKey, transformer);
    for (const char* key : {cc::kAVMScaleFactorKey, cc::kAVMPlaybackSizingKey, cc::kAVMTimeDisplayTypeKey,
                            cc::kAVMLoopPlaybackKey}) {
        if (const auto* value = metadataEntry(md, key)) {
            if (auto option = optionValueOfMetadata(*value)) items.set(key, *option);
        }
    }
    loadPlayersForPlaybackItems(items);
}

// --- The metadata of a playback item ---

namespace {

std::optional<avm::AVMOptionValue> optionValueOfAnyMetadata(const MetadataValue& value);

avm::AVMOptionList optionListOfMetadata(const MetadataList& list) {
    avm::AVMOptionList values;
    for (const auto& entry : list) {
        if (auto value = optionValueOfAnyMetadata(entry)) values.push_back(std::move(*value));
    }
    return values;
}

std::optional<avm::AVMOptionValue> optionValueOfAnyMetadata(const MetadataValue& value) {
    if (auto plain = optionValueOfMetadata(value)) return plain;
    switch (value.kind()) {
    case MetadataValue::Kind::unknown: return avm::AVMOptionValue(cc::kHDFMetadataValueUnknown);
    case MetadataValue::Kind::url: return avm::AVMOptionValue(value.urlValue()->string());
    case MetadataValue::Kind::date: return avm::AVMOptionValue(value.dateValue()->timeIntervalSinceReferenceDate());
    case MetadataValue::Kind::data: return avm::AVMOptionValue(*value.dataValue());
    case MetadataValue::Kind::list: return avm::AVMOptionValue(optionListOfMetadata(*value.listValue()));
    case MetadataValue::Kind::dictionary:
        return avm::AVMOptionValue(HDPPlayerWindowController::optionsOfMetadata(*value.dictionaryValue()));
    default: return std::nullopt;
    }
}

}  // namespace

avm::AVMOptions HDPPlayerWindowController::optionsOfMetadata(const MetadataDictionary& metadata) {
    avm::AVMOptions options;
    for (const auto& [key, value] : metadata) {
        auto option = optionValueOfAnyMetadata(value);
        if (!option) continue;
        options.set(key.isInteger() ? std::to_string(key.integer()) : key.text(), std::move(*option));
    }
    return options;
}

void HDPPlayerWindowController::setPlaybackItemMetadata(Options& items, const MetadataDictionary& metadata) {
    items.set(kHDPPlaybackItemMetadataKey, optionsOfMetadata(metadata));
    items.set(kHDPPlaybackItemMetadataDictionaryKey, std::make_shared<const MetadataDictionary>(metadata));
}

std::shared_ptr<const MetadataDictionary> HDPPlayerWindowController::playbackItemMetadata(const Options& items) {
    return items.objectValue<const MetadataDictionary>(kHDPPlaybackItemMetadataDictionaryKey);
}

// --- Loading from a URL ---

void HDPPlayerWindowController::loadMetadataForVideoVolumeAtURL(const URL& url, MetadataDictionary existingMetadata,
                                                                 MetadataCompletion completionHandler) {
    auto aggregate = HDFFormatAggregate::sharedInstance();
    aggregate->discoverFormatUtilityForItemAtURL(
        url, aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
        [existingMetadata = std::move(existingMetadata), completionHandler = std::move(completionHandler)](
            HDFUtilityPtr utility, const std::filesystem::path& itemURL, std::uint64_t) {
            MetadataDictionary metadata = existingMetadata;
            if (utility) {
                MetadataDictionary found = utility->metadataDictionaryForFileAtURL(itemURL, {});
                if (!found.empty()) {
                    metadata = HDFUtility::sharedInstance()->mergeMetadataDictionariesInListOrderedByPriority(
                        {existingMetadata, found});
                }
            }
            if (completionHandler) completionHandler(utility, std::move(metadata));
        });
}

void HDPPlayerWindowController::loadPlaybackForMediaFileAtURL(const URL& url, const std::optional<Options>& loadOptions) {
    loadURL(url, loadOptions, false);
}

void HDPPlayerWindowController::loadURL(const URL& url, const std::optional<Options>& loadOptions, bool alwaysFitToScreen) {
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    // Every step holds the token: the load counts as in flight until its last step is done.
    auto token = beginLoad();
    if (token->stopped()) return;
    loadMetadataForVideoVolumeAtURL(url, {}, [weak, token, url, loadOptions, alwaysFitToScreen](HDFUtilityPtr formatUtility,
                                                                                                MetadataDictionary metadata) {
        if (!weak.lock() || token->stopped()) return;
        HDFFormatAggregate::sharedInstance()->discoverCoreUtilityForItemAtURL(
            url, 1,
            [weak, token, url, loadOptions, alwaysFitToScreen, formatUtility, metadata = std::move(metadata)](
                HDFUtilityPtr coreUtility, const std::filesystem::path&, std::uint64_t nodeType) {
                if (token->stopped()) return;
                std::vector<std::filesystem::path> audio;
                if (nodeType & 0x1) audio = HDFPanasonicP2Utility::sharedInstance()->audioURLsForP2VideoFileURL(url);
                fnd::globalQueue().async([weak, token, url, loadOptions, alwaysFitToScreen, formatUtility, coreUtility,
                                          metadata, audio = std::move(audio)] {
                    auto controller = weak.lock();
                    if (!controller || token->stopped()) return;
                    Options items = loadOptions.value_or(Options{});
                    avm::AVMOptionList audioURLs;
                    for (const auto& a : audio) audioURLs.emplace_back(a.string());
                    items.set(kHDPPlaybackItemVideoURLKey, url.string());
                    items.set(kHDPPlaybackItemAudioURLsKey, std::move(audioURLs));
                    setPlaybackItemMetadata(items, metadata);
                    items.set(cc::kAVMTotalNumberOfSecondsToBufferKey, 3);
                    items.set(cc::kAVMScaleFactorKey, 0.125);
                    items.set(cc::kAVMUseGPUAccelerationKey, false);
                    // That flag is the FFmpeg paths' own; the ARRI raw decoder keeps the choice
                    // the load asked for, as its own key (its reader falls back to the
                    // processor queues where this machine has no GPU path).
                    if (loadOptions && loadOptions->boolValue(cc::kAVMUseGPUAccelerationKey).value_or(false) &&
                        !loadOptions->contains(services::kARRUseGPUDecoderKey))
                        items.set(std::string(services::kARRUseGPUDecoderKey), true);
                    items.set(cc::kAVMConfigureForVideoPlaybackKey, true);
                    if (coreUtility) items.set(kHDPPlaybackItemPlaybackUtilityKey, coreUtility);
                    if (formatUtility) items.set(kHDPPlaybackItemMediaUtilityKey, formatUtility);
                    if (auto transformer = controller->colorTransformer()) items.set(cc::kAVMColorTransformerKey, transformer);
                    const bool hasDimensions = loadOptions && loadOptions->contains(cc::kAVMPlaybackDimensionsKey);
                    if (alwaysFitToScreen || !hasDimensions) {
                        items.set(cc::kAVMPlaybackSizingKey, std::string(cc::kAVMFitToScreenSizingValue));
                    }
                    controller->loadPlayersForPlaybackItems(items);
                    if (loadOptions && loadOptions->contains(cc::kAVMInPercentagePointKey) &&
                        loadOptions->contains(cc::kAVMOutPercentagePointKey)) {
                        // Float values, as the options carry them.
                        const auto in = static_cast<float>(loadOptions->doubleValue(cc::kAVMInPercentagePointKey, 0.0));
                        const auto out = static_cast<float>(loadOptions->doubleValue(cc::kAVMOutPercentagePointKey, 0.0));
                        controller->updateInPointPercentage(in);
                        controller->updateOutPointPercentage(out);
                    }
                });
            });
    });
}

void HDPPlayerWindowController::loadVideoFileAtPath(const std::string& path) {
    if (path.empty()) return;
    framePlayer_->loadVideoFileAtURLForFFmpegPlayback(std::filesystem::absolute(path), {}, nullptr);
}

// --- Browsing ---

bool HDPPlayerWindowController::browseForVideoFile() { return searchForVideoFileToPlay(); }

void HDPPlayerWindowController::setOpenPanel(OpenPanel panel) { openPanel_ = std::move(panel); }

bool HDPPlayerWindowController::searchForVideoFileToPlay() {
    std::optional<URL> chosen;
    if (openPanel_) {
        chosen = openPanel_();
    } else {
        QFileDialog panel(window_, QStringLiteral("Select a video file"));
        panel.setLabelText(QFileDialog::LookIn, QStringLiteral("Please select a video file to watch"));
        panel.setFileMode(QFileDialog::ExistingFiles);
        panel.setOption(QFileDialog::ReadOnly, true);
        // Image sequences and camera raw clips are folders: a folder chosen is opened as it
        // is, a file as a file (the panel of the toolkit's own, which can choose either).
        panel.setOption(QFileDialog::DontUseNativeDialog, true);
        QObject::connect(&panel, &QFileDialog::currentChanged, &panel, [&panel](const QString& path) {
            panel.setFileMode(QFileInfo(path).isDir() ? QFileDialog::Directory : QFileDialog::ExistingFiles);
        });
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty()) {
            chosen = panel.selectedFiles().front().toStdString();
        }
    }
    if (!chosen) return false;
    loadBrowsedMediaFileAtURL(*chosen);
    return true;
}

void HDPPlayerWindowController::loadBrowsedMediaFileAtURL(const URL& url) {
    // The LUT of the setting; the builder reports on its own queue, so waiting here is safe.
    // A lost report would hang the window, so the wait has a limit.
    std::optional<std::string> lutPath;
    if (auto value = fnd::UserDefaults::standard().stringForKey(kHDPBrowseColorLUTPathSetting)) lutPath = *value;
    std::error_code ec;
    if (lutPath && !lutPath->empty() && std::filesystem::is_regular_file(*lutPath, ec)) {
        struct Wait {
            std::mutex mutex;
            std::condition_variable done;
            bool reported = false;
            std::shared_ptr<avm::AVMColorTransformer> transformer;
        };
        auto wait = std::make_shared<Wait>();
        avm::AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
            *lutPath, [wait](std::shared_ptr<avm::AVMColorTransformer> transformer, fnd::Error) {
                std::lock_guard lock(wait->mutex);
                wait->transformer = std::move(transformer);
                wait->reported = true;
                wait->done.notify_all();
            });
        std::unique_lock lock(wait->mutex);
        if (!wait->done.wait_for(lock, std::chrono::seconds(60), [&] { return wait->reported; })) {
            fnd::log::warning("The colour LUT of the browse setting did not load in time; playing without it");
        } else if (wait->transformer) {
            setColorTransformer(wait->transformer);
        }
    }
    loadURL(url, std::nullopt, true);
}

// --- Window life ---

void HDPPlayerWindowController::windowWillClose() {
    if (auto player = compositionPlayer()) {
        player->destroyCompositionPlayer();
        setCompositionPlayer(nullptr);
    }
    appleWindow_ = nullptr;
    window_ = nullptr;
    openGLView_ = nullptr;
    playbackSlider_ = nullptr;
    playPauseButton_ = nullptr;
    avPlayerView_ = nullptr;
    playbackControllerView_ = nullptr;
    frameWindowPlaybackControllerBin_ = nullptr;
    appleWindowPlaybackControllerBin_ = nullptr;
    popoverTimeDisplay_ = nullptr;
    controllerPopoverTimeDisplay_ = nullptr;
    viewTimeDisplay_ = nullptr;
    if (endObserved_) {
        fnd::NotificationCenter::defaultCenter().removeObserver(endObservation_);
        endObserved_ = false;
    }
    fnd::NotificationCenter::defaultCenter().post(kHDDPPlayerWindowControllerIsFinishedNotification, this);
}

void HDPPlayerWindowController::ensureRedDecodingHasEndedWithTermination(bool terminate) {
    auto queue = redDecodeQueue();
    if (!queue) return;
    queue->setCancelDecoding(true);
    // A decoder that never stops must not keep the window from closing for ever.
    const auto deadline = std::chrono::steady_clock::now() + kRedDecodingStopLimit;
    while (queue->activelyDecoding()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            fnd::log::warning("RED decoding did not stop within {} s; going on without waiting",
                              std::chrono::duration_cast<std::chrono::seconds>(kRedDecodingStopLimit).count());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (terminate) terminateApplication();
}

void HDPPlayerWindowController::killCommunication() { terminateApplication(); }

void HDPPlayerWindowController::forceAppToFront() {
    if (QWidget* w = activeWindow_) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void HDPPlayerWindowController::setApplicationTerminator(std::function<void()> terminator) {
    applicationTerminator_.set(std::move(terminator));
}

void HDPPlayerWindowController::terminateApplication() {
    if (auto terminator = applicationTerminator_.get()) {
        terminator();
        return;
    }
    if (QCoreApplication::instance()) QCoreApplication::quit();
}

void HDPPlayerWindowController::setAlertPresenter(AlertPresenter presenter) { alertPresenter_.set(std::move(presenter)); }

void HDPPlayerWindowController::presentAlert(const std::string& message, const std::string& informativeText,
                                             const std::string& button) {
    if (auto presenter = alertPresenter_.get()) {
        presenter(message, informativeText, button);
        return;
    }
    QMessageBox box;
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informativeText));
    box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
    box.exec();
}

// --- Window stand-ins ---

QSizeF HDPPlayerWindowController::windowAspectRatio(const QWidget* window) {
    if (!window) return {};
    return window->property("aspectRatio").toSizeF();
}

void HDPPlayerWindowController::setWindowAspectRatio(QWidget* window, QSizeF ratio) {
    if (window) window->setProperty("aspectRatio", ratio);
}

HDPVolumeSliderCell* HDPPlayerWindowController::audioVolumeCell() const {
    return sliderAudioVolume_ ? &sliderAudioVolume_->cell() : nullptr;
}

void HDPPlayerWindowController::titleWindowAndTitleBars(QWidget* window, const QString& title) {
    if (window) window->setWindowTitle(title);
    for (HDPPlaybackWindowTitleBarView* bar : {appleTitleBarView_, framePlayerTitleBarView_}) {
        if (!bar) continue;
        bar->setTitle(title);
        bar->update();
    }
}

// --- Names ---

const char* HDPPlaybackEngineName(HDPPlaybackEngine engine) {
    switch (engine) {
    case HDPPlaybackEngine::none: return "none";
    case HDPPlaybackEngine::arriRawVolume: return "arriRawVolume";
    case HDPPlaybackEngine::adobeCinemaDNGVolume: return "adobeCinemaDNGVolume";
    case HDPPlaybackEngine::imageVolume: return "imageVolume";
    case HDPPlaybackEngine::arriMXFMediaFile: return "arriMXFMediaFile";
    case HDPPlaybackEngine::cineformMediaFile: return "cineformMediaFile";
    case HDPPlaybackEngine::redFile: return "redFile";
    case HDPPlaybackEngine::avPlayableMediaFile: return "avPlayableMediaFile";
    case HDPPlaybackEngine::multiMediaFile: return "multiMediaFile";
    }
    return "none";
}

}  // namespace mediorb
