#pragma once
// The ARRI decode queue that renders frames through a render backend into 16-bit RGBA
// textures, reads them back and reduces them to 8-bit ARGB images.
//
// There is no GPU path for ARRI frames here: a backend is installed by the program
// (ARRCpuRenderBackend renders on the processors with the same read-back), and
// isGpuModeAvailable answers NO while none is installed, so readers then pick the CPU
// queue.
//
// Threaded mode (decodeQueue): a decode thread of its own configures lazily from the
// cached sample frame, then works through the decode operations oldest first; results
// go to the delegate, in order, from the serial translation queue. When the sample
// frame cannot configure the queue, every pending frame is answered with nullptr, so a
// waiting caller always hears back. Sequential mode (sequentialDecodeQueue): configured
// at once, each frame rendered on the caller's thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "arri/ARRDecodeQueue.hpp"

namespace rawbench {

// One rendered frame: width x height pixels of four 16-bit samples (R, G, B, A).
struct ARRRenderedTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> rgba;
};

class ARRRenderBackend {
public:
    virtual ~ARRRenderBackend() = default;
    // Prepares the backend for frames of the configured clip.
    virtual foundation::Status setup(const outside::ArriRaw::ArriRawDecoderSettings& settings) = 0;
    virtual foundation::Result<ARRRenderedTexture> renderFrameAtPath(const std::filesystem::path& path) = 0;
};

// Renders with the ARRI raw decoder on the processors; alpha is opaque.
class ARRCpuRenderBackend : public ARRRenderBackend {
public:
    foundation::Status setup(const outside::ArriRaw::ArriRawDecoderSettings& settings) override;
    foundation::Result<ARRRenderedTexture> renderFrameAtPath(const std::filesystem::path& path) override;

private:
    outside::ArriRaw::ArriRawImageDecoder decoder_;
};

class ARRGpuDecodeQueue : public ARRDecodeQueue {
public:
    using BackendFactory = std::function<std::unique_ptr<ARRRenderBackend>()>;
    using FramesHandler = std::function<void(std::optional<ARRImagesByURL>)>;

    ARRGpuDecodeQueue();
    ~ARRGpuDecodeQueue() override;

    // Installs the backend every GPU queue renders with (an empty factory removes it).
    static void setRenderBackendFactory(BackendFactory factory);
    static bool isGpuModeAvailable();
    static void asynchronuslyFindGpuAvailabilityWithCompletionHandler(std::function<void(bool)> handler);
    // A queue whose decode thread runs.
    static std::shared_ptr<ARRGpuDecodeQueue> decodeQueue();
    static std::shared_ptr<ARRGpuDecodeQueue> sequentialDecodeQueue();
    // The queue for the GPU decode setting: a GPU queue (sequential or threaded) where a
    // GPU path exists, else a processor queue, the fall-back said once in the log (again
    // after the backend changes).
    static std::shared_ptr<ARRDecodeQueue> decodeQueueForGpuSetting(bool useGpu, bool sequential);

    using ARRDecodeQueue::configureSettingsBasedOnRawFile;
    foundation::Status configureSettingsBasedOnRawFile(const std::filesystem::path& url,
                                                       const std::optional<avm::AVMOptions>& decoderSettings,
                                                       const avm::AVMOptions& additionalSettings) override;
    foundation::Status updated_configureSettingsBasedOnRawFile(const std::filesystem::path& url,
                                                               const std::optional<avm::AVMOptions>& decoderSettings,
                                                               const avm::AVMOptions& additionalSettings);
    avm::AVMImageRef imageForRawFileAtURL(const std::filesystem::path& url) override;
    void scheduleFrameAtURLForDecoding(const std::filesystem::path& url, const avm::AVMTimeRange& timeRange,
                                       const std::optional<avm::AVMOptions>& decoderSettings) override;
    // Queues the frames; the handler receives the decoded ones (nullopt when the queue
    // cannot be configured) from the translation queue.
    void asynchronuslyDecodeFrameURLs(const std::vector<std::filesystem::path>& urls,
                                      const std::optional<avm::AVMOptions>& decoderSettings, FramesHandler handler);

    // 16-bit RGBA to 8-bit ARGB (the high byte of each sample) into the image.
    static bool convert16BitTextureData(const std::uint16_t* rgba, avm::AVMImage& image, std::uint32_t width,
                                        std::uint32_t height);
    static avm::AVMImageRef convertedAVMImageFor16BitTextureData(const std::uint16_t* rgba, std::uint32_t width,
                                                                 std::uint32_t height);

    bool sequentialQueue() const { return sequential_; }
    bool alreadyConfigured() const { return configured_.load(); }
    double imageWidth() const { return imageWidth_.load(); }
    double imageHeight() const { return imageHeight_.load(); }

private:
    struct Operation {
        std::vector<std::filesystem::path> frames;
        avm::AVMTimeRange timeRange = avm::AVMTimeRangeMake(0, 0, avm::AVMTimeBaseMake(0, 0));
        FramesHandler batchHandler;  // set for batch requests
    };
    void startDecodeThread();
    void beginDecodeCycle();
    void runOperation(const Operation& operation);
    void failOperation(const Operation& operation);
    avm::AVMImageRef renderOne(const std::filesystem::path& url);

    bool sequential_ = false;
    std::atomic<bool> configured_{false};
    std::atomic<double> imageWidth_{0};
    std::atomic<double> imageHeight_{0};
    std::mutex renderMutex_;
    std::unique_ptr<ARRRenderBackend> backend_;

    std::mutex operationsMutex_;
    std::condition_variable operationsChanged_;
    std::deque<Operation> decodeOperations_;
    std::optional<avm::AVMOptions> cachedSettings_;
    avm::AVMOptions cachedAdditionalSettings_;
    std::optional<std::filesystem::path> sampleURL_;
    bool stopping_ = false;
    std::thread decodeThread_;
    // Declared last so that it finishes its work first when the queue goes.
    std::unique_ptr<foundation::SerialQueue> translationQueue_;
};

}  // namespace rawbench
