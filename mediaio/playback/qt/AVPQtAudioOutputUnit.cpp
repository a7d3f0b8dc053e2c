/*
 * Mixes the sound of several output units into one stereo stream, either played through a Qt audio
 * sink or pulled by the caller. A component hands out units that share its mixer; a unit takes a
 * format, is initialized and then started, which lists it in the mixer and, on the first start,
 * brings up the sink on its own thread. For every slice the mixer has the listed units run their
 * render callbacks, resample and add their samples, then clamps and writes the sum. The mixer's
 * mutex is held while callbacks run, so a callback must not call unit methods that lock it.
 */
#include "qt/AVPQtAudioOutputUnit.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "outside/foundation/Log.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

namespace {

// Also the length of each half of mixBuffer_ and of every unit buffer, so no slice and no request
// to a callback may exceed it.
constexpr std::uint32_t kMixFrames = 4096;  // largest slice mixed at once

// Monotonic nanoseconds. The time stamp built in renderFrames states 1'000'000'000 ticks per
// second, so the unit here and that number must change together.
std::uint64_t hostNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// The one stream of the process: the started units, mixed on the sink's pulls.
class AVPQtAudioMixer {
public:
    // The sink's thread reads mixBuffer_ and format_ through the MixDevice, so it has to be
    // finished before the members are destroyed.
    ~AVPQtAudioMixer() { shutDown(); }

    // With the lock held the units neither start, stop nor change their callbacks.
    std::mutex mutex;

    void addUnit(AVPQtAudioOutputUnit* unit) {
        {
            std::lock_guard guard(mutex);
            // A unit started twice is listed once; a second entry would render it twice into each
            // slice.
            if (std::find(units_.begin(), units_.end(), unit) == units_.end()) units_.push_back(unit);
        }
        // Called after the lock is released: starting the sink waits for the audio thread, which
        // may already be mixing and needs the same mutex.
        ensureSinkStarted();
    }
    // Once this returns, no callback of the unit is running and none will run until it is added
    // again. Removing a unit that is not listed changes nothing.
    void removeUnit(AVPQtAudioOutputUnit* unit) {
        std::lock_guard guard(mutex);  // waits for a mix that is rendering the unit
        units_.erase(std::remove(units_.begin(), units_.end(), unit), units_.end());
    }
    std::uint64_t framesPlayed() const { return framesPlayed_.load(); }
    double latencySeconds() const { return latencySeconds_.load(); }
    bool sinkFailed() const { return failed_.load(); }

    // A mixer that no device plays: its owner pulls the mix (pull) at the given rate.
    static std::shared_ptr<AVPQtAudioMixer> pulledMixer(int sampleRate) {
        auto mixer = std::make_shared<AVPQtAudioMixer>();
        // Uses up the once flag, so the ensureSinkStarted call made when a unit is added finds the
        // work done and opens no device.
        std::call_once(mixer->started_, [&] {
            mixer->format_.setSampleRate(sampleRate);
            mixer->format_.setChannelCount(2);
            mixer->format_.setSampleFormat(QAudioFormat::Float);
            mixer->mixBuffer_.assign(2 * kMixFrames, 0.0f);
        });
        mixer->pulled_ = true;
        return mixer;
    }
    bool pulled() const { return pulled_; }
    int sampleRate() const { return format_.sampleRate(); }

    // Called on the sink's thread: frames interleaved frames of the sink's format.
    qint64 mix(char* data, qint64 maxBytes) {
        const int channels = format_.channelCount();
        const int bytesPerSample = format_.bytesPerSample();
        if (channels <= 0 || bytesPerSample <= 0) return 0;
        // Whole frames only, capped at one slice: 16384 bytes of stereo float give 16384 / (2 * 4)
        // = 2048 frames. A larger request is answered in part, and the returned byte count tells
        // the sink so.
        const auto frames = static_cast<std::uint32_t>(
            std::min<qint64>(maxBytes / (channels * bytesPerSample), static_cast<qint64>(kMixFrames)));
        // Must come before framesPlayed_ grows by this slice, since the delay sought is that of
        // the sound already queued ahead of it.
        noteQueuedAhead();
        mixStereo(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Stereo on the first two channels; a mono device gets their average.
                float sample = channels == 1 ? 0.5f * (left(i) + right(i)) : c == 0 ? left(i) : c == 1 ? right(i) : 0.0f;
                // Units are summed without a limit, so the sum can pass full scale; the integer
                // conversions below rely on the range -1 to 1.
                sample = std::clamp(sample, -1.0f, 1.0f);
                char* at = data + (static_cast<qint64>(i) * channels + c) * bytesPerSample;
                if (format_.sampleFormat() == QAudioFormat::Float) {
                    std::memcpy(at, &sample, sizeof sample);
                } else if (format_.sampleFormat() == QAudioFormat::Int32) {
                    // Scaled in double because a float cannot hold 2147483647: it would round up
                    // to 2147483648, and a sample of 1.0 would overflow the integer.
                    const auto value = static_cast<std::int32_t>(static_cast<double>(sample) * 2147483647.0);
                    std::memcpy(at, &value, sizeof value);
                } else {
                    // Only Int16 gets here, since ensureSinkStarted refuses formats other than the
                    // three handled. Full scale maps to 32767 and -32767.
                    const auto value = static_cast<std::int16_t>(sample * 32767.0f);
                    std::memcpy(at, &value, sizeof value);
                }
            }
        }
        framesPlayed_ += frames;
        return static_cast<qint64>(frames) * channels * bytesPerSample;
    }

    // The pulled form: frames of interleaved stereo float, at most kMixFrames at once.
    std::uint32_t pull(float* interleaved, std::uint32_t frames) {
        // The caller has to look at the returned count: a request for 5000 frames yields 4096.
        frames = std::min(frames, kMixFrames);
        mixStereo(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = std::clamp(left(i), -1.0f, 1.0f);
            interleaved[2 * i + 1] = std::clamp(right(i), -1.0f, 1.0f);
        }
        framesPlayed_ += frames;
        return frames;
    }

private:
    // The sink's view of the mixer: a read-only stream without position or end, whose bytes are
    // made at the moment they are read.
    class MixDevice : public QIODevice {
    public:
        explicit MixDevice(AVPQtAudioMixer& mixer) : mixer_(mixer) {}
        bool isSequential() const override { return true; }
        // Nothing is stored, yet a sink that asks must see data waiting. The figure is one full
        // slice of eight channels with 4-byte samples, 131072 bytes, plus whatever QIODevice
        // itself holds.
        qint64 bytesAvailable() const override { return static_cast<qint64>(kMixFrames) * 8 * 4 + QIODevice::bytesAvailable(); }

    protected:
        qint64 readData(char* data, qint64 maxSize) override { return mixer_.mix(data, maxSize); }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        AVPQtAudioMixer& mixer_;
    };

    // Runs its body once per mixer. Concurrent first starts wait until it is through, so
    // sinkFailed gives the final answer right after addUnit. A failure is kept, and later starts
    // meet it without another try.
    void ensureSinkStarted() {
        std::call_once(started_, [this] {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            if (device.isNull()) {
                failed_.store(true);
                log::warning("no audio output device: sound is not played");
                return;
            }
            QAudioFormat format;
            format.setSampleRate(48000);
            format.setChannelCount(2);
            format.setSampleFormat(QAudioFormat::Float);
            // The preferred format may have another rate or channel count; units are resampled to
            // that rate and mix spreads the stereo sum over the channels.
            if (!device.isFormatSupported(format)) format = device.preferredFormat();
            const auto sampleFormat = format.sampleFormat();
            if (sampleFormat != QAudioFormat::Float && sampleFormat != QAudioFormat::Int16 &&
                sampleFormat != QAudioFormat::Int32) {
                failed_.store(true);
                log::warning("the audio output device takes no sample format the mixer writes");
                return;
            }
            // Format and buffer are in place before the thread starts, because the sink may pull
            // as soon as it is started.
            format_ = format;
            mixBuffer_.assign(2 * kMixFrames, 0.0f);
            thread_ = new QThread;
            thread_->setObjectName("audio output");
            context_ = new QObject;
            context_->moveToThread(thread_);
            thread_->start();
            // The sink and its device are created on the audio thread so that they belong to it.
            // Blocking keeps the captured state valid and makes failed_ and the first latency
            // known on return.
            QMetaObject::invokeMethod(
                context_,
                [this, device, format] {
                    mixDevice_ = new MixDevice(*this);
                    mixDevice_->open(QIODevice::ReadOnly);
                    sink_ = new QAudioSink(device, format);
                    sink_->start(mixDevice_);
                    if (sink_->error() != QAudio::NoError) {
                        failed_.store(true);
                        log::warning("the audio output could not be started");
                        return;
                    }
                    // The sink keeps its buffer full: what is mixed now is heard once the
                    // buffer ahead of it has played.
                    const int bytesPerSecond = format.bytesForFrames(format.sampleRate());
                    // A first estimate from the buffer size: at 48000 Hz stereo float a second is
                    // 384000 bytes, so a buffer of 38400 bytes counts as 0.1 s.
                    if (bytesPerSecond > 0) latencySeconds_.store(double(sink_->bufferSize()) / bytesPerSecond);
                    log::info("audio output on \"{}\" at {} Hz, {:.0f} ms buffered", device.description().toStdString(),
                              format.sampleRate(), 1000.0 * latencySeconds_.load());
                },
                Qt::BlockingQueuedConnection);
        });
    }

    // What is mixed now is heard once the sink has played all that was mixed before it: the
    // mixed time less the time the sink says it has played (its server's own delay
    // counted). Until the sink has played anything, its buffer is taken as full.
    void noteQueuedAhead() {
        if (!sink_) return;
        const int rate = format_.sampleRate();
        const double played = double(sink_->processedUSecs()) / 1e6;
        if (rate <= 0 || !(played > 0.0)) return;
        // With 48000 frames mixed at 48000 Hz and 0.9 s played, 0.1 s is queued. Results below
        // zero or from two seconds up are discarded, and the last estimate stays.
        const double queued = double(framesPlayed_.load()) / rate - played;
        if (queued >= 0.0 && queued < 2.0) latencySeconds_.store(queued);
    }

    // Does nothing for a pulled mixer or one that never started a thread. Otherwise the sink goes
    // before the device it reads from, both on the thread they live on.
    void shutDown() {
        if (!thread_) return;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                if (sink_) sink_->stop();
                delete sink_;
                delete mixDevice_;
                sink_ = nullptr;
                mixDevice_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        // The event loop is ended only after the blocking call above, which needs it. Once wait
        // returns nothing runs on the thread, and the context object can be deleted from here.
        thread_->quit();
        thread_->wait();
        delete context_;
        delete thread_;
        thread_ = nullptr;
    }

    // Every unit rendered at its own rate into the stereo mix of the output's rate.
    void mixStereo(std::uint32_t frames) {
        // Left in the first half of the buffer, right in the second.
        std::fill(mixBuffer_.begin(), mixBuffer_.begin() + frames, 0.0f);
        // Both halves are cleared because the units add to what is there; with no unit listed the
        // slice is silence.
        std::fill(mixBuffer_.begin() + kMixFrames, mixBuffer_.begin() + kMixFrames + frames, 0.0f);
        // Held for the whole round of units, so a unit cannot leave the list or change its
        // settings halfway. The buffer itself is not covered: one thread at a time may drive the
        // mixer.
        std::lock_guard guard(mutex);
        // Read once, so all units of a slice get the same host time.
        const std::uint64_t now = hostNow();
        for (auto* unit : units_)
            unit->renderInto(mixBuffer_.data(), mixBuffer_.data() + kMixFrames, frames, format_.sampleRate(), now);
    }
    float left(std::uint32_t i) const { return mixBuffer_[i]; }
    float right(std::uint32_t i) const { return mixBuffer_[kMixFrames + i]; }

    // Not owned. A unit's destructor calls stop, which takes it out of here before its memory
    // goes.
    std::vector<AVPQtAudioOutputUnit*> units_;
    bool pulled_ = false;
    std::once_flag started_;
    std::atomic<bool> failed_{false};
    // Counted when a slice is mixed, so for a sink it runs ahead of what is heard by the queued
    // sound. Atomic, as other threads read it without the mutex.
    std::atomic<std::uint64_t> framesPlayed_{0};
    std::atomic<double> latencySeconds_{0.0};
    QAudioFormat format_;
    std::vector<float> mixBuffer_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    QAudioSink* sink_ = nullptr;
    MixDevice* mixDevice_ = nullptr;
};

// What a unit keeps between slices. Apart from the atomics it is touched under the mixer's mutex,
// by the setters and by the mixing thread.
struct AVPQtAudioOutputUnit::State {
    avm::AVMAudioStreamBasicDescription format{};
    bool formatSet = false;
    bool initialized = false;
    std::atomic<bool> running{false};
    AVPAudioRenderCallback callback = nullptr;
    void* refCon = nullptr;
    std::atomic<float> volume{1.0f};
    std::uint32_t volumeBus = 0;
    // Frames asked of the callback so far, counted at the unit's own rate rather than the
    // output's.
    double sampleTime = 0.0;
    std::vector<std::vector<float>> buffers;
    std::vector<avm::AVMAudioBuffer> list;

    // Where the unit's channels go: the buffers read and each one's left and right gain.
    AVPAudioChannelPlacement placement;
    std::vector<std::size_t> readBuffers;
    std::vector<std::array<float, 2>> gains;
    // The unit's rate to the output's: one resampler per unit, and what it made that the
    // output has not taken yet (per read buffer).
    SwrContext* resampler = nullptr;
    int resamplerOutputRate = 0;
    // All entries have the same length, since each round appends equally to every one; renderInto
    // therefore measures only the first.
    std::vector<std::vector<float>> pending;
    std::vector<std::vector<float>> converted;

    ~State() { swr_free(&resampler); }
    void placeChannels();
    bool prepareResampler(int outputRate);
    void renderFrames(std::uint32_t frames, std::uint64_t hostTime);
};

namespace {

// The rows of the down-mix of a stream of `channels` channels (their usual order) to
// stereo, scaled so that no output sum passes full scale.
std::vector<std::array<float, 2>> stereoDownMix(std::uint32_t channels) {
    // A single channel goes to both sides at full gain; two channels map straight to left and
    // right.
    if (channels <= 1) return {{1.0f, 1.0f}};
    if (channels == 2) return {{1.0f, 0.0f}, {0.0f, 1.0f}};
    AVChannelLayout in{};
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_default(&in, static_cast<int>(channels));
    // The builder clears a whole matrix of its largest size, whatever the stride.
    constexpr std::size_t kStride = 64;
    std::vector<double> matrix(kStride * kStride, 0.0);
    // Centre and surround enter at about 0.707 and the low-frequency channel at zero, with the
    // largest row sum scaled down to 1. For 5.1, 1 + 0.707 + 0.707 = 2.414, so a front channel
    // gets about 0.414 and centre and surround about 0.293.
    const int status = channels > kStride ? -1
                                          : swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0, matrix.data(),
                                                              static_cast<ptrdiff_t>(kStride), AV_MATRIX_ENCODING_NONE, nullptr);
    av_channel_layout_uninit(&in);
    std::vector<std::array<float, 2>> rows(channels, {0.0f, 0.0f});
    if (status < 0) {
        // Every channel evenly on both sides: still never past full scale.
        for (auto& row : rows) row = {1.0f / float(channels), 1.0f / float(channels)};
        return rows;
    }
    // The matrix is stored by output: the first row holds the inputs' weights for left, and the
    // row starting at kStride those for right.
    for (std::uint32_t c = 0; c < channels; ++c) rows[c] = {float(matrix[c]), float(matrix[kStride + c])};
    return rows;
}

}  // namespace

// Works out which buffers are read and with what gains. It goes by the size of buffers, so
// initialize allocates them first.
void AVPQtAudioOutputUnit::State::placeChannels() {
    readBuffers.clear();
    gains.clear();
    const auto bufferCount = static_cast<std::uint32_t>(buffers.size());
    switch (placement.kind) {
    case AVPAudioChannelPlacement::Kind::buffersAreChannels: {
        gains = stereoDownMix(bufferCount);
        for (std::size_t b = 0; b < bufferCount; ++b) readBuffers.push_back(b);
        break;
    }
    case AVPAudioChannelPlacement::Kind::channelOfGroup: {
        // The unit carries one channel of a larger group spread over several units. Channel 1 of 2
        // gets the gains {0, 1} and sounds on the right only; an index past the group is taken as
        // its last channel.
        const std::uint32_t group = std::max<std::uint32_t>(1, placement.channels);
        const auto rows = stereoDownMix(group);
        gains = {rows[std::min(placement.channel, group - 1)]};
        readBuffers = {0};
        break;
    }
    case AVPAudioChannelPlacement::Kind::firstBufferEverywhere:
        gains = {{1.0f, 1.0f}};
        readBuffers = {0};
        break;
    }
    // Sound rendered but not yet played is dropped here, since it belongs to the former set of
    // buffers.
    pending.assign(readBuffers.size(), {});
    converted.assign(readBuffers.size(), std::vector<float>(2 * kMixFrames + 64));
}

// Returns true when renderInto has to convert. The resampler is kept from slice to slice because
// it holds input that the next output depends on; a fresh one each time would break the sound at
// slice borders.
bool AVPQtAudioOutputUnit::State::prepareResampler(int outputRate) {
    // A rate below 1000 Hz is taken as not given, and the unit then counts as running at the
    // output's rate.
    const int inputRate = format.sampleRate >= 1000.0 ? static_cast<int>(std::lround(format.sampleRate)) : outputRate;
    if (inputRate == outputRate) {
        swr_free(&resampler);
        resamplerOutputRate = outputRate;
        return false;
    }
    if (resampler && resamplerOutputRate == outputRate) return true;
    swr_free(&resampler);
    resamplerOutputRate = outputRate;
    AVChannelLayout layout{};
    // The same layout on both sides, one channel per buffer read: only the rate changes here, and
    // the placing in stereo is left to the gains.
    av_channel_layout_default(&layout, static_cast<int>(readBuffers.size()));
    const int status = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLTP, outputRate, &layout,
                                           AV_SAMPLE_FMT_FLTP, inputRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (status < 0 || !resampler || swr_init(resampler) < 0) {
        swr_free(&resampler);
        log::warning("the audio output cannot resample a unit's sound to the device's rate");
        return false;
    }
    return true;
}

// Has the callback fill the unit's buffers. frames must not exceed kMixFrames, the length of each
// buffer.
void AVPQtAudioOutputUnit::State::renderFrames(std::uint32_t frames, std::uint64_t hostTime) {
    // Built anew for every call, so sizes or pointers the callback changed in the list do not
    // carry over.
    for (std::size_t b = 0; b < buffers.size(); ++b) list[b] = avm::AVMAudioBuffer{1, frames * 4, buffers[b].data()};
    avm::AVMAudioBufferList bufferList{static_cast<std::uint32_t>(list.size()), list.data()};
    const avm::AVMAudioTimeStamp stamp{sampleTime, hostTime, 1'000'000'000};
    std::uint32_t flags = 0;
    // The buffers are not cleared beforehand and the flags are not looked at afterwards, so a
    // callback with nothing to play has to write zeros itself.
    callback(refCon, &flags, &stamp, 0, frames, &bufferList);
    sampleTime += frames;
}

AVPQtAudioOutputUnit::AVPQtAudioOutputUnit(std::shared_ptr<AVPQtAudioMixer> mixer)
    : mixer_(std::move(mixer)), state_(std::make_unique<State>()) {}

AVPQtAudioOutputUnit::~AVPQtAudioOutputUnit() { stop(); }

std::int32_t AVPQtAudioOutputUnit::setStreamFormat(const avm::AVMAudioStreamBasicDescription& format) {
    // The mixer takes non-interleaved 32-bit float samples, the players' form.
    const bool usable = format.formatID == avm::kAVMAudioFormatLinearPCM &&
                        (format.formatFlags & avm::kAVMLinearPCMFormatFlagIsFloat) != 0 &&
                        (format.formatFlags & avm::kAVMLinearPCMFormatFlagIsNonInterleaved) != 0 &&
                        format.bytesPerFrame == 4 && format.channelsPerFrame >= 1 && format.channelsPerFrame <= 32;
    std::lock_guard guard(mixer_->mutex);
    // After initialize the buffers match the channel count, so the format is fixed from then on.
    if (!usable || state_->initialized) return kAVPAudioUnitErrFormatNotSupported;
    state_->format = format;
    state_->formatSet = true;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPQtAudioOutputUnit::initialize() {
    std::lock_guard guard(mixer_->mutex);
    if (!state_->formatSet) return kAVPAudioUnitErrUninitialized;
    state_->buffers.assign(state_->format.channelsPerFrame, std::vector<float>(kMixFrames));
    state_->list.assign(state_->format.channelsPerFrame, avm::AVMAudioBuffer{});
    state_->placeChannels();
    state_->initialized = true;
    return kAVPAudioUnitErrNone;
}

// Callback and refCon change under one lock, so a mix cannot pair the new function with the old
// context.
std::int32_t AVPQtAudioOutputUnit::setRenderCallback(AVPAudioRenderCallback callback, void* refCon) {
    std::lock_guard guard(mixer_->mutex);
    state_->callback = callback;
    state_->refCon = refCon;
    return kAVPAudioUnitErrNone;
}

// The lock is released before addUnit, which takes the same non-recursive mutex. If the sink could
// not be opened the unit is taken out of the list again, so it is not left there while reported as
// not running.
std::int32_t AVPQtAudioOutputUnit::start() {
    {
        std::lock_guard guard(mixer_->mutex);
        if (!state_->initialized) return kAVPAudioUnitErrUninitialized;
    }
    mixer_->addUnit(this);
    if (mixer_->sinkFailed()) {
        mixer_->removeUnit(this);
        return kAVPAudioUnitErrNoDevice;
    }
    state_->running.store(true);
    return kAVPAudioUnitErrNone;
}

// After the return the callback no longer runs, so its refCon may be released. Harmless on a unit
// that was not started.
std::int32_t AVPQtAudioOutputUnit::stop() {
    mixer_->removeUnit(this);
    state_->running.store(false);
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPQtAudioOutputUnit::setOutputVolume(std::uint32_t busNumber, float volume) {
    std::lock_guard guard(mixer_->mutex);
    state_->volume.store(std::clamp(volume, 0.0f, 1.0f));
    state_->volumeBus = busNumber;
    return kAVPAudioUnitErrNone;
}

// Only the bus set last is remembered; another bus number reads as full volume.
float AVPQtAudioOutputUnit::outputVolume(std::uint32_t busNumber) const {
    std::lock_guard guard(mixer_->mutex);
    return busNumber == state_->volumeBus ? state_->volume.load() : 1.0f;
}

bool AVPQtAudioOutputUnit::isRunning() const { return state_->running.load(); }

double AVPQtAudioOutputUnit::outputLatencySeconds() const { return mixer_->latencySeconds(); }

// Before initialize the placement is just stored, as there are no buffers yet to place.
void AVPQtAudioOutputUnit::setChannelPlacement(AVPAudioChannelPlacement placement) {
    std::lock_guard guard(mixer_->mutex);
    state_->placement = placement;
    if (state_->initialized) state_->placeChannels();
}

// Adds one slice of the unit to the mix, called by mixStereo with the mutex held, which is why
// nothing here locks. A unit without a callback or buffers adds nothing.
void AVPQtAudioOutputUnit::renderInto(float* left, float* right, std::uint32_t frameCount, int outputRate,
                                      std::uint64_t hostTime) {
    auto& s = *state_;
    if (!s.callback || frameCount > kMixFrames || s.buffers.empty() || s.readBuffers.empty()) return;
    const bool resampling = s.prepareResampler(outputRate);
    // Renders at the unit's own rate until the output's frames are there; what is left over
    // plays in the next cycle.
    for (int round = 0; round < 8 && s.pending.front().size() < frameCount; ++round) {
        const auto missing = static_cast<std::uint32_t>(frameCount - s.pending.front().size());
        if (!resampling) {
            s.renderFrames(missing, hostTime);
            for (std::size_t r = 0; r < s.readBuffers.size(); ++r) {
                const auto& from = s.buffers[s.readBuffers[r]];
                s.pending[r].insert(s.pending[r].end(), from.begin(), from.begin() + missing);
            }
            continue;
        }
        const double ratio = s.format.sampleRate / double(outputRate);
        // From 44100 to 48000 Hz, 1024 missing frames need 940.8, so 942 are rendered: rounded up,
        // plus one. A 96000 Hz unit missing 4096 would need 8193; the cap gives 4096 and further
        // rounds fetch the rest.
        const auto input = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(missing * ratio)) + 1, 1, kMixFrames);
        s.renderFrames(input, hostTime);
        std::vector<const std::uint8_t*> in;
        std::vector<std::uint8_t*> out;
        for (std::size_t r = 0; r < s.readBuffers.size(); ++r) {
            in.push_back(reinterpret_cast<const std::uint8_t*>(s.buffers[s.readBuffers[r]].data()));
            out.push_back(reinterpret_cast<std::uint8_t*>(s.converted[r].data()));
        }
        const int capacity = static_cast<int>(s.converted.front().size());
        const int made = swr_convert(s.resampler, out.data(), capacity, in.data(), static_cast<int>(input));
        if (made < 0) break;
        for (std::size_t r = 0; r < s.readBuffers.size(); ++r)
            s.pending[r].insert(s.pending[r].end(), s.converted[r].begin(), s.converted[r].begin() + made);
    }
    // The resampler may hold back input or fail, leaving fewer frames than asked; the tail of the
    // slice then gets nothing from this unit.
    const auto ready = static_cast<std::uint32_t>(std::min<std::size_t>(frameCount, s.pending.front().size()));
    // Read once, so both sides and all channels of the slice have the same volume.
    const float volume = s.volume.load();
    for (std::size_t r = 0; r < s.readBuffers.size(); ++r) {
        const float* samples = s.pending[r].data();
        const float gainLeft = s.gains[r][0] * volume;
        const float gainRight = s.gains[r][1] * volume;
        for (std::uint32_t i = 0; i < ready; ++i) {
            left[i] += samples[i] * gainLeft;
            right[i] += samples[i] * gainRight;
        }
        // Frames beyond the slice stay at the front of pending and are played first in the next
        // one.
        s.pending[r].erase(s.pending[r].begin(), s.pending[r].begin() + ready);
    }
}

AVPQtAudioOutputComponent::AVPQtAudioOutputComponent() : mixer_(std::make_shared<AVPQtAudioMixer>()) {}

AVPQtAudioOutputComponent::AVPQtAudioOutputComponent(std::shared_ptr<AVPQtAudioMixer> mixer) : mixer_(std::move(mixer)) {}

std::shared_ptr<AVPQtAudioOutputComponent> AVPQtAudioOutputComponent::pulledComponent(int sampleRate) {
    return std::shared_ptr<AVPQtAudioOutputComponent>(new AVPQtAudioOutputComponent(AVPQtAudioMixer::pulledMixer(sampleRate)));
}

// Gives nothing when a device plays the mix: the sink's thread then owns the mix buffer, and a
// second reader would take frames away from it.
std::uint32_t AVPQtAudioOutputComponent::pull(float* interleavedStereo, std::uint32_t frames) {
    return mixer_->pulled() ? mixer_->pull(interleavedStereo, frames) : 0;
}

// The device is asked for anew on each call, so a null result can turn into a unit once an output
// is connected. Pulled mixers need no device.
std::shared_ptr<AVPAudioOutputUnit> AVPQtAudioOutputComponent::newInstance() {
    if (!mixer_->pulled() && !qtAudioOutputDeviceExists()) return nullptr;
    return std::make_shared<AVPQtAudioOutputUnit>(mixer_);
}

std::uint64_t AVPQtAudioOutputComponent::framesPlayed() const { return mixer_->framesPlayed(); }

// Leaves without running static destructors or exit handlers, so the mixer's thread is not shut
// down. _Exit need not flush open streams, and the leak check normally runs at exit, so both are
// done by hand first.
void endProcessAfterSound(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

bool qtAudioOutputDeviceExists() { return !QMediaDevices::defaultAudioOutput().isNull(); }

bool registerQtAudioOutputAsDefault() {
    if (!qtAudioOutputDeviceExists()) return false;
    // One component for the process, made on the first call that finds a device; later calls
    // register the same one, so all its units share a single sink.
    static const auto component = std::make_shared<AVPQtAudioOutputComponent>();
    AVPAudioOutputComponents::registerDefaultOutputComponent(component);
    return true;
}

}  // namespace mediorb
