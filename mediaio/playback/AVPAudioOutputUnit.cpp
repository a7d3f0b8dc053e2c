#include "playback/AVPAudioOutputUnit.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

namespace {

std::mutex& componentsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<AVPAudioOutputComponent>>& registeredComponents() {
    static std::vector<std::shared_ptr<AVPAudioOutputComponent>> components;
    return components;
}

bool isNonInterleaved(const avm::AVMAudioStreamBasicDescription& format) {
    return (format.formatFlags & avm::kAVMLinearPCMFormatFlagIsNonInterleaved) != 0;
}

}  // namespace

void AVPAudioOutputComponents::registerDefaultOutputComponent(std::shared_ptr<AVPAudioOutputComponent> component) {
    if (!component) return;
    std::lock_guard guard(componentsMutex());
    auto& components = registeredComponents();
    components.erase(std::remove(components.begin(), components.end(), component), components.end());
    components.insert(components.begin(), std::move(component));
}

void AVPAudioOutputComponents::unregisterOutputComponent(const std::shared_ptr<AVPAudioOutputComponent>& component) {
    std::lock_guard guard(componentsMutex());
    auto& components = registeredComponents();
    components.erase(std::remove(components.begin(), components.end(), component), components.end());
}

std::shared_ptr<AVPAudioOutputComponent> AVPAudioOutputComponents::findDefaultOutputComponent() {
    static const auto offline = std::make_shared<AVPOfflineAudioOutputComponent>();
    std::lock_guard guard(componentsMutex());
    const auto& components = registeredComponents();
    return components.empty() ? offline : components.front();
}

std::int32_t AVPOfflineAudioOutputUnit::setStreamFormat(const avm::AVMAudioStreamBasicDescription& format) {
    // Linear PCM with whole frames of at most 32 channels of 8-byte samples.
    const bool usable = format.formatID == avm::kAVMAudioFormatLinearPCM && format.sampleRate > 0.0 &&
                        format.channelsPerFrame >= 1 && format.channelsPerFrame <= 32 && format.bytesPerFrame >= 1 &&
                        format.bytesPerFrame <= 8u * (isNonInterleaved(format) ? 1u : format.channelsPerFrame);
    if (!usable) return kAVPAudioUnitErrFormatNotSupported;
    std::lock_guard guard(mutex_);
    if (initialized_) return kAVPAudioUnitErrFormatNotSupported;
    format_ = format;
    formatSet_ = true;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPOfflineAudioOutputUnit::initialize() {
    std::lock_guard guard(mutex_);
    if (!formatSet_) return kAVPAudioUnitErrUninitialized;
    const std::size_t count = isNonInterleaved(format_) ? format_.channelsPerFrame : 1;
    buffers_.assign(count, std::vector<std::uint8_t>(static_cast<std::size_t>(kMaximumFramesPerCycle) * format_.bytesPerFrame));
    list_.assign(count, avm::AVMAudioBuffer{});
    initialized_ = true;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPOfflineAudioOutputUnit::setRenderCallback(AVPAudioRenderCallback callback, void* refCon) {
    std::lock_guard guard(mutex_);  // waits for a running cycle
    callback_ = callback;
    refCon_ = refCon;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPOfflineAudioOutputUnit::start() {
    std::lock_guard guard(mutex_);
    if (!initialized_) return kAVPAudioUnitErrUninitialized;
    running_ = true;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPOfflineAudioOutputUnit::stop() {
    std::lock_guard guard(mutex_);
    running_ = false;
    return kAVPAudioUnitErrNone;
}

std::int32_t AVPOfflineAudioOutputUnit::setOutputVolume(std::uint32_t busNumber, float volume) {
    std::lock_guard guard(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    volumeBus_ = busNumber;
    return kAVPAudioUnitErrNone;
}

float AVPOfflineAudioOutputUnit::outputVolume(std::uint32_t busNumber) const {
    std::lock_guard guard(mutex_);
    return busNumber == volumeBus_ ? volume_ : 1.0f;
}

bool AVPOfflineAudioOutputUnit::isRunning() const {
    std::lock_guard guard(mutex_);
    return running_;
}

std::int32_t AVPOfflineAudioOutputUnit::renderFrames(std::uint32_t frameCount, std::uint64_t hostTime) {
    std::lock_guard guard(mutex_);
    if (!initialized_) return kAVPAudioUnitErrUninitialized;
    if (!running_ || frameCount > kMaximumFramesPerCycle) return kAVPAudioUnitErrNoDevice;
    if (hostTime == 0)
        hostTime = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    const std::uint32_t perBuffer = frameCount * format_.bytesPerFrame;
    const std::uint32_t channels = isNonInterleaved(format_) ? 1 : format_.channelsPerFrame;
    for (std::size_t i = 0; i < buffers_.size(); ++i) list_[i] = avm::AVMAudioBuffer{channels, perBuffer, buffers_[i].data()};
    avm::AVMAudioBufferList list{static_cast<std::uint32_t>(list_.size()), list_.data()};
    const avm::AVMAudioTimeStamp stamp{sampleTime_, hostTime, 1'000'000'000};
    std::uint32_t flags = 0;
    std::int32_t status = kAVPAudioUnitErrNone;
    if (callback_) status = callback_(refCon_, &flags, &stamp, 0, frameCount, &list);
    sampleTime_ += frameCount;
    ++cycles_;
    return status;
}

std::vector<std::vector<std::uint8_t>> AVPOfflineAudioOutputUnit::renderedBuffers() const {
    std::lock_guard guard(mutex_);
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        const auto size = std::min<std::size_t>(list_[i].dataByteSize, buffers_[i].size());
        out.emplace_back(buffers_[i].begin(), buffers_[i].begin() + static_cast<std::ptrdiff_t>(size));
    }
    return out;
}

std::vector<float> AVPOfflineAudioOutputUnit::renderedSamples(std::size_t bufferIndex) const {
    const auto buffers = renderedBuffers();
    if (bufferIndex >= buffers.size()) return {};
    std::vector<float> samples(buffers[bufferIndex].size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), buffers[bufferIndex].data(), samples.size() * sizeof(float));
    return samples;
}

std::uint64_t AVPOfflineAudioOutputUnit::renderedCycles() const {
    std::lock_guard guard(mutex_);
    return cycles_;
}

}  // namespace mediorb
