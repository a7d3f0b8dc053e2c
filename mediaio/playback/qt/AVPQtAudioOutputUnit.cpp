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
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

namespace {

constexpr std::uint32_t kMixFrames = 4096;  // largest slice mixed at once

std::uint64_t hostNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// The one stream of the process: the started units, mixed on the sink's pulls.
class AVPQtAudioMixer {
public:
    ~AVPQtAudioMixer() { shutDown(); }

    // With the lock held the units neither start, stop nor change their callbacks.
    std::mutex mutex;

    void addUnit(AVPQtAudioOutputUnit* unit) {
        {
            std::lock_guard guard(mutex);
            if (std::find(units_.begin(), units_.end(), unit) == units_.end()) units_.push_back(unit);
        }
        ensureSinkStarted();
    }
    void removeUnit(AVPQtAudioOutputUnit* unit) {
        std::lock_guard guard(mutex);  // waits for a mix that is rendering the unit
        units_.erase(std::remove(units_.begin(), units_.end(), unit), units_.end());
    }
    std::uint64_t framesPlayed() const { return framesPlayed_.load(); }
    bool sinkFailed() const { return failed_.load(); }

    // Called on the sink's thread: frames interleaved frames of the sink's format.
    qint64 mix(char* data, qint64 maxBytes) {
        const int channels = format_.channelCount();
        const int bytesPerSample = format_.bytesPerSample();
        if (channels <= 0 || bytesPerSample <= 0) return 0;
        const auto frames = static_cast<std::uint32_t>(
            std::min<qint64>(maxBytes / (channels * bytesPerSample), static_cast<qint64>(kMixFrames)));
        std::fill(mixBuffer_.begin(), mixBuffer_.begin() + frames, 0.0f);
        {
            std::lock_guard guard(mutex);
            const std::uint64_t now = hostNow();
            for (auto* unit : units_) unit->renderInto(mixBuffer_.data(), frames, now);
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float sample = std::clamp(mixBuffer_[i], -1.0f, 1.0f);
            for (int c = 0; c < channels; ++c) {
                char* at = data + (static_cast<qint64>(i) * channels + c) * bytesPerSample;
                if (format_.sampleFormat() == QAudioFormat::Float) {
                    std::memcpy(at, &sample, sizeof sample);
                } else if (format_.sampleFormat() == QAudioFormat::Int32) {
                    const auto value = static_cast<std::int32_t>(static_cast<double>(sample) * 2147483647.0);
                    std::memcpy(at, &value, sizeof value);
                } else {
                    const auto value = static_cast<std::int16_t>(sample * 32767.0f);
                    std::memcpy(at, &value, sizeof value);
                }
            }
        }
        framesPlayed_ += frames;
        return static_cast<qint64>(frames) * channels * bytesPerSample;
    }

private:
    class MixDevice : public QIODevice {
    public:
        explicit MixDevice(AVPQtAudioMixer& mixer) : mixer_(mixer) {}
        bool isSequential() const override { return true; }
        qint64 bytesAvailable() const override { return static_cast<qint64>(kMixFrames) * 8 * 4 + QIODevice::bytesAvailable(); }

    protected:
        qint64 readData(char* data, qint64 maxSize) override { return mixer_.mix(data, maxSize); }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        AVPQtAudioMixer& mixer_;
    };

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
            if (!device.isFormatSupported(format)) format = device.preferredFormat();
            const auto sampleFormat = format.sampleFormat();
            if (sampleFormat != QAudioFormat::Float && sampleFormat != QAudioFormat::Int16 &&
                sampleFormat != QAudioFormat::Int32) {
                failed_.store(true);
                log::warning("the audio output device takes no sample format the mixer writes");
                return;
            }
            format_ = format;
            mixBuffer_.assign(kMixFrames, 0.0f);
            thread_ = new QThread;
            thread_->setObjectName("audio output");
            context_ = new QObject;
            context_->moveToThread(thread_);
            thread_->start();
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
                    }
                },
                Qt::BlockingQueuedConnection);
        });
    }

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
        thread_->quit();
        thread_->wait();
        delete context_;
        delete thread_;
        thread_ = nullptr;
    }

    std::vector<AVPQtAudioOutputUnit*> units_;
    std::once_flag started_;
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> framesPlayed_{0};
    QAudioFormat format_;
    std::vector<float> mixBuffer_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    QAudioSink* sink_ = nullptr;
    MixDevice* mixDevice_ = nullptr;
};

struct AVPQtAudioOutputUnit::State {
    avm::AVMAudioStreamBasicDescription format{};
    bool formatSet = false;
    bool initialized = false;
    std::atomic<bool> running{false};
    AVPAudioRenderCallback callback = nullptr;
    void* refCon = nullptr;
    std::atomic<float> volume{1.0f};
    std::uint32_t volumeBus = 0;
    double sampleTime = 0.0;
    std::vector<std::vector<float>> buffers;
    std::vector<avm::AVMAudioBuffer> list;
};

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
    state_->initialized = true;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPQtAudioOutputUnit::setRenderCallback(AVPAudioRenderCallback callback, void* refCon) {
    std::lock_guard guard(mixer_->mutex);
    state_->callback = callback;
    state_->refCon = refCon;
    return kAVPAudioUnitErrNone;
}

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

float AVPQtAudioOutputUnit::outputVolume(std::uint32_t busNumber) const {
    std::lock_guard guard(mixer_->mutex);
    return busNumber == state_->volumeBus ? state_->volume.load() : 1.0f;
}

bool AVPQtAudioOutputUnit::isRunning() const { return state_->running.load(); }

void AVPQtAudioOutputUnit::renderInto(float* mix, std::uint32_t frameCount, std::uint64_t hostTime) {
    auto& s = *state_;
    if (!s.callback || frameCount > kMixFrames || s.buffers.empty()) return;
    for (std::size_t b = 0; b < s.buffers.size(); ++b)
        s.list[b] = avm::AVMAudioBuffer{1, frameCount * 4, s.buffers[b].data()};
    avm::AVMAudioBufferList list{static_cast<std::uint32_t>(s.list.size()), s.list.data()};
    const avm::AVMAudioTimeStamp stamp{s.sampleTime, hostTime, 1'000'000'000};
    std::uint32_t flags = 0;
    s.callback(s.refCon, &flags, &stamp, 0, frameCount, &list);
    s.sampleTime += frameCount;
    const float volume = s.volume.load();
    const float* first = s.buffers.front().data();
    for (std::uint32_t i = 0; i < frameCount; ++i) mix[i] += first[i] * volume;
}

AVPQtAudioOutputComponent::AVPQtAudioOutputComponent() : mixer_(std::make_shared<AVPQtAudioMixer>()) {}

std::shared_ptr<AVPAudioOutputUnit> AVPQtAudioOutputComponent::newInstance() {
    if (!qtAudioOutputDeviceExists()) return nullptr;
    return std::make_shared<AVPQtAudioOutputUnit>(mixer_);
}

std::uint64_t AVPQtAudioOutputComponent::framesPlayed() const { return mixer_->framesPlayed(); }

bool qtAudioOutputDeviceExists() { return !QMediaDevices::defaultAudioOutput().isNull(); }

bool registerQtAudioOutputAsDefault() {
    if (!qtAudioOutputDeviceExists()) return false;
    static const auto component = std::make_shared<AVPQtAudioOutputComponent>();
    AVPAudioOutputComponents::registerDefaultOutputComponent(component);
    return true;
}

}  // namespace mediorb
