#pragma once
// The two queues that replace the CPU decoder of REDDecodeQueue: the OpenCL queue
// (decompress with the asynchronous decoder, then debayer on an OpenCL GPU) and the
// RED Rocket queue (decode on an accelerator card at a caller-chosen size). Both turn
// the SDK's completion callbacks into synchronous calls with a callback lock; the wait
// is bounded, and its expiry counts as a failed decode.
//
// The OpenCL debayer never runs on integrated Intel GPUs, OpenCL 1.0 platforms or
// devices, or CPU devices: on a machine without a GPU it answers 10 (no usable device).

#include <CL/cl.h>

#include <chrono>

#include "outside/foundation/DispatchGroup.hpp"
#include "red/REDDecodeQueue.hpp"

namespace rawbench {

// How long a decode waits for the SDK's callback.
inline constexpr std::chrono::seconds kREDCallbackTimeLimit{60};

template <std::int32_t InitialStatus>
class REDCallBackLockOf {
public:
    static std::shared_ptr<REDCallBackLockOf> decodeCallBackLock() { return std::make_shared<REDCallBackLockOf>(); }
    std::int32_t decodeStatus() const { return decodeStatus_.load(); }
    void setDecodeStatus(std::int32_t status) { decodeStatus_.store(status); }
    outside::foundation::DispatchSemaphore& callbackSemaphore() { return semaphore_; }

private:
    std::atomic<std::int32_t> decodeStatus_{InitialStatus};
    outside::foundation::DispatchSemaphore semaphore_{0};
};
using REDDecodeCallBackLock = REDCallBackLockOf<1>;
using REDRocketDecodeCallBackLock = REDCallBackLockOf<4>;

// Callbacks handed to the SDK: store the status, wake the waiting decode.
void asyncCallback(r3d::AsyncDecompressJob* job, std::int32_t status);
void RocketDecodeCallback(r3d::RocketDecodeJob* job, std::int32_t status);

// The platform's version text holds "OpenCL 1.0".
bool isOpenCLPlatform1_0(cl_platform_id platform);
// The device's version or OpenCL C version text holds "OpenCL 1.0".
bool isOpenCLDevice1_0(cl_device_id device);
// "Iris", "HD Graphics" or "Intel" in the device name, or "Intel" in the vendor; case ignored.
bool isIntelOpenCL(const std::string& platformVendor, const std::string& deviceName);
// The size a decode mode gives: shifted right by 0 to 4 bits; other modes leave it.
std::uint32_t resultSize(std::uint32_t size, std::int32_t mode);

class REDOpenCLDecodeQueue : public REDDecodeQueue {
public:
    // (debayered 'y416' bytes, byte count, width, height)
    using DebayeredBlock = std::function<void(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t)>;

    REDOpenCLDecodeQueue();
    static std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const std::filesystem::path& url,
                                                                      const avm::AVMOptions& configurationOptions = {});
    void initWithRedFileAtURL(const std::filesystem::path& url, const avm::AVMOptions& options) override;

    // 0 when the block got the frame; otherwise the status table's value.
    std::int32_t gpuDecodeAndDebayerFrameAtIndex(std::uint64_t index, const DebayeredBlock& block);
    bool decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) override;
    avm::AVMImageRef decodedFrameAtIndex(std::uint64_t index) override;
    void asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                            FramesHandler completionHandler) override;

    // The first usable GPU device and its platform; 10 when there is none.
    static std::int32_t chooseDebayerDevice(cl_platform_id& platform, cl_device_id& device);
    // Runs the debayer stage on a context and queue of the caller's (Debayer's own
    // work after its device choice).
    static std::int32_t debayerOnQueue(cl_context context, cl_command_queue queue, const std::uint8_t* raw,
                                       std::size_t rawSize, std::uint32_t width, std::uint32_t height,
                                       std::int32_t mode, const r3d::ImageProcessingSettings& settings,
                                       std::vector<std::uint8_t>& output);

private:
    std::shared_ptr<REDDecodeCallBackLock> callbackLock_;
};

class REDRocketDecodeQueue : public REDDecodeQueue {
public:
    REDRocketDecodeQueue();
    ~REDRocketDecodeQueue() override;
    static std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const std::filesystem::path& url,
                                                                      const avm::AVMOptions& configurationOptions = {});
    // 'b48r' at depth 16, else 'BGRA'.
    static std::shared_ptr<REDRocketDecodeQueue> decodeQueueForRedFileAtURL(const std::filesystem::path& url,
                                                                            std::int64_t deviceToUse,
                                                                            std::int64_t decodedImagePixelDepth,
                                                                            avm::AVMSize decodedImageDimensions,
                                                                            std::int64_t resizeType);
    // nullptr when the file is not a loadable clip or the card does not open.
    static std::shared_ptr<REDRocketDecodeQueue> decodeQueueForRedFileAtURL(
        const std::filesystem::path& url, std::int64_t deviceToUse, std::int64_t decodedImagePixelDepth,
        avm::FourCharCode decodedCVCompliantPixelFormat, avm::AVMSize decodedImageDimensions, std::int64_t resizeType);
    void initWithRedFileAtURL(const std::filesystem::path& url, const avm::AVMOptions& options) override;

    bool buildRocketInterfaceForDevice(std::int64_t device);
    bool decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) override;
    // Rocket queues serve only the pixel-buffer path.
    avm::AVMImageRef decodedFrameAtIndex(std::uint64_t index) override;
    // Calls the handler with no images (a handler that is never called would leave its
    // caller waiting for ever).
    void asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                            FramesHandler completionHandler) override;

    std::int32_t redVideoPixelType() const { return redVideoPixelType_; }
    avm::FourCharCode cvPixelBufferFormat() const { return cvPixelBufferFormat_; }
    std::int64_t resizeType() const { return resizeType_; }
    std::int64_t cropAnchor() const { return cropAnchor_; }
    std::int64_t bytesPerDecodedRow() const { return bytesPerDecodedRow_; }
    std::uint64_t alignedMemoryNeeds() const { return alignedMemoryNeeds_; }
    avm::AVMSize decodedDimensions() const { return decodedDimensions_; }
    r3d::RocketInfo rocketInfo() const { return rocketInfo_; }
    std::shared_ptr<avm::AVMPixelConverter> rocketConverter() const { return rocketConverter_; }

private:
    std::int32_t redVideoPixelType_ = r3d::kPixelRGB16;
    avm::FourCharCode cvPixelBufferFormat_ = kREDFormatB48r;
    std::shared_ptr<REDRocketDecodeCallBackLock> callbackLock_;
    std::unique_ptr<r3d::RedRocket> rocketInterface_;
    std::int64_t resizeType_ = 4;
    std::int64_t cropAnchor_ = 18;
    std::int64_t bytesPerDecodedRow_ = 0;
    std::uint64_t alignedMemoryNeeds_ = 0;
    avm::AVMSize decodedDimensions_{0, 0};
    r3d::RocketInfo rocketInfo_;
    std::shared_ptr<avm::AVMPixelConverter> rocketConverter_;
};

}  // namespace rawbench
