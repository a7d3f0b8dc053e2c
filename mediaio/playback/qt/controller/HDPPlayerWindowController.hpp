#pragma once
// The controller of the media library's player window. A host application hands it files
// to play; for each file it finds the camera-format utilities, builds one playback item
// dictionary, builds one AVPCompositionPlayer with the engine that suits the format, opens
// the window around the video and keeps the time display, the metadata window and the
// audio window of the file.
//
// There is no nib here: the controller builds its two windows and their views in code
// (buildWindows, at start-up), under the names the window's outlets have. `window` shows
// frames of AVPVideoFramePlayer through the OpenGL view; `appleWindow` shows the platform
// player of AVPAppleVideoTrackPlayer in `avPlayerView`; `activeWindow` names the one in use.
//
// Threads: widgets are touched on the main thread only (the main queue of the foundation,
// which the Qt loop drains in the application). Loads may run on global queues, so the
// state those loads and the engine's completion share is kept behind locks or atomics.
//
// Where the code lives: state, start-up and loading in HDPPlayerWindowController.cpp; the
// engine choice, its completion, opening the window and the start timecode in
// HDPPlayerWindowControllerEngine.cpp; transport and time display in
// HDPPlayerWindowControllerTransport.cpp; sizing, volume and snapshots in
// HDPPlayerWindowControllerSizing.cpp; playlists and the hand-off in
// HDPPlayerWindowControllerPlaylist.cpp. Operations of those later files that this class
// must already answer (delegate overrides, hooks called from loading) have stand-ins in
// HDPPlayerWindowControllerStandIns.cpp until their own file defines them; whoever
// defines one removes its stand-in there.

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"
#include "formats/base/MetadataValue.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "playback/AVPVideoPlayerProtocol.hpp"
#include "playback/window/HDPApplePlayerDelegate.hpp"
#include "playback/window/HDPMediaCoordinationDelegate.hpp"
#include "playback/window/TimeStampDisplayType.hpp"
#include "relaywick/NamedConnection.hpp"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace outside::foundation {
class SerialQueue;
}

namespace mediorb {

class AVPAudioPlayer;
class AVPPlayer;
class AVPVideoFramePlayer;
class AVPCompositionPlayer;
class AVPOpenGLView;
class HDPApplePlayer;
class HDPAudioWindowController;
class HDPFramePlayer;
class HDPMediaPlayer;
class HDPMetadataWindowController;
class HDPPlaybackControllerView;
class HDPPlaybackSlider;
class HDPPlaybackWindowTitleBarView;
class HDPTrimPointSlider;
class HDPVolumeSlider;
class HDPVolumeSliderCell;

// Posted (with the controller as object) when the player window closes.
inline constexpr const char* kHDDPPlayerWindowControllerIsFinishedNotification =
    "kHDDPPlayerWindowControllerIsFinishedNotification";

// Keys of the playback item dictionary that are not option keys of the constants.
inline constexpr const char* kHDPPlaybackItemVideoURLKey = "videoURL";
inline constexpr const char* kHDPPlaybackItemAudioURLsKey = "audioURLs";
// The metadata as the engine reads it: a nested option dictionary (text keys; URLs and
// dates as text and seconds).
inline constexpr const char* kHDPPlaybackItemMetadataKey = "metadata";
// The same metadata with every kind kept (URLs, dates, the unknown marker), for the window.
inline constexpr const char* kHDPPlaybackItemMetadataDictionaryKey = "metadataDictionary";
inline constexpr const char* kHDPPlaybackItemPlaybackUtilityKey = "playbackUtility";
inline constexpr const char* kHDPPlaybackItemMediaUtilityKey = "mediaUtility";

// The setting that names the LUT file applied to files chosen by browsing.
inline constexpr const char* kHDPBrowseColorLUTPathSetting = "browseColorLUTPath";

// The engine operation of AVPCompositionPlayer a playback item is configured through.
enum class HDPPlaybackEngine {
    none,               // an image-sequence utility without an engine: nothing is configured
    arriRawVolume,      // asynchronuslyConfigurePlayerForArriRawVolue
    adobeCinemaDNGVolume,
    imageVolume,        // asynchronuslyConfigurePlayerForImageVolume
    arriMXFMediaFile,   // configurePlayerForArriMXFMediaFile
    cineformMediaFile,  // configurePlayerForCineformMediaFile
    redFile,            // asynchronuslyConfigurePlayerForREDFile
    avPlayableMediaFile,  // asynchronuslyConfigurePlayerForAVPlayableMediaFileAtURL (with a LUT)
    multiMediaFile,     // asynchronuslyConfigurePlayerForMultiMediaFileAtURL
};
const char* HDPPlaybackEngineName(HDPPlaybackEngine engine);

class HDPPlayerWindowController : public HDPMediaCoordinationDelegate,
                                  public HDPApplePlayerDelegate,
                                  public AVPVideoTimecodeDelegate,
                                  public AVPVideoBufferingDelegate,
                                  public std::enable_shared_from_this<HDPPlayerWindowController> {
public:
    using URL = std::filesystem::path;
    using URLs = std::vector<URL>;
    using Options = outside::QuillonAVMediaFoundation::AVMOptions;
    using Size = outside::QuillonAVMediaFoundation::AVMSize;
    using FrameRate = outside::QuillonAVMediaFoundation::AVMVideoFrameRate;
    using TransformerRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMColorTransformer>;
    using TimeCodeManagerRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMTimeCodeManager>;
    using MetadataCompletion = std::function<void(HDFUtilityPtr formatUtility, MetadataDictionary metadata)>;
    // Shows an alert and returns when it is dismissed: message, informative text, button.
    using AlertPresenter = std::function<void(const std::string&, const std::string&, const std::string&)>;
    // Audio players of one track, as the audio window receives them.
    struct AudioTrackGroup {
        std::uint64_t key = 0;  // from 0; the audio window numbers tracks key + 1
        std::vector<std::shared_ptr<AVPAudioPlayer>> players;
    };

    static constexpr std::uint64_t kNotFound = static_cast<std::uint64_t>(INT64_MAX);
    // The transport bar's height: the window's frame is the video's height plus this.
    static constexpr int kPlaybackControllerViewHeight = 44;
    // How long ending the controller waits for RED decoding to stop.
    static constexpr std::chrono::seconds kRedDecodingStopLimit{60};

    // The controller with its windows built and its start-up done (awakeFromNib).
    // Call on the main thread.
    static std::shared_ptr<HDPPlayerWindowController> playerWindowController();
    ~HDPPlayerWindowController() override;
    HDPPlayerWindowController(const HDPPlayerWindowController&) = delete;
    HDPPlayerWindowController& operator=(const HDPPlayerWindowController&) = delete;

    // --- Start-up ---
    // Registers the codecs once and makes the view classes available.
    static void initializeClass();
    // Builds both windows with their views, title bars, transport bar and bins.
    void buildWindows();
    void windowDidLoad() {}
    void awakeFromNib();
    void addBlackTitleBars() {}

    // --- Loading ---
    void loadVideoFileAtPath(const std::string& path, const MetadataDictionary& metaData);
    void loadPlaybackForMediaFileAtURL(const URL& url, const std::optional<Options>& loadOptions);
    void loadPlaybackForMediaFileAtURL(const URL& url) { loadPlaybackForMediaFileAtURL(url, std::nullopt); }
    // Hands a file URL to the frame player, which plays the file through its own FFmpeg
    // load (its only load that takes a URL).
    void loadVideoFileAtPath(const std::string& path);
    // Whether something was chosen (it then loads in the background).
    bool browseForVideoFile();
    // The open panel, then the LUT of the setting, then a URL load fitted to the screen.
    bool searchForVideoFileToPlay();
    // The URL load with an explicit choice of file (what the panel of browsing feeds).
    void loadBrowsedMediaFileAtURL(const URL& url);
    void loadMetadataForVideoVolumeAtURL(const URL& url, MetadataDictionary existingMetadata,
                                         MetadataCompletion completionHandler);

    // The metadata entries of a playback item: both forms of the dictionary.
    static void setPlaybackItemMetadata(Options& items, const MetadataDictionary& metadata);
    // The metadata of a playback item with every kind kept, or nullptr.
    static std::shared_ptr<const MetadataDictionary> playbackItemMetadata(const Options& items);
    // The metadata in the form of the engine's options.
    static Options optionsOfMetadata(const MetadataDictionary& metadata);

    // --- Engine choice, window and start timecode ---
    // The item's kAVMCenterPointKey is a point stored as a size (x as width, y as height).
    void loadPlayersForPlaybackItems(const Options& items);
    // Which engine the table gives for the utilities and the LUT of an item.
    static HDPPlaybackEngine engineForPlaybackItems(const Options& items);
    // The audio players grouped into the audio window's tracks, in key order.
    static std::vector<AudioTrackGroup> groupAudioTrackPlayers(const std::vector<std::shared_ptr<AVPAudioPlayer>>& players);
    void configureAndOpenPlaybackWindow(QWidget* window);
    QRectF scaleSizeToFitTheScreen(QSizeF size) const;
    // The fitting itself, for a screen of the given size (0 x 0 when there is none).
    static QRectF scaleSizeToFitScreenOfSize(QSizeF size, QSizeF screenSize);
    // The window frame the opening computes, in screen coordinates with the origin at the
    // bottom left (y up), as the sizing commands reason about it.
    QRectF playbackWindowFrameForOpening() const;
    // Whether the platform can make an OpenGL context (the view needs one to be shown).
    static bool openGLIsAvailable();
    // The main screen's frame (empty without a screen).
    static QRectF mainScreenFrame();
    // A frame with its origin at the bottom left of the screen, as a Qt geometry (origin at
    // the top left), kept on the screen as a window server keeps it.
    static QRect windowGeometryForFrame(const QRectF& frame, const QRectF& screen);
    void videoLoadedWithMetadata(const MetadataDictionary& metadata) override;
    void establishInitialPlaybackForLoadedVideoWithMetadata(MetadataDictionary md);
    void finalizeMediaFileLoading();
    // "playerLayerReady" of the Apple video track player changed.
    void playerLayerReadyChanged(bool ready);

    // --- Loads in flight ---
    // A load runs on other threads from the format search to the engine's report (files
    // read, assets made): quitting while one runs must wait for it, as what it uses goes
    // when the program ends. Later steps of every load in flight do nothing after the stop
    // (the step that runs still ends); loads begun after it stop at their first step.
    void stopLoading();
    // Whether no load runs any more, waiting up to the time for the ones in flight.
    bool waitForLoadsToEnd(std::chrono::milliseconds limit);

    // --- Window life ---
    void windowWillClose();
    void forceAppToFront();
    void killCommunication();
    void ensureRedDecodingHasEndedWithTermination(bool terminate);

    // --- HDPApplePlayerDelegate ---
    std::shared_ptr<HDPPlayerView> playerView() override;
    void playbackMechanismsSuccessfullyBuiltForPlayer(HDPApplePlayer&) override {}
    std::shared_ptr<HDPPlayerItemVideoOutput> playerItemVideoOutput() override;

    // --- HDPMediaCoordinationDelegate ---
    void videoLoadedWithDimensions(Size dimensions) override;
    TimeStampDisplayType preferredTimeStampDisplayType() override;
    void establishNativeTimeStampDisplayType(TimeStampDisplayType type) override;
    void frameNumberOfMostRecentleyPlayedFrame(std::uint64_t frameNumber) override;
    void timecodeStringForMostRecentlyPlayedFrame(const std::string& timecode) override;
    void audioChannelPlayers(const std::vector<std::shared_ptr<AVPAudioPlayer>>& players,
                             std::uint64_t loadedForTrack) override;
    void slideActionEnded() override;

    // --- AVPVideoTimecodeDelegate, AVPVideoBufferingDelegate ---
    void asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(std::uint64_t frameNumber, FrameRate playbackRate) override;
    void bufferingHasCompleted() override;

    // --- Sub-windows: made at start-up and fed by the loads ---
    void createSubWindowControllers();
    // The audio window's addTrackRepresentationForAudioTrackNumber:withAudioChannelPlayers:
    // selectedChannels: for one group (track number = key + 1, every channel selected).
    void addAudioTrackGroupToAudioWindow(const AudioTrackGroup& group);
    // The metadata window's loadMetadataDictionary:.
    void loadMetadataIntoMetadataWindow(const MetadataDictionary& metadata);

    // --- Transport operations that loading and start-up call ---
    double inPointPercentage() const;
    double outPointPercentage() const;
    void updateInPointPercentage(double value);
    void updateOutPointPercentage(double value);
    void monitorKeyPressActions();
    void playerReachedTheEndNotification(const outside::foundation::Notification& notification);

    // --- Properties: engine and loaded file ---
    std::shared_ptr<AVPCompositionPlayer> compositionPlayer() const { return compositionPlayer_.get(); }
    void setCompositionPlayer(std::shared_ptr<AVPCompositionPlayer> player) { compositionPlayer_.set(std::move(player)); }
    std::shared_ptr<HDPMediaPlayer> activePlayer() const { return activePlayer_.get().lock(); }
    void setActivePlayer(const std::shared_ptr<HDPMediaPlayer>& player) { activePlayer_.set(player); }
    std::shared_ptr<HDPFramePlayer> framePlayer() const { return framePlayer_; }
    std::shared_ptr<HDPApplePlayer> applePlayer() const { return applePlayer_; }
    std::optional<Options> decodeOptions() const { return decodeOptions_.get(); }
    void setDecodeOptions(std::optional<Options> options) { decodeOptions_.set(std::move(options)); }
    TransformerRef colorTransformer() const { return colorTransformer_.get(); }
    void setColorTransformer(TransformerRef transformer) { colorTransformer_.set(std::move(transformer)); }
    bool loopPlayback() const { return loopPlayback_.load(); }
    void setLoopPlayback(bool loop) { loopPlayback_.store(loop); }
    TimeCodeManagerRef timecodeManager() const { return timecodeManager_.get(); }
    void setTimecodeManager(TimeCodeManagerRef manager) { timecodeManager_.set(std::move(manager)); }
    std::optional<MetadataDictionary> mediaMetadata() const { return mediaMetadata_.get(); }
    void setMediaMetadata(std::optional<MetadataDictionary> md) { mediaMetadata_.set(std::move(md)); }
    std::optional<Size> naturalDimensions() const { return naturalDimensions_.get(); }
    void setNaturalDimensions(std::optional<Size> size) { naturalDimensions_.set(size); }
    std::optional<Size> playbackDimensions() const { return playbackDimensions_.get(); }
    void setPlaybackDimensions(std::optional<Size> size) { playbackDimensions_.set(size); }
    double aspectRatioHeightMultiplier() const { return aspectRatioHeightMultiplier_.load(); }
    void setAspectRatioHeightMultiplier(double m) { aspectRatioHeightMultiplier_.store(m); }

    // --- Properties: time display ---
    TimeStampDisplayType nativeDisplayTypeForLoadedVideo() const { return nativeDisplayTypeForLoadedVideo_.load(); }
    void setNativeDisplayTypeForLoadedVideo(TimeStampDisplayType type) { nativeDisplayTypeForLoadedVideo_.store(type); }
    std::uint64_t selectedTimeStampIndex() const { return selectedTimeStampIndex_.load(); }
    void setSelectedTimeStampIndex(std::uint64_t index) { selectedTimeStampIndex_.store(index); }
    std::optional<std::string> frameTimeStampValue() const { return frameTimeStampValue_.get(); }
    // Also shows the text in the transport bar's time label (on the main thread).
    void setFrameTimeStampValue(std::optional<std::string> value);
    outside::foundation::SerialQueue* timecodeDisplayQueue() const { return timecodeDisplayQueue_.get(); }
    std::uint64_t tsLastFrameNumber() const { return tsLastFrameNumber_.load(); }
    void setTsLastFrameNumber(std::uint64_t n) { tsLastFrameNumber_.store(n); }
    FrameRate tsLastVideoFrameRate() const { return tsLastVideoFrameRate_.load(); }
    void setTsLastVideoFrameRate(FrameRate rate) { tsLastVideoFrameRate_.store(rate); }
    std::uint64_t timecodeFrameOffset() const { return timecodeFrameOffset_.load(); }
    void setTimecodeFrameOffset(std::uint64_t offset) { timecodeFrameOffset_.store(offset); }
    bool halfStepTimecodePlayback() const { return halfStepTimecodePlayback_.load(); }
    void setHalfStepTimecodePlayback(bool on) { halfStepTimecodePlayback_.store(on); }
    bool showHalfStepOption() const { return showHalfStepOption_.load(); }
    void setShowHalfStepOption(bool on) { showHalfStepOption_.store(on); }
    bool showTrimPoints() const { return showTrimPoints_.load(); }
    void setShowTrimPoints(bool on) { showTrimPoints_.store(on); }
    bool hideTrimmingOptions() const { return hideTrimmingOptions_.load(); }
    void setHideTrimmingOptions(bool on) { hideTrimmingOptions_.store(on); }
    bool directionalKeyPressed() const { return directionalKeyPressed_.load(); }
    void setDirectionalKeyPressed(bool on) { directionalKeyPressed_.store(on); }
    bool directionalKeyReleased() const { return directionalKeyReleased_.load(); }
    void setDirectionalKeyReleased(bool on) { directionalKeyReleased_.store(on); }
    std::uint64_t lastFrameStampDisplayed() const { return lastFrameStampDisplayed_.load(); }
    void setLastFrameStampDisplayed(std::uint64_t n) { lastFrameStampDisplayed_.store(n); }
    const QImage& playImage() const { return playImage_; }
    const QImage& pauseImage() const { return pauseImage_; }

    // --- Properties: playlist ---
    std::optional<MetadataDictionary> multipleFilePlaybackRegistry() const { return multipleFilePlaybackRegistry_.get(); }
    void setMultipleFilePlaybackRegistry(std::optional<MetadataDictionary> r) { multipleFilePlaybackRegistry_.set(std::move(r)); }
    std::optional<std::string> keyForCurrentMultiplePlaybackEntry() const { return keyForCurrentMultiplePlaybackEntry_.get(); }
    void setKeyForCurrentMultiplePlaybackEntry(std::optional<std::string> key) {
        keyForCurrentMultiplePlaybackEntry_.set(std::move(key));
    }

    // --- Properties: RED and ARRI decoding ---
    std::shared_ptr<services::REDDecodeQueue> redDecodeQueue() const { return redDecodeQueue_.get().lock(); }
    void setRedDecodeQueue(const std::shared_ptr<services::REDDecodeQueue>& q) { redDecodeQueue_.set(q); }
    bool terminateAfterRedPlayback() const { return terminateAfterRedPlayback_.load(); }
    void setTerminateAfterRedPlayback(bool on) { terminateAfterRedPlayback_.store(on); }
    bool terminateOnPlayerClose() const { return terminateOnPlayerClose_.load(); }
    void setTerminateOnPlayerClose(bool on) { terminateOnPlayerClose_.store(on); }
    std::shared_ptr<services::ARRDecodeQueue> decodeQueue() const { return decodeQueue_.get(); }
    void setDecodeQueue(std::shared_ptr<services::ARRDecodeQueue> q) { decodeQueue_.set(std::move(q)); }
    std::optional<outside::foundation::Date> lastShuttleTime() const { return lastShuttleTime_.get(); }
    void setLastShuttleTime(std::optional<outside::foundation::Date> d) { lastShuttleTime_.set(d); }

    // --- Outlets (main thread only) ---
    QWidget* window() const { return window_; }
    QWidget* appleWindow() const { return appleWindow_; }
    QWidget* activeWindow() const { return activeWindow_; }
    void setActiveWindow(QWidget* w) { activeWindow_ = w; }
    AVPOpenGLView* openGLView() const { return openGLView_; }
    // The widget in the frame window where the OpenGL view sits.
    QWidget* frameVideoArea() const { return frameVideoArea_; }
    QWidget* avPlayerView() const { return avPlayerView_; }
    HDPPlaybackControllerView* playbackControllerView() const { return playbackControllerView_; }
    QWidget* frameWindowPlaybackControllerBin() const { return frameWindowPlaybackControllerBin_; }
    QWidget* appleWindowPlaybackControllerBin() const { return appleWindowPlaybackControllerBin_; }
    HDPPlaybackWindowTitleBarView* appleTitleBarView() const { return appleTitleBarView_; }
    HDPPlaybackWindowTitleBarView* framePlayerTitleBarView() const { return framePlayerTitleBarView_; }
    HDPPlaybackSlider* playbackSlider() const { return playbackSlider_; }
    HDPTrimPointSlider* trimSlider() const { return trimSlider_; }
    QPushButton* playPauseButton() const { return playPauseButton_; }
    HDPVolumeSlider* sliderAudioVolume() const { return sliderAudioVolume_; }
    HDPVolumeSliderCell* audioVolumeCell() const;
    QLabel* volumeLevelImageView() const { return volumeLevelImageView_; }
    QAction* menuDefaultAspectRatio() const { return menuDefaultAspectRatio_; }
    QAction* menuItem16x9() const { return menuItem16x9_; }
    QAction* menuItem4x3() const { return menuItem4x3_; }
    QAction* menuItem5x4() const { return menuItem5x4_; }
    QAction* menuItemShowInOutPoints() const { return menuItemShowInOutPoints_; }
    QComboBox* popUpTimestamp() const { return popUpTimestamp_; }
    // The time display's text under the video (frameTimeStampValue).
    // The help window's page (the host knows its own commands and keys).
    void setHelpPageHtml(const QString& html);
    QLabel* timeStampLabel() const;
    QWidget* popoverTimeDisplay() const { return popoverTimeDisplay_; }
    QWidget* controllerPopoverTimeDisplay() const { return controllerPopoverTimeDisplay_; }
    QWidget* viewTimeDisplay() const { return viewTimeDisplay_; }
    QWidget* helpWindow() const { return helpWindow_; }
    QWidget* helpPDFView() const { return helpPDFView_; }
    std::shared_ptr<HDPAudioWindowController> audioWindowController() const { return audioWindowController_; }
    std::shared_ptr<HDPMetadataWindowController> metadataWindowController() const { return metadataWindowController_; }

    // --- Window stand-ins ---
    // A window's aspect ratio (what the window server keeps while the user resizes); an
    // empty size when none was set.
    static QSizeF windowAspectRatio(const QWidget* window);
    static void setWindowAspectRatio(QWidget* window, QSizeF ratio);

    // How alerts are shown; a modal message box unless replaced (tests record them).
    void setAlertPresenter(AlertPresenter presenter);
    void presentAlert(const std::string& message, const std::string& informativeText, const std::string& button);
    // How the application ends (killCommunication, the end of RED playback); the Qt
    // application's quit unless replaced.
    void setApplicationTerminator(std::function<void()> terminator);
    void terminateApplication();
    // How the open panel of browsing asks for a file; a file dialog unless replaced.
    using OpenPanel = std::function<std::optional<URL>()>;
    void setOpenPanel(OpenPanel panel);

protected:
    HDPPlayerWindowController();

private:
    // The loads in flight: a count that each load's token holds up, and the stop. The tokens
    // hold this, not the controller: a step may end after the controller has gone.
    class LoadsInFlight {
    public:
        void begin() {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        void end() {
            std::lock_guard lock(mutex_);
            if (count_ > 0) --count_;
            if (count_ == 0) ended_.notify_all();
        }
        void stop() { stopped_.store(true); }
        bool stopped() const { return stopped_.load(); }
        bool waitForNone(std::chrono::milliseconds limit) {
            std::unique_lock lock(mutex_);
            return ended_.wait_for(lock, limit, [this] { return count_ == 0; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable ended_;
        int count_ = 0;
        std::atomic<bool> stopped_{false};
    };

    // Held by each step of one load until the load ends or is dropped.
    class LoadToken {
    public:
        explicit LoadToken(std::shared_ptr<LoadsInFlight> loads) : loads_(std::move(loads)) { loads_->begin(); }
        ~LoadToken() { finish(); }
        LoadToken(const LoadToken&) = delete;
        LoadToken& operator=(const LoadToken&) = delete;
        // Whether the load's next step should do nothing.
        bool stopped() const { return loads_->stopped(); }
        // The load's last step is done, though a handler that held the token may be kept on.
        void finish() {
            if (!finished_.exchange(true)) loads_->end();
        }

    private:
        std::shared_ptr<LoadsInFlight> loads_;
        std::atomic<bool> finished_{false};
    };
    std::shared_ptr<LoadToken> beginLoad();
    const std::shared_ptr<LoadsInFlight> loadsInFlight_ = std::make_shared<LoadsInFlight>();

    // The engine's completion, on the main queue.
    void engineReported(const std::shared_ptr<AVPCompositionPlayer>& player, const Options& items, bool success);
    // Configures the player through the engine operation for the item; the handler gets
    // whether the engine built a player.
    void configureEngine(HDPPlaybackEngine engine, const std::shared_ptr<AVPCompositionPlayer>& player,
                         const Options& items, std::function<void(bool)> completion);
    // The decode queue of a RED file's reader becomes redDecodeQueue.
    void takeRedDecodeQueueOf(const AVPCompositionPlayer& player);
    // Step 4 of the metadata load: utilities by name, the item dictionary, the engine.
    void continueLoadingVideoFileAtPath(const std::string& path, const MetadataDictionary& md, bool useGPU);
    // Steps 1 to 5 of the URL load; the sizing is always fit-to-screen when fitToScreen.
    void loadURL(const URL& url, const std::optional<Options>& loadOptions, bool alwaysFitToScreen);
    void titleWindowAndTitleBars(QWidget* window, const QString& title);
    // Puts the OpenGL view into the frame window and makes it the frame player's view.
    void attachOpenGLViewToFramePlayer();
    // A replaced player no longer draws into the OpenGL view nor halts its refreshes.
    void releaseOpenGLViewFrom(const AVPCompositionPlayer& replaced);
    // The OpenGL view shows the player's frames and paces it.
    void wireOpenGLViewToPlayer(const std::shared_ptr<AVPVideoFramePlayer>& player);

    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVPCompositionPlayer>> compositionPlayer_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<HDPMediaPlayer>> activePlayer_;
    std::shared_ptr<HDPFramePlayer> framePlayer_;
    std::shared_ptr<HDPApplePlayer> applePlayer_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<Options>> decodeOptions_;
    outside::QuillonAVMediaFoundation::AVMLocked<TransformerRef> colorTransformer_;
    std::atomic<bool> loopPlayback_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<TimeCodeManagerRef> timecodeManager_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<MetadataDictionary>> mediaMetadata_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<Size>> naturalDimensions_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<Size>> playbackDimensions_;
    std::atomic<double> aspectRatioHeightMultiplier_{1.0};
    std::atomic<TimeStampDisplayType> nativeDisplayTypeForLoadedVideo_{TimeStampDisplayType::elapsedTime};
    std::atomic<std::uint64_t> selectedTimeStampIndex_{0};
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<std::string>> frameTimeStampValue_;
    std::unique_ptr<outside::foundation::SerialQueue> timecodeDisplayQueue_;
    std::atomic<std::uint64_t> tsLastFrameNumber_{0};
    std::atomic<FrameRate> tsLastVideoFrameRate_{outside::QuillonAVMediaFoundation::kAVMFrameRateGlobal};
    std::atomic<std::uint64_t> timecodeFrameOffset_{0};
    std::atomic<bool> halfStepTimecodePlayback_{false};
    std::atomic<bool> showHalfStepOption_{false};
    std::atomic<bool> showTrimPoints_{false};
    std::atomic<bool> hideTrimmingOptions_{false};
    std::atomic<bool> directionalKeyPressed_{false};
    std::atomic<bool> directionalKeyReleased_{false};
    std::atomic<std::uint64_t> lastFrameStampDisplayed_{0};
    QImage playImage_;
    QImage pauseImage_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<MetadataDictionary>> multipleFilePlaybackRegistry_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<std::string>> keyForCurrentMultiplePlaybackEntry_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::weak_ptr<services::REDDecodeQueue>> redDecodeQueue_;
    std::atomic<bool> terminateAfterRedPlayback_{false};
    std::atomic<bool> terminateOnPlayerClose_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<services::ARRDecodeQueue>> decodeQueue_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<outside::foundation::Date>> lastShuttleTime_;

    // Top-level windows are owned here, also after the outlets are cleared; every other
    // widget is a child of one of them.
    std::vector<QPointer<QWidget>> ownedWindows_;
    QPointer<QWidget> window_;
    QPointer<QWidget> appleWindow_;
    QPointer<QWidget> activeWindow_;
    AVPOpenGLView* openGLView_ = nullptr;
    QPointer<QWidget> frameVideoArea_;
    QPointer<QWidget> avPlayerView_;
    HDPPlaybackControllerView* playbackControllerView_ = nullptr;
    QPointer<QWidget> frameWindowPlaybackControllerBin_;
    QPointer<QWidget> appleWindowPlaybackControllerBin_;
    HDPPlaybackWindowTitleBarView* appleTitleBarView_ = nullptr;
    HDPPlaybackWindowTitleBarView* framePlayerTitleBarView_ = nullptr;
    HDPPlaybackSlider* playbackSlider_ = nullptr;
    HDPTrimPointSlider* trimSlider_ = nullptr;
    QPushButton* playPauseButton_ = nullptr;
    HDPVolumeSlider* sliderAudioVolume_ = nullptr;
    QLabel* volumeLevelImageView_ = nullptr;
    QAction* menuDefaultAspectRatio_ = nullptr;
    QAction* menuItem16x9_ = nullptr;
    QAction* menuItem4x3_ = nullptr;
    QAction* menuItem5x4_ = nullptr;
    QAction* menuItemShowInOutPoints_ = nullptr;
    QComboBox* popUpTimestamp_ = nullptr;
    // A label; a guarded pointer, as the text may arrive after the window has gone.
    QPointer<QWidget> timeStampLabel_;
    QPointer<QWidget> popoverTimeDisplay_;
    QPointer<QWidget> controllerPopoverTimeDisplay_;
    QPointer<QWidget> viewTimeDisplay_;
    QPointer<QWidget> helpWindow_;
    QWidget* helpPDFView_ = nullptr;
    std::shared_ptr<HDPAudioWindowController> audioWindowController_;
    std::shared_ptr<HDPMetadataWindowController> metadataWindowController_;

    outside::QuillonAVMediaFoundation::AVMLocked<AlertPresenter> alertPresenter_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::function<void()>> applicationTerminator_;
    OpenPanel openPanel_;
    outside::foundation::NotificationCenter::Token endObservation_ = 0;
    bool endObserved_ = false;
    // The Apple video track player whose "playerLayerReady" is observed.
    std::weak_ptr<AVPPlayer> observedAppleVideoPlayer_;

    // ==== Transport, trim points and time display; sizing, volume, snapshots
    // (HDPPlayerWindowControllerTransport.cpp, HDPPlayerWindowControllerSizing.cpp) ====
public:
    // Sliders count in thousandths: the position slider in milliseconds of the media, the
    // volume slider in thousandths of full volume. doubleValue and maxValue read them back.
    static constexpr int kSliderUnitsPerValue = 1000;
    static double sliderDoubleValue(const QSlider* slider);
    static double sliderMaxValue(const QSlider* slider);
    static void setSliderDoubleValue(QSlider* slider, double value);
    static void setSliderMaxValue(QSlider* slider, double value);

    // Actions of the transport bar and the menus (the sender is not needed).
    void playPausePushed();
    void forcePause();
    void stepForward();
    void stepBack();
    void resetPlaybackToFirstFrame();
    void resetPlaybackToLastFrame();
    // The audio follows only when the event being handled is the left mouse button's release.
    void timingSliderClicked();
    void timingSliderClicked(bool leftMouseUp);
    void trimmingSliderClicked();
    void trimmingSliderClicked(bool leftMouseUp);
    void toggleLoopPlayback();
    void toggleTrimPointVisibility();
    void timecodeDisplayMenuSelectionOccured();
    void openTimeDisplayOptions();
    void togglePlaybackControllerVisibility() {}
    void updateInterfaceToMatchPlayback();
    // The text for a frame in a display type through a time-code manager.
    // The frame of the video at `rate` that a frame number on the media library's tick
    // clock (kAVMFpsGlobal) falls in; the number itself when the rate is no rate.
    static std::uint64_t frameNumberOfGlobalTicks(std::uint64_t ticks, FrameRate rate);
    static std::string timeRepresentationForPlaybackFrameNumber(
        const outside::QuillonAVMediaFoundation::AVMTimeCodeManager& manager, std::uint64_t frameNumber,
        FrameRate playingAtRate, TimeStampDisplayType displayType);
    // What the window's layout held: the controls' connections to these actions, and the
    // Apple player view made ready for the Apple player model. Once, at start-up.
    void connectWindowControls();
    void attachApplePlayerView();
    // Whether the slider is handling the release of the left mouse button right now.
    static bool sliderIsHandlingLeftMouseUp(const QSlider* slider);
    // What runs at the end of an entry when a playlist is set, at most once in the life of the
    // process: handOverToNextPlaylistEntry unless replaced.
    void setPlaylistHandOff(std::function<void()> handOff) { playlistHandOff_.set(std::move(handOff)); }
    // How long the loop waits at the first frame before playing again.
    void setLoopRestartDelay(std::chrono::milliseconds delay) { loopRestartDelay_.store(delay); }

    // Sizing, aspect ratio, volume, snapshots and the sub-windows.
    void sizePlaybackWindowToHalfSize();
    void sizePlaybackWindowToFitScreen();
    void sizePlaybackWindowToActualSize();
    void changeTheAspectRatio(const QAction* sender);
    void changeAspectRatioToNativeSize();
    void changeAspectRatioToMatchRatio(double width, double height);
    void muteAudio();
    void increaseAudioLevel();
    void decreaseAudioLevel();
    void audioSliderValueChanged();
    void updateAllAudioTracksToVolumeLevel(double level);
    void takeSnapshotOfCurrentFrame();
    void openTheHelpFile();
    void toggleAudioWindowVisibility();
    void toggleMetadataWindowVisibility();
    static void toggleVisibilityForWindow(QWidget* window);
    // A window's frame in screen coordinates with the origin at the bottom left (y up), and
    // setting it (display: repaint at once; animate: the window takes the frame at once).
    static QRectF windowFrame(const QWidget* window);
    static void setWindowFrame(QWidget* window, const QRectF& frame, bool display, bool animate);
    // The video size the sizing commands start from: playbackDimensions, else the video
    // player's dimensions; none without either.
    std::optional<Size> videoSizeForSizing() const;
    // The smallest multiple of rw : rh that is at least (W, H), from the truncated quotient
    // W / rw upwards; with truncate, w and h are cut to integers after each step. None for a
    // ratio without area.
    static std::optional<Size> sizeMatchingRatio(Size size, double rw, double rh, bool truncate);
    // The snapshot file name for a window title, a time display text and a moment.
    static std::string snapshotFileName(const std::string& windowTitle, const std::string& timeStamp, std::time_t when);
    // The folder snapshots go to: the one set here, else the setting "snapshotFolder", else
    // the frame player's default (a folder that exists: Desktop, Pictures or home).
    std::filesystem::path snapshotFolder() const;
    void setSnapshotFolder(std::filesystem::path folder) { snapshotFolder_.set(std::move(folder)); }
    // Called after each snapshot request that reached the frame: the file, or none.
    void setSnapshotCompletionHandler(std::function<void(std::optional<std::filesystem::path>)> handler) {
        snapshotCompletion_.set(std::move(handler));
    }

private:
    void seekComposition(double seconds, bool syncAudio);
    void refreshTimeDisplay(std::uint64_t frameNumber, FrameRate rate);
    void writeSnapshot(const outside::QuillonAVMediaFoundation::AVMImageRef& image, const std::string& title,
                       const std::string& timeStamp);

    // The last frame and type the time display showed, touched on the "timecode queue" only;
    // each window keeps its own, so a new window shows its first frame whatever an earlier
    // window showed last.
    std::uint64_t frameNumberForRender_ = kNotFound;
    std::uint64_t lastDisplayedType_ = kNotFound;
    std::atomic<bool> initialTcDisplayed_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<std::function<void()>> playlistHandOff_;
    std::atomic<std::chrono::milliseconds> loopRestartDelay_{std::chrono::milliseconds(1000)};
    QObject* keyMonitor_ = nullptr;
    bool windowControlsConnected_ = false;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<HDPPlayerView>> applePlayerLayerHost_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<HDPPlayerItemVideoOutput>> appleVideoOutput_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::filesystem::path> snapshotFolder_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::function<void(std::optional<std::filesystem::path>)>>
        snapshotCompletion_;

    // --- Playlists and the hand-off to the next player process ---
    // A playlist maps text keys to entry dictionaries (what loadVideoFileAtPath takes, with
    // the file under kAVMPlaybackFilePathKey); it plays in the numeric-aware order of its
    // keys. When an entry has played to its end, a new player process is started from the
    // executable the setting names, gets the playlist with the key of the next entry over a
    // named connection, and this process ends 1 s later.
public:
    // The setting naming the player executable that hand-offs start (an absolute path); by
    // default the suite's player program, "vistrel-player" beside the running executable or
    // where the build put it.
    static constexpr const char* kHDPPlayerExecutablePathSetting = "playerExecutablePath";
    // The interface and methods a player process answers on its connection.
    static constexpr const char* kHDPDistributedMediaPlayerInterface = "AVPDistributedMediaPlayer";
    static constexpr const char* kHDPLoadMultipleFilePlaybackMethod =
        "loadMultipleFilePlaybackWithDictionary:keyForFileToBePlayed:";
    static constexpr const char* kHDPLoadMultipleFilePlaybackEncodedMethod =
        "loadMultipleFilePlaybackWithEncodedDictionary:keyForFileToBePlayed:";
    static constexpr const char* kHDPLoadVideoFileAtURLMethod = "loadVideoFileAtURL:audioFiles:metaData:";
    static constexpr const char* kHDPForceAppToFrontMethod = "forceAppToFront";
    static constexpr const char* kHDPKillCommunicationMethod = "killCommunication";

    // Installs the playlist (entry dictionaries only, file URLs made local) and loads the
    // entry under the key on the main queue.
    void loadMultipleFilePlaybackWithDictionary(const MetadataDictionary& playlist, const std::string& key);
    // The same from an encoded playlist; false (and nothing installed) when the bytes are no
    // playlist archive.
    bool loadMultipleFilePlaybackWithEncodedDictionary(std::span<const std::uint8_t> data, const std::string& key);
    // The encoded form of a playlist, and back.
    static std::vector<std::uint8_t> encodedMultipleFilePlaybackRegistry(const MetadataDictionary& playlist);
    static std::optional<MetadataDictionary> decodedMultipleFilePlaybackRegistry(std::span<const std::uint8_t> data);
    // A playlist as a call argument and back (nothing for an argument that is no playlist).
    static relaywick::Json playlistArgument(const MetadataDictionary& playlist);
    static std::optional<MetadataDictionary> playlistFromArgument(const relaywick::Json& argument);
    // Makes the classes a playlist holds known to the connections of this process, before
    // the first call with a playlist arrives (the player's method table does it itself).
    static void registerPlaylistArchiveClasses();

    // The hand-off at the end of an entry (the end-of-playback notification calls it when a
    // playlist is set). At most one per controller; answers whether the next player took
    // the playlist (this process then ends 1 s later).
    bool handOverToNextPlaylistEntry();
    // The playlist's keys in playing order: digit runs compare as numbers ("2" < "10").
    static std::vector<std::string> playlistKeysInPlayingOrder(const MetadataDictionary& playlist);
    static int numericAwareCompare(const std::string& a, const std::string& b);

    // Up to 5 attempts, each under a new name; the root proxy of the first player that
    // answers, or nothing.
    std::shared_ptr<relaywick::Proxy> spawnNewVideoPlayer(bool spawnNewVideoPlayer, bool useFramePlayer);
    // Starts one player process with the name as its only argument and waits up to 20 polls
    // 100 ms apart for it to answer under that name. A player that never answers is sent
    // the termination signal.
    std::shared_ptr<relaywick::Proxy> envokePlayerApplicationWithRegisteredName(const std::string& name);
    // Starts the player executable with the arguments (posix_spawn, no shell); the child is
    // reaped when it ends. Its process identifier, or nothing when it could not start.
    std::optional<pid_t> performLaunchPlayerTaskWithArguments(const std::vector<std::string>& arguments);
    // "Vistrel Player" and the seconds since the reference date ("%f").
    static std::string newPlayerConnectionName();
    // A name a player may register under and receive as its argument: printable ASCII
    // letters, digits, blank, '.', '_' and '-', not starting with '-', 1 to 200 bytes.
    static bool isAcceptablePlayerConnectionName(const std::string& name);
    std::string playerExecutablePath() const;
    void setPlayerExecutablePath(std::string path) { playerExecutablePath_.set(std::move(path)); }

    // The one operation of the distributed-player protocol: chooses the player and window
    // for the URL's format and brings the window to the front; loads nothing.
    void loadVideoFileAtURL(const URL& url, const URLs& audioFiles, const MetadataDictionary& metaData);
    // What a player process vends on its connection: the playlist loads, the protocol's
    // operation, forceAppToFront and killCommunication.
    relaywick::MethodTable distributedMediaPlayerMethodTable();
    // Vends that table under the name (checked first); the connection lives as long as the
    // controller or until the next call.
    outside::foundation::Status vendDistributedMediaPlayerConnection(const std::string& name);

private:
    std::atomic<bool> playlistHandOffStarted_{false};
    outside::QuillonAVMediaFoundation::AVMLocked<std::string> playerExecutablePath_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<relaywick::NamedConnection>> distributedPlayerConnection_;
};

}  // namespace mediorb
