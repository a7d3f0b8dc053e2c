#pragma once
// What an audio output asks of the player that feeds it: on every render cycle the
// output hands in its buffers, the host time of the cycle and the number of frames it
// wants, and the data source fills the buffers (or leaves them silent).
//
// Buffers follow the output's stream description: one buffer per channel when the
// samples are non-interleaved, else one buffer for all. Host times are steady_clock
// nanoseconds (frequency 1e9) unless the output says otherwise.

#include <cstdint>

namespace outside::QuillonAVMediaFoundation {

struct AVMAudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;  // bytes the buffer holds
    void* data = nullptr;
};

struct AVMAudioBufferList {
    std::uint32_t numberBuffers = 0;
    AVMAudioBuffer* buffers = nullptr;
};

struct AVMAudioTimeStamp {
    double sampleTime = 0.0;                           // frames rendered before this cycle
    std::uint64_t hostTime = 0;                        // ticks of the host clock
    std::uint64_t hostClockFrequency = 1'000'000'000;  // ticks a second
};

// The layout of one sample word of source data.
struct AVMAudioWordBasicDescription {
    std::uint64_t dataType = 0;
    std::uint64_t endianness = 0;
    std::uint64_t bytesPerWord = 0;
    std::uint64_t paddingBits = 0;
    friend bool operator==(const AVMAudioWordBasicDescription&, const AVMAudioWordBasicDescription&) = default;
};

class AVMPlaybackDataSource {
public:
    virtual ~AVMPlaybackDataSource() = default;
    // True while the output should stay silent without asking for samples.
    virtual bool suppressPlayback() const = 0;
};

class AVMAudioPlaybackDataSource : public AVMPlaybackDataSource {
public:
    // Fills the buffers with frameCount frames for the cycle at timeStamp. Runs on the
    // output's real-time thread: it must not block or allocate.
    virtual void populateAudioDataBuffers(AVMAudioBufferList* bufferList, const AVMAudioTimeStamp* timeStamp,
                                          std::uint32_t frameCount) = 0;
    // Moves the next samples to the time (seconds from the start of the track).
    virtual void updateCurrentPlaybackPointToTimeStamp(double timeStamp) = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
