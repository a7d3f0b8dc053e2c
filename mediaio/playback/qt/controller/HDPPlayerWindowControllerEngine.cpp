// The player window controller's engine choice, what it does when the engine reports, the
// opening of the window around the video, and the start timecode of the loaded file.

#include <QAction>
#include <QGuiApplication>
#include <QLayout>
#include <QOpenGLContext>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <typeinfo>

#include "controller/HDPPlayerWindowController.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/AVPAppleAudioAssetPlayer.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPImageVolume.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "playback/window/HDPFramePlayer.hpp"
#include "playback/window/HDPMediaPlayer.hpp"
#include "window/HDPPlaybackControllerView.hpp"
#include "window/HDPPlaybackWindowTitleBarView.hpp"

#if HDP_HAS_OPENGL_VIEW
#include "view/AVPOpenGLView.hpp"
#endif

namespace mediorb {

namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

namespace {

std::filesystem::path urlOfItem(const avm::AVMOptions& items, const char* key) {
    if (auto text = items.stringValue(key)) return *text;
    return {};
}

std::vector<std::filesystem::path> audioURLsOfItem(const avm::AVMOptions& items) {
    std::vector<std::filesystem::path> urls;
    if (const auto* list = items.listValue(kHDPPlaybackItemAudioURLsKey)) {
        for (const auto& entry : *list) {
            if (const auto* text = entry.stringValue()) urls.emplace_back(*text);
        }
    }
    return urls;
}

std::shared_ptr<const MetadataDictionary> metadataOfItem(const avm::AVMOptions& items) {
    return HDPPlayerWindowController::playbackItemMetadata(items);
}

// A metadata entry that counts for the start timecode: present and not the unknown marker.
const MetadataValue* knownEntry(const MetadataDictionary& md, const char* key) {
    const MetadataValue* value = metadataEntry(md, key);
    if (!value || value->isNull() || value->isUnknown()) return nullptr;
    return value;
}

// Moves the transport bar into a bin (a widget has one parent: the bin takes it out of the
// other window).
void placeTransportBar(QWidget* bar, QWidget* bin) {
    if (!bar || !bin) return;
    if (bar->parentWidget() == bin) return;
    bar->setParent(bin);
    if (bin->layout()) bin->layout()->addWidget(bar);
    bar->show();
}

}  // namespace

// --- The engine table ---

HDPPlaybackEngine HDPPlayerWindowController::engineForPlaybackItems(const Options& items) {
    const auto pu = items.objectValue<HDFUtility>(kHDPPlaybackItemPlaybackUtilityKey);
    const auto mu = items.objectValue<HDFUtility>(kHDPPlaybackItemMediaUtilityKey);
    const auto lut = items.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey);
    if (pu && dynamic_cast<const HDFRawImageSequenceUtility*>(pu.get())) {
        if (dynamic_cast<const HDFARRIRawUtility*>(pu.get())) return HDPPlaybackEngine::arriRawVolume;
        if (dynamic_cast<const HDFAdobeCinemaDNGUtility*>(pu.get())) return HDPPlaybackEngine::adobeCinemaDNGVolume;
        if (typeid(*pu) == typeid(HDFRawImageSequenceUtility) || typeid(*pu) == typeid(HDFDPXUtility))
            return HDPPlaybackEngine::imageVolume;
        return HDPPlaybackEngine::none;
    }
    // A DPX folder is played through FFmpeg's utility, which plays files, not folders: its
    // frames are a sequence the image volume plays (FFmpeg decodes each DPX picture).
    if (mu && typeid(*mu) == typeid(HDFDPXUtility)) return HDPPlaybackEngine::imageVolume;
    if (pu && dynamic_cast<const HDFArriMXFUtility*>(pu.get())) return HDPPlaybackEngine::arriMXFMediaFile;
    if (pu && dynamic_cast<const HDFGoProCineFormUtility*>(pu.get())) return HDPPlaybackEngine::cineformMediaFile;
    if (mu && dynamic_cast<const HDFRedUtility*>(mu.get())) return HDPPlaybackEngine::redFile;
    if (lut && pu && dynamic_cast<const HDFAppleAVUtility*>(pu.get())) return HDPPlaybackEngine::avPlayableMediaFile;
    return HDPPlaybackEngine::multiMediaFile;
}

void HDPPlayerWindowController::loadPlayersForPlaybackItems(const Options& items) {
    auto player = AVPCompositionPlayer::unconfiguredPlayer();
    if (!player) return;

    setLoopPlayback(items.boolValue(cc::kAVMLoopPlaybackKey, false));
    if (const auto md = metadataOfItem(items)) {
        if (const auto* dims = metadataEntry(*md, cc::kHDFMediaMetadataDimensions)) {
            if (auto size = dims->sizeValue()) {
                setNaturalDimensions(Size{size->width, size->height});
                setPlaybackDimensions(Size{size->width, size->height});
            }
        }
    }

    // A file opened into an open window replaces the one it shows. The replaced player ends
    // whenever its last holder lets it go, and its ending halts the refreshes of the view it
    // draws into: it lets go of the view now, before the new player is wired to it.
    // The view is the main thread's: the release runs there, ahead of the new player's wiring,
    // which the engine's report queues there later.
    if (const auto replaced = compositionPlayer(); replaced && replaced != player) {
        const std::weak_ptr<HDPPlayerWindowController> self = weak_from_this();
        auto release = [self, replaced] {
            if (const auto controller = self.lock()) controller->releaseOpenGLViewFrom(*replaced);
        };
        if (fnd::MainQueue::shared().isMainThread()) release();
        else fnd::MainQueue::shared().async(std::move(release));
    }
    setCompositionPlayer(player);
    // What the display showed belongs to the file before: the new one's first report counts.
    if (timecodeDisplayQueue_) {
        const std::weak_ptr<HDPPlayerWindowController> self = weak_from_this();
        timecodeDisplayQueue_->async([self] {
            if (const auto controller = self.lock()) {
                controller->setTsLastFrameNumber(0);
                controller->setTsLastVideoFrameRate(avm::kAVMFrameRateGlobal);
            }
        });
    }
    if (auto gpu = items.boolValue(cc::kAVMUseGPUAccelerationKey)) player->setUseGPU(*gpu);
    player->forcePause();
    setDecodeOptions(items);
    player->setExternalConfigurationOptions(items);

    const HDPPlaybackEngine engine = engineForPlaybackItems(items);
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    // The player holds the handler while it configures: the handler holds it weakly (a
    // player that is gone has been replaced, and its report is of no use). The engine's
    // set-up is part of the load until it reports (the report itself runs on the main
    // queue, which no longer runs once the program ends, and does not hold the load up).
    const std::weak_ptr<AVPCompositionPlayer> weakPlayer = player;
    auto token = beginLoad();
    configureEngine(engine, player, items, [weak, weakPlayer, items, token](bool success) {
        // The player may keep its handler (and the token with it) after it reported.
        token->finish();
        if (token->stopped()) return;
        fnd::MainQueue::shared().async([weak, weakPlayer, items, success] {
            auto controller = weak.lock();
            auto configured = weakPlayer.lock();
            if (controller && configured) controller->engineReported(configured, items, success);
        });
    });
}

void HDPPlayerWindowController::configureEngine(HDPPlaybackEngine engine, const std::shared_ptr<AVPCompositionPlayer>& player,
                                                const Options& items, std::function<void(bool)> completion) {
    const URL videoURL = urlOfItem(items, kHDPPlaybackItemVideoURLKey);
    const URLs audioURLs = audioURLsOfItem(items);
    const auto lut = items.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey);
    switch (engine) {
    case HDPPlaybackEngine::imageVolume: {
        // The frames are listed by the item's own sequence utility: each family knows its
        // frames' extensions (the generic one lists no DPX frame, so a DPX folder would
        // have come out empty).
        auto sequenceUtility = std::dynamic_pointer_cast<const HDFRawImageSequenceUtility>(
            items.objectValue<HDFUtility>(kHDPPlaybackItemPlaybackUtilityKey));
        if (!sequenceUtility)
            sequenceUtility = std::dynamic_pointer_cast<const HDFRawImageSequenceUtility>(
                items.objectValue<HDFUtility>(kHDPPlaybackItemMediaUtilityKey));
        if (!sequenceUtility) sequenceUtility = HDFRawImageSequenceUtility::sharedInstance();
        auto frames = sequenceUtility->orderedRawImageSequenceURLsAtURL(videoURL);
        auto volume = AVPImageVolume::imageVolumeAtURL(videoURL, URLs(frames.begin(), frames.end()), std::nullopt,
                                                       std::nullopt, std::nullopt);
        if (volume->videoFrameRate() == 0) {
            if (auto rate = items.unsignedValue(kAVPMediaMetadataFrameRate)) volume->setVideoFrameRate(*rate);
        }
        // The sequence's own rate: its sidecar's, else the one its frames' headers carry.
        if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(sequenceUtility->videoFrameRateForFileAtURL(videoURL));
        // The frames are decoded at their own size: the window shows them at up to that
        // size (a size the decoder divides down would show as a blur).
        Options volumeItems = items;
        volumeItems.set(cc::kAVMScaleFactorKey, 1.0);
        player->asynchronuslyConfigurePlayerForImageVolume(volume, lut, volumeItems, std::move(completion));
        return;
    }
    case HDPPlaybackEngine::avPlayableMediaFile:
        player->asynchronuslyConfigurePlayerForAVPlayableMediaFileAtURL(videoURL, audioURLs, lut, std::move(completion));
        return;
    case HDPPlaybackEngine::multiMediaFile:
        player->asynchronuslyConfigurePlayerForMultiMediaFileAtURL(videoURL, audioURLs, lut, std::move(completion));
        return;
    case HDPPlaybackEngine::arriRawVolume:
        player->asynchronuslyConfigurePlayerForArriRawVolue(videoURL, audioURLs, lut, items, std::move(completion));
        return;
    case HDPPlaybackEngine::adobeCinemaDNGVolume:
        player->asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(videoURL, audioURLs, lut, items, std::move(completion));
        return;
    case HDPPlaybackEngine::arriMXFMediaFile:
        player->configurePlayerForArriMXFMediaFile(videoURL, audioURLs, lut, items, std::move(completion));
        return;
    case HDPPlaybackEngine::cineformMediaFile:
        player->configurePlayerForCineformMediaFile(videoURL, audioURLs, lut, items, std::move(completion));
        return;
    case HDPPlaybackEngine::redFile: {
        // The RED decode queue of the file, so that ending the window can stop it.
        // The player holds its handler while it configures: the handler holds it weakly.
        const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
        const std::weak_ptr<AVPCompositionPlayer> weakPlayer = player;
        player->asynchronuslyConfigurePlayerForREDFile(
            videoURL, audioURLs, lut, items, [weak, weakPlayer, completion = std::move(completion)](bool success) {
                auto controller = weak.lock();
                if (auto configured = weakPlayer.lock(); controller && configured) controller->takeRedDecodeQueueOf(*configured);
                if (completion) completion(success);
            });
        return;
    }
    case HDPPlaybackEngine::none:
        // An image sequence no engine plays: say so, rather than leave the window silent.
        fnd::log::warning("Not playable: no engine plays the image sequence {}", videoURL.string());
        if (completion) completion(false);
        return;
    }
}

// --- When the engine reports ---

std::vector<HDPPlayerWindowController::AudioTrackGroup> HDPPlayerWindowController::groupAudioTrackPlayers(
    const std::vector<std::shared_ptr<AVPAudioPlayer>>& players) {
    std::map<std::uint64_t, std::vector<std::shared_ptr<AVPAudioPlayer>>> groups;
    for (std::size_t i = 0; i < players.size(); ++i) {
        const auto& player = players[i];
        if (std::dynamic_pointer_cast<AVPAppleAudioAssetPlayer>(player)) {
            groups[i] = {player};
        } else if (auto channel = std::dynamic_pointer_cast<AVPAudioChannelPlayer>(player)) {
            groups[channel->trackNumber()].push_back(player);
        }
    }
    std::vector<AudioTrackGroup> result;
    for (auto& [key, group] : groups) result.push_back(AudioTrackGroup{key, std::move(group)});
    return result;
}

void HDPPlayerWindowController::engineReported(const std::shared_ptr<AVPCompositionPlayer>& player, const Options& items,
                                               bool success) {
    // A player that a newer load has replaced reports for a file the window no longer
    // shows: neither its window nor its failure belongs to the window now.
    if (player != compositionPlayer()) return;
    if (!success) {
        presentAlert("Could not play", "Could not play the supplied file", "Ok");
        return;
    }
    const auto videoPlayer = player->videoPlayer();
    if (!videoPlayer) return;
    const auto self = shared_from_this();

    QWidget* shownWindow = nullptr;
    void* view = nullptr;
    bool knownPlayer = false;
    if (auto apple = std::dynamic_pointer_cast<AVPAppleVideoTrackPlayer>(videoPlayer)) {
        knownPlayer = true;
        apple->setTimecodeDelegate(self);
        const std::weak_ptr<HDPPlayerWindowController> weak = self;
        observedAppleVideoPlayer_ = apple;
        apple->setPlayerLayerReadyObserver([weak](bool ready) {
            fnd::MainQueue::shared().async([weak, ready] {
                if (auto controller = weak.lock()) controller->playerLayerReadyChanged(ready);
            });
        });
        // A picture that cannot be decoded after all (the file went bad while it played):
        // the failure alert, saying why in the reader's words.
        if (const auto platform = apple->platformPlayer()) {
            const std::weak_ptr<AVPCompositionPlayer> weakPlayer = player;
            platform->addItemFailureObserver([weak, weakPlayer](const std::string& reason) {
                fnd::MainQueue::shared().async([weak, weakPlayer, reason] {
                    const auto controller = weak.lock();
                    const auto failed = weakPlayer.lock();
                    if (!controller || !failed || failed != controller->compositionPlayer()) return;
                    controller->presentAlert("Could not play", reason.empty() ? "Could not play the supplied file" : reason,
                                             "Ok");
                });
            });
        }
        // A layer that was ready before the observation began would never be announced.
        if (apple->playerLayerReady()) playerLayerReadyChanged(true);
        placeTransportBar(playbackControllerView_, appleWindowPlaybackControllerBin_);
        shownWindow = appleWindow_;
        // The platform player's pictures go to the Apple player view's layer host, which
        // draws them and drives the player's clock from its display link.
        view = applePlayerLayerHost_.get().get();
    } else if (auto frame = std::dynamic_pointer_cast<AVPVideoFramePlayer>(videoPlayer)) {
        knownPlayer = true;
        placeTransportBar(playbackControllerView_, frameWindowPlaybackControllerBin_);
        frame->setTimecodeDelegate(self);
        frame->setBufferingDelegate(self);
        wireOpenGLViewToPlayer(frame);
        shownWindow = window_;
        view = openGLView_ ? static_cast<void*>(openGLView_) : static_cast<void*>(frameVideoArea_.data());
        configureAndOpenPlaybackWindow(window_);
    }

    if (knownPlayer && shownWindow) {
        const QString title =
            QString::fromStdString(urlOfItem(items, kHDPPlaybackItemVideoURLKey).relative_path().filename().string());
        titleWindowAndTitleBars(shownWindow, title);
        if (view) {
            if (auto* protocol = player->videoPlayerProtocol()) protocol->tiePlaybackToView(view);
        }
        activeWindow_ = shownWindow;
        // The play button offers what the new player's state calls for.
        updateInterfaceToMatchPlayback();
    }

    // A video player of neither kind opens no window; its sound and metadata still load.
    const auto audio = player->audioTrackPlayers();
    if (!audio.empty()) {
        std::vector<std::shared_ptr<AVPAudioPlayer>> audioPlayers;
        for (const auto& p : audio) {
            if (auto a = std::dynamic_pointer_cast<AVPAudioPlayer>(p)) audioPlayers.push_back(a);
            else audioPlayers.push_back(nullptr);
        }
        for (const auto& group : groupAudioTrackPlayers(audioPlayers)) addAudioTrackGroupToAudioWindow(group);
    }

    if (const auto md = metadataOfItem(items); md && !md->empty()) videoLoadedWithMetadata(*md);
}

void HDPPlayerWindowController::takeRedDecodeQueueOf(const AVPCompositionPlayer& player) {
    const auto frame = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player.videoPlayer());
    if (!frame || !frame->videoTrackPipeline()) return;
    const auto reader =
        std::dynamic_pointer_cast<services::REDVideoAssetTrackReader>(frame->videoTrackPipeline()->trackReader());
    if (reader) setRedDecodeQueue(reader->decodeQueue());
}

void HDPPlayerWindowController::playerLayerReadyChanged(bool ready) {
    if (!ready || !appleWindow_) return;
    configureAndOpenPlaybackWindow(appleWindow_);
}

// --- Opening the window ---

QRectF HDPPlayerWindowController::mainScreenFrame() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->geometry()) : QRectF();
}

QRectF HDPPlayerWindowController::scaleSizeToFitScreenOfSize(QSizeF size, QSizeF screenSize) {
    const double sw = screenSize.width();
    const double sh = screenSize.height();
    const double W = size.width();
    const double H = size.height();
    // A size without area cannot be scaled; it stays as it is.
    if (!(W > 0.0) || !(H > 0.0)) return QRectF(0.0, sh, W, H);
    double f = sw > sh ? sh / H : sw / W;
    double w = W * f;
    double h = H * f;
    while (w > sw && h > sh && f > 0.1) {
        f -= 0.1;
        w *= f;
        h *= f;
    }
    // The steps stop as soon as one side fits, which can leave the other wider or taller
    // than the screen (a wide picture fitted by its height): such a size is brought inside
    // the screen by the side that still overflows.
    if (w > sw || h > sh) {
        const double inside = std::min(sw / w, sh / h);
        w *= inside;
        h *= inside;
    }
    return QRectF(0.0, sh, w, h);
}

QRectF HDPPlayerWindowController::scaleSizeToFitTheScreen(QSizeF size) const {
    return scaleSizeToFitScreenOfSize(size, mainScreenFrame().size());
}

QRectF HDPPlayerWindowController::playbackWindowFrameForOpening() const {
    double w = 0.0;
    double h = 0.0;
    if (auto player = compositionPlayer()) {
        if (auto* video = player->videoPlayerProtocol()) {
            w = video->videoDimensions().width;
            h = video->videoDimensions().height;
        }
    }
    if (auto natural = naturalDimensions()) {
        w = natural->width;
        h = natural->height;
    }
    const double c = playbackControllerView_ ? playbackControllerView_->height() : 0.0;
    const QRectF screen = mainScreenFrame();
    QPointF origin(0.0, screen.height());
    if (const auto options = decodeOptions()) {
        if (const auto sizing = options->stringValue(cc::kAVMPlaybackSizingKey)) {
            if (*sizing == cc::kAVMHalfSizingValue) {
                w /= 2.0;
                h /= 2.0;
            } else if (*sizing == cc::kAVMFitToScreenSizingValue) {
                const QRectF fit = scaleSizeToFitTheScreen(QSizeF(w, h));
                w = fit.width();
                h = fit.height();
                origin = fit.topLeft();
            }
        } else if (const auto dims = options->sizeValue(cc::kAVMPlaybackDimensionsKey)) {
            w = dims->width;
            h = c + 5.0 + dims->height;
        }
        if (const auto center = options->sizeValue(cc::kAVMCenterPointKey)) {
            origin = QPointF(center->width - w, center->height - h);
        }
    }
    // A video without height keeps its width rather than a width of no number.
    const double width = h > 0.0 ? (w / h) * (h + c) : w;
    QRectF frame(origin, QSizeF(width, h + c));
    if (frame.width() > screen.width() || frame.height() > screen.height()) {
        frame = scaleSizeToFitTheScreen(frame.size());
    }
    return frame;
}

QRect HDPPlayerWindowController::windowGeometryForFrame(const QRectF& frame, const QRectF& screen) {
    // Frames count up from the bottom of the screen; Qt counts down from the top. A window
    // server keeps a window's title on the screen, so the top edge stays inside it.
    double x = screen.x() + frame.x();
    double y = screen.y() + screen.height() - (frame.y() + frame.height());
    if (y < screen.y()) y = screen.y();
    if (x < screen.x()) x = screen.x();
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                 static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
}

void HDPPlayerWindowController::configureAndOpenPlaybackWindow(QWidget* window) {
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    const QPointer<QWidget> target(window);
    fnd::MainQueue::shared().async([weak, target] {
        auto controller = weak.lock();
        if (!controller || !target) return;
        if (auto natural = controller->naturalDimensions(); natural && controller->menuDefaultAspectRatio_) {
            const auto nw = static_cast<unsigned>(natural->width);
            const auto nh = static_cast<unsigned>(natural->height);
            const unsigned g = std::gcd(nw, nh);
            if (g != 0) {
                controller->menuDefaultAspectRatio_->setText(QStringLiteral("Default (%1:%2)").arg(nw / g).arg(nh / g));
            }
        }
        if (const auto options = controller->decodeOptions()) {
            if (auto type = options->unsignedValue(cc::kAVMTimeDisplayTypeKey)) {
                controller->establishNativeTimeStampDisplayType(static_cast<TimeStampDisplayType>(*type));
            }
            controller->setLoopPlayback(options->boolValue(cc::kAVMLoopPlaybackKey, false));
        }
        const QRectF frame = controller->playbackWindowFrameForOpening();
        setWindowFrame(target, frame, false, false);
        setWindowAspectRatio(target, frame.size());
        target->show();
        target->raise();
    });
}

// --- Start timecode and metadata ---

void HDPPlayerWindowController::videoLoadedWithMetadata(const MetadataDictionary& metadata) {
    establishInitialPlaybackForLoadedVideoWithMetadata(metadata);
    const MetadataValue* fileURL = metadataEntry(metadata, cc::kHDFMediaMetadataFileURL);
    const auto url = fileURL ? fileURL->urlValue() : std::nullopt;
    if (!url) return;
    const QString title = QString::fromStdString(url->relative_path().filename().string());
    // Window-side models report from their own queues; widgets change on the main thread.
    const std::weak_ptr<HDPPlayerWindowController> weak = weak_from_this();
    auto retitle = [weak, title] {
        auto controller = weak.lock();
        if (!controller) return;
        controller->titleWindowAndTitleBars(controller->activeWindow_, title);
    };
    if (fnd::MainQueue::shared().isMainThread()) retitle();
    else fnd::MainQueue::shared().async(retitle);
}

void HDPPlayerWindowController::establishInitialPlaybackForLoadedVideoWithMetadata(MetadataDictionary md) {
    using avm::AVMFrameRate;
    // A clip without a start timecode starts at 00:00:00:00 (its frame count is no start).
    const MetadataValue* frameNumber = metadataEntry(md, cc::kHDFMediaMetadataStartTCFrameNumber);
    const MetadataValue* textual = knownEntry(md, cc::kHDFMediaMetadataTextualStartTimecode);
    const MetadataValue* dropFrame = knownEntry(md, cc::kHDFMediaMetadataDropFrame);

    AVPVideoPlayerProtocol* video = nullptr;
    const auto player = compositionPlayer();
    if (player) video = player->videoPlayerProtocol();
    FrameRate rate = video ? video->videoFrameRate() : 0;

    // Without a drop-frame entry the start timecode tells: drop-frame timecode is written
    // with ";" before its frames. Engines that read a timecode only as text (the FFmpeg
    // utility's "timecode" tag) give no entry.
    std::optional<bool> dropFrameCounting;
    if (dropFrame && dropFrame->boolValue()) dropFrameCounting = *dropFrame->boolValue();
    else if (textual && textual->textValue() && textual->textValue()->find(';') != std::string::npos)
        dropFrameCounting = true;
    if (dropFrameCounting && AVMFrameRate::isNTSC(rate)) {
        const bool df = *dropFrameCounting;
        const FrameRate counted = rate;
        if (df && !AVMFrameRate::isDropframe(rate)) {
            rate = AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, rate);
        } else if (!df && AVMFrameRate::isDropframe(rate)) {
            rate = AVMFrameRate::turnOffBitIndicator(avm::kAVMFrameRateDropFrameIndicator, rate);
        }
        if (video) {
            video->setVideoFrameRate(rate);
            // A player that plays at the video's own rate names its frames in that rate,
            // which the time display counts in: the same rate, counted the same way.
            if (video->playbackVideoFrameRate() == counted) video->setPlaybackVideoFrameRate(rate);
        }
    }

    std::optional<std::uint64_t> startFrame;
    if (frameNumber && !frameNumber->isUnknown()) startFrame = frameNumber->unsignedValue();
    avm::AVMTimeCodeManager manager;
    if (startFrame) {
        manager = avm::AVMTimeCodeManager::managerWithTimecodeFrameNumber(*startFrame, rate);
    } else if (textual && textual->textValue()) {
        manager = avm::AVMTimeCodeManager::managerWithBCDStartTimecode(
            avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*textual->textValue()), rate);
    } else {
        manager = avm::AVMTimeCodeManager::managerWithBCDStartTimecode(0, rate);
    }
    // Timecode counts every frame at the video's own rate, 50 and 59.94 as well, as the
    // source's timecode track does: a half-step count would name two frames alike.
    auto shared = std::make_shared<avm::AVMTimeCodeManager>(manager);
    setTimecodeManager(shared);
    // A frame the player reported before the start timecode was known showed nothing, and a
    // paused player reports no other: the display shows that frame now (and a new file's
    // frame even when its number is the one shown last).
    initialTcDisplayed_.store(false);
    // The frame is counted at the rate of the player that plays it now (a file opened into
    // an open window is not counted at the rate of the one before).
    if (tsLastVideoFrameRate() != avm::kAVMFrameRateGlobal)
        refreshTimeDisplay(tsLastFrameNumber(), video && video->playbackVideoFrameRate() != 0 ? video->playbackVideoFrameRate()
                                                                                              : tsLastVideoFrameRate());

    // The manager's presentation start timecode: the text of its first frame.
    if (auto start = shared->textualTimecodeForFrameOffset(0)) md[cc::kHDFMediaMetadataTextualStartTimecode] = *start;
    if (!colorTransformer()) md[cc::kAVMColorTransformerMonikerKey] = MetadataValue::unknown();
    setMediaMetadata(md);
    loadMetadataIntoMetadataWindow(md);
}

void HDPPlayerWindowController::finalizeMediaFileLoading() {
    auto md = mediaMetadata();
    auto player = activePlayer();
    if (!md || !player) return;
    const bool halfStep = player->halfStepTimecodePlayback();
    const FrameRate rate = halfStep ? player->halfStepVideoFrameRate() : player->videoFrameRate();

    const MetadataValue* frameNumber = metadataEntry(*md, cc::kHDFMediaMetadataStartTCFrameNumber);
    std::optional<std::uint64_t> number;
    if (frameNumber && !frameNumber->isUnknown()) number = frameNumber->unsignedValue();

    std::optional<std::string> textual;
    if (number) {
        player->setTimecodeFrameOffset(*number);
        const std::uint64_t n = halfStep ? (*number >> 1) : *number;
        textual = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(
            avm::AVMTimeCode::bcdTimecodeFromVideoFrameNumber(n, rate, 0), rate, true);
    } else if (const auto* text = knownEntry(*md, cc::kHDFMediaMetadataTextualStartTimecode);
               text && text->textValue()) {
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text->textValue(), rate);
        if (auto offset = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, rate)) {
            player->setTimecodeFrameOffset(*offset);
        }
        textual = *text->textValue();
    }
    if (textual) (*md)[cc::kHDFMediaMetadataTextualStartTimecode] = *textual;
    setMediaMetadata(md);
    videoLoadedWithMetadata(*md);
}

}  // namespace mediorb

namespace mediorb {

// --- The OpenGL view ---

bool HDPPlayerWindowController::openGLIsAvailable() {
    static const bool available = [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void HDPPlayerWindowController::attachOpenGLViewToFramePlayer() {
#if HDP_HAS_OPENGL_VIEW
    // A platform without OpenGL (the offscreen one) cannot show the view: the frame window
    // then shows its black video area alone.
    if (!openGLView_ && frameVideoArea_ && openGLIsAvailable()) {
        openGLView_ = new AVPOpenGLView(frameVideoArea_);
        openGLView_->setObjectName(QStringLiteral("openGLView"));
        if (frameVideoArea_->layout()) frameVideoArea_->layout()->addWidget(openGLView_);
    }
    if (openGLView_) framePlayer_->setVideoFrameRenderDelegate(openGLView_->renderDelegate());
#endif
}

void HDPPlayerWindowController::releaseOpenGLViewFrom(const AVPCompositionPlayer& replaced) {
#if HDP_HAS_OPENGL_VIEW
    const auto frames = std::dynamic_pointer_cast<AVPVideoFramePlayer>(replaced.videoPlayer());
    if (!openGLView_ || !frames || frames->videoFrameRenderDelegate() != openGLView_->renderDelegate()) return;
    frames->setVideoFrameRenderDelegate(nullptr);
    // Its pictures are no longer asked for; the view shows the last one until the new player's.
    if (openGLView_->videoDataSource() == frames) openGLView_->setVideoDataSource(nullptr);
#else
    (void)replaced;
#endif
}

void HDPPlayerWindowController::wireOpenGLViewToPlayer(const std::shared_ptr<AVPVideoFramePlayer>& player) {
#if HDP_HAS_OPENGL_VIEW
    if (!openGLView_ || !player) return;
    player->setVideoFrameRenderDelegate(openGLView_->renderDelegate());
    openGLView_->setVideoDataSource(player);
#else
    (void)player;
#endif
}

}  // namespace mediorb
