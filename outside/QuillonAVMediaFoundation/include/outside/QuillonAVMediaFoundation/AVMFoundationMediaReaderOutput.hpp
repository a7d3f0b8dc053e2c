#pragma once
// A reader output delivers the buffers of one media type, in presentation order, until
// nextMediaBuffer answers nullptr; from then on readingHasEnded stays set. Families
// subclass it and override nextMediaBuffer (and configureOutput for their setup).

#include <atomic>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaBuffer;
class AVMMediaEssence;
class AVMMediaTransformer;

// Adopted by whoever attaches outputs and wants a say in their transformations.
class AVMMediaReaderOutputDelegate {
public:
    virtual ~AVMMediaReaderOutputDelegate() = default;
    // A transformer from the input to the output essence, or nullptr for none.
    virtual std::shared_ptr<AVMMediaTransformer> mediaTransformerForInputEssence(
        const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output,
        const AVMOptions& transformationOptions) = 0;
};

class AVMFoundationMediaReaderOutput {
public:
    AVMFoundationMediaReaderOutput() = default;
    virtual ~AVMFoundationMediaReaderOutput() = default;
    AVMFoundationMediaReaderOutput(const AVMFoundationMediaReaderOutput&) = delete;
    AVMFoundationMediaReaderOutput& operator=(const AVMFoundationMediaReaderOutput&) = delete;

    // An output of class O for the media type and options; nullptr when O's
    // configureOutput refuses them.
    template <class O = AVMFoundationMediaReaderOutput>
    static std::shared_ptr<O> mediaReaderOutputWithMediaType(AVMMediaType mediaType, const AVMOptions& options) {
        auto output = std::make_shared<O>();
        output->mediaType_ = mediaType;
        output->options_ = options;
        if (!static_cast<AVMFoundationMediaReaderOutput&>(*output).configureOutput()) return nullptr;
        return output;
    }

    AVMMediaType mediaType() const { return mediaType_; }
    const AVMOptions& options() const { return options_; }

    // The next buffer, nullptr at the end (and after it). The base class has none.
    virtual std::shared_ptr<AVMMediaBuffer> nextMediaBuffer();

    bool readingHasEnded() const { return readingHasEnded_.load(); }
    void setReadingHasEnded(bool ended) { readingHasEnded_.store(ended); }

    // Repeats and drops frames for a new rate; nullptr delivers every frame once.
    std::shared_ptr<AVMFrameRateConverter> frameRateConverter() const;
    void setFrameRateConverter(std::shared_ptr<AVMFrameRateConverter> converter);
    // How many times the frame about to be read is to be delivered: 1 without a converter.
    std::uint64_t usageRateForNewlyReadFrame();

    std::shared_ptr<AVMMediaReaderOutputDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AVMMediaReaderOutputDelegate>& delegate) { delegate_ = delegate; }

protected:
    // Called once by the factory after type and options are set.
    virtual bool configureOutput() { return true; }

private:
    AVMMediaType mediaType_ = kAVMMediaTypeUnknown;
    AVMOptions options_;
    std::atomic<bool> readingHasEnded_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<AVMFrameRateConverter> frameRateConverter_;
    std::weak_ptr<AVMMediaReaderOutputDelegate> delegate_;
};

}  // namespace outside::QuillonAVMediaFoundation
