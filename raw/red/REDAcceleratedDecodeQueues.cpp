/*
 * Decodes RED frames in two ways, on a GPU through OpenCL or on a Rocket card, and hands the
 * pictures to the avm image types. On the OpenCL path a clip frame is decompressed on the CPU into
 * 16-bit RGB, uploaded, debayered and read back, then passed to a caller's block. On the Rocket
 * path the card writes finished rows, which are converted or copied into the pixel buffer. Both
 * submit a job whose callback stores a status in a shared lock and signals its semaphore, while
 * the submitting thread waits with a time limit. A clip has to be loaded before a frame is asked
 * for, so the decode methods load it on demand.
 */
#include "red/REDAcceleratedDecodeQueues.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace rawbench {

namespace fs = std::filesystem;

namespace {

// The query is told one byte less than the array holds, so the zeroed last byte ends the string. A
// value longer than that makes OpenCL report an error, and the caller then gets an empty string,
// as with other failures.
std::string platformText(cl_platform_id platform, cl_platform_info name) {
    char text[256] = {};
    if (clGetPlatformInfo(platform, name, sizeof text - 1, text, nullptr) != CL_SUCCESS) return {};
    return std::string(text);
}

std::string deviceText(cl_device_id device, cl_device_info name) {
    char text[256] = {};
    if (clGetDeviceInfo(device, name, sizeof text - 1, text, nullptr) != CL_SUCCESS) return {};
    return std::string(text);
}

bool containsIgnoringCase(std::string text, std::string part) {
    const auto lower = [](std::string& s) {
        // The character goes through unsigned char because tolower is undefined for negative
        // values, which a plain char can hold. The strings were taken by value, so the caller's
        // text stays as it was.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    };
    lower(text);
    lower(part);
    return text.find(part) != std::string::npos;
}

// These wrappers give the SDK plain function pointers for creating and releasing buffers.
// debayerOnQueue allocates its own buffers through the same pointers.
cl_mem local_clCreateBuffer(cl_context context, cl_mem_flags flags, std::size_t size, void* host, cl_int* error) {
    return clCreateBuffer(context, flags, size, host, error);
}
cl_int local_clReleaseMemObject(cl_mem memory) { return clReleaseMemObject(memory); }

// Aligned SDK buffers: the start on a 16-byte boundary.
struct AlignedBuffer {
    // aligned_alloc wants a size that is a multiple of the alignment, so the allocation is rounded
    // up while size keeps the requested count: 100 bytes allocate (100 + 15) / 16 * 16 = 112, and
    // size stays 100. Zero bytes leave data null, which callers treat like a failed allocation.
    explicit AlignedBuffer(std::size_t bytes)
        : size(bytes), data(bytes ? static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)) : nullptr) {}
    // The memory is owned here and freed once; copying is deleted because two owners would free
    // the same block.
    ~AlignedBuffer() { std::free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::size_t size;
    std::uint8_t* data;
};

// Decompresses a frame into raw 16-bit RGB at the mode's size.
std::int32_t Decompress(const r3d::Clip& clip, std::uint64_t index, r3d::ImageProcessingSettings& settings,
                        std::int32_t mode, REDDecodeCallBackLock& lock, std::uint32_t& width, std::uint32_t& height,
                        std::unique_ptr<AlignedBuffer>& raw) {
    // The status returned is 9 for a clip that is not loaded, 1 for a missing buffer or a wait
    // that timed out, the submit code if the job was refused, and otherwise what the callback
    // stored in the lock. Width and height come back as the clip's full size, whatever the mode,
    // and the caller scales them down.
    if (clip.status() != 0) return 9;
    width = clip.width();
    height = clip.height();
    r3d::AsyncDecompressJob job;
    job.clip = &clip;
    job.mode = mode;
    raw = std::make_unique<AlignedBuffer>(r3d::AsyncDecoder::decodeBufferSize(job));
    if (!raw->data) return 1;
    job.outputBuffer = raw->data;
    job.outputBufferSize = raw->size;
    job.frameNumber = index;
    job.callback = &asyncCallback;
    // asyncCallback casts this pointer back to REDDecodeCallBackLock, so it has to point at that
    // type and stay alive until the wait below is over.
    job.privateData = &lock;
    r3d::AsyncDecoder decoder;
    decoder.open(r3d::AsyncDecoder::threadsAvailable(), true);
    if (const std::int32_t submitted = decoder.decodeForGpuSdk(job); submitted != 0) {
        decoder.close();
        return submitted;
    }
    // The decoder runs the job on its own threads, so this thread blocks until the callback
    // signals or the limit passes. The decoder is closed before the outcome is looked at, so a
    // timeout closes it too.
    const bool answered = lock.callbackSemaphore().waitFor(kREDCallbackTimeLimit);
    decoder.close();
    if (!answered) return 1;
    settings = clip.defaultImageProcessingSettings();
    return lock.decodeStatus();
}

// Debayers the raw frame on the first usable GPU.
std::int32_t Debayer(const AlignedBuffer& raw, std::uint32_t width, std::uint32_t height, std::int32_t mode,
                     const r3d::ImageProcessingSettings& settings, std::vector<std::uint8_t>& output) {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (const std::int32_t chosen = REDOpenCLDecodeQueue::chooseDebayerDevice(platform, device); chosen != 0)
        return chosen;
    // The property list is made of name and value pairs ended by a zero. It ties the context to
    // the platform that the chosen device belongs to.
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int error = CL_SUCCESS;
    cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &error);
    if (error != CL_SUCCESS || !context) return 10;
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &error);
    if (error != CL_SUCCESS || !queue) {
        clReleaseContext(context);
        return 10;
    }
    const std::int32_t status =
        REDOpenCLDecodeQueue::debayerOnQueue(context, queue, raw.data, raw.size, width, height, mode, settings, output);
    // The context and queue are made for this one frame, so they are released here whether or not
    // the debayer worked, the queue before the context it was created in.
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    return status;
}

// An unset or empty XDG_CACHE_HOME falls back to .cache under HOME, and a missing HOME to
// /tmp/.cache. With HOME=/home/user and no cache variable the base is /home/user/.cache, and two
// subfolders are appended to it.
fs::path workingFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/tmp") / ".cache";
    return base / "QuillonWorks" / "REDCL";
}

}  // namespace

void asyncCallback(r3d::AsyncDecompressJob* job, std::int32_t status) {
    if (!job || !job->privateData) return;
    auto* lock = static_cast<REDDecodeCallBackLock*>(job->privateData);
    // The status is stored before the signal, because the waiting thread reads it as soon as it
    // wakes; the other order could hand it the previous frame's result.
    lock->setDecodeStatus(status);
    lock->callbackSemaphore().signal();
}

// Works like asyncCallback but casts to the Rocket lock type. The cast is unchecked, so a Rocket
// job must carry a REDRocketDecodeCallBackLock as its private data.
void RocketDecodeCallback(r3d::RocketDecodeJob* job, std::int32_t status) {
    if (!job || !job->privateData) return;
    auto* lock = static_cast<REDRocketDecodeCallBackLock*>(job->privateData);
    lock->setDecodeStatus(status);
    lock->callbackSemaphore().signal();
}

// A failed query gives an empty string and therefore false, so a platform that doesn't report its
// version is still considered.
bool isOpenCLPlatform1_0(cl_platform_id platform) {
    return platformText(platform, CL_PLATFORM_VERSION).find("OpenCL 1.0") != std::string::npos;
}

bool isOpenCLDevice1_0(cl_device_id device) {
    if (deviceText(device, CL_DEVICE_VERSION).find("OpenCL 1.0") != std::string::npos) return true;
    return deviceText(device, CL_DEVICE_OPENCL_C_VERSION).find("OpenCL 1.0") != std::string::npos;
}

// The device name is tested as well as the vendor, because a platform from another vendor can list
// an Intel GPU. A device named "HD Graphics 4000" matches by name alone, in upper or lower case.
bool isIntelOpenCL(const std::string& platformVendor, const std::string& deviceName) {
    return containsIgnoringCase(deviceName, "Iris") || containsIgnoringCase(platformVendor, "Intel") ||
           containsIgnoringCase(deviceName, "HD Graphics") || containsIgnoringCase(deviceName, "Intel");
}

// The division drops the remainder, so 4097 at divisor 2 gives 2048. A divisor of 0 leaves the
// size unchanged instead of dividing by zero.
std::uint32_t resultSize(std::uint32_t size, std::int32_t mode) {
    const std::uint32_t divisor = r3d::modeDivisor(mode);
    return divisor == 0 ? size : size / divisor;
}

// --- OpenCL queue ---

REDOpenCLDecodeQueue::REDOpenCLDecodeQueue() { initialize("REDOpenCLDecodeQueue"); }

// If no OpenCL queue can be made for the file, the base class gets to make one, so the caller may
// receive a queue of another type.
std::shared_ptr<REDDecodeQueue> REDOpenCLDecodeQueue::decodeQueueForRedFileAtURL(const fs::path& url,
                                                                                 const avm::AVMOptions& options) {
    if (auto queue = makeQueue<REDOpenCLDecodeQueue>(url, options)) return queue;
    return REDDecodeQueue::decodeQueueForRedFileAtURL(url, options);
}

void REDOpenCLDecodeQueue::initWithRedFileAtURL(const fs::path& url, const avm::AVMOptions& options) {
    REDDecodeQueue::initWithRedFileAtURL(url, options);
    reopenClip();
    callbackLock_ = REDDecodeCallBackLock::decodeCallBackLock();
    setDecodedPixelFormat(kREDFormatY416);
}

std::int32_t REDOpenCLDecodeQueue::chooseDebayerDevice(cl_platform_id& platform, cl_device_id& device) {
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return 10;
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return 10;
    for (cl_platform_id candidate : platforms) {
        if (isOpenCLPlatform1_0(candidate)) continue;
        cl_uint deviceCount = 0;
        // OpenCL reports a platform without a GPU as an error, not as a count of zero. Both cases
        // move on to the next platform instead of ending the search.
        if (clGetDeviceIDs(candidate, CL_DEVICE_TYPE_GPU, 0, nullptr, &deviceCount) != CL_SUCCESS || deviceCount == 0)
            continue;
        std::vector<cl_device_id> devices(deviceCount);
        if (clGetDeviceIDs(candidate, CL_DEVICE_TYPE_GPU, deviceCount, devices.data(), nullptr) != CL_SUCCESS) continue;
        const std::string vendor = platformText(candidate, CL_PLATFORM_VENDOR);
        for (cl_device_id gpu : devices) {
            if (isOpenCLDevice1_0(gpu) || isIntelOpenCL(vendor, deviceText(gpu, CL_DEVICE_NAME))) continue;
            platform = candidate;
            device = gpu;
            return 0;
        }
    }
    return 10;
}

// Expects the width and height of the raw picture after the mode's reduction, not the clip's full
// size. The context and queue stay the caller's to release. The output is meaningful just when the
// result is 0.
std::int32_t REDOpenCLDecodeQueue::debayerOnQueue(cl_context context, cl_command_queue queue, const std::uint8_t* raw,
                                                  std::size_t rawSize, std::uint32_t width, std::uint32_t height,
                                                  std::int32_t mode, const r3d::ImageProcessingSettings& settings,
                                                  std::vector<std::uint8_t>& output) {
    r3d::OpenCLEntryPoints api;
    api.createBuffer = &local_clCreateBuffer;
    api.releaseMemObject = &local_clReleaseMemObject;
    r3d::REDCL redcl(api, workingFolder().string());
    // Code 11 is passed through so that callers can tell it from the general OpenCL failure 10,
    // into which other incompatibilities are folded.
    if (const std::int32_t compatible = redcl.checkCompatibility(context, queue); compatible != 0)
        return compatible == 11 ? 11 : 10;
    r3d::REDCL::DebayerJob job;
    job.raw = raw;
    job.rawSize = rawSize;
    job.pixelType = r3d::kPixelRGB16;
    job.mode = mode;
    job.width = width;
    job.height = height;
    job.settings = settings;
    const std::size_t resultBytes = job.resultFrameSize();
    // Three 16-bit channels take 6 bytes a pixel, so 1920 by 1080 needs 12,441,600 raw bytes.
    // Widening the width first keeps the product from wrapping in 32 bits. A shorter buffer is
    // refused before anything is uploaded.
    if (resultBytes == 0 || rawSize < std::size_t{width} * height * 6) return 1;
    cl_int error = CL_SUCCESS;
    cl_mem input = api.createBuffer(context, CL_MEM_READ_ONLY, rawSize, nullptr, &error);
    if (error != CL_SUCCESS || !input) return 1;
    // The write is blocking, so the raw bytes have been taken over before the debayer is queued.
    // The buffers are plain handles without an owner object, so an early return has to release
    // what was created up to that point.
    if (clEnqueueWriteBuffer(queue, input, CL_TRUE, 0, rawSize, raw, 0, nullptr, nullptr) != CL_SUCCESS ||
        clFinish(queue) != CL_SUCCESS) {
        api.releaseMemObject(input);
        return 5;
    }
    cl_mem result = api.createBuffer(context, CL_MEM_READ_WRITE, resultBytes, nullptr, &error);
    if (error != CL_SUCCESS || !result) {
        api.releaseMemObject(input);
        return 1;
    }
    std::int32_t status = redcl.processAndWait(queue, job, input, result);
    if (status == 0) {
        output.resize(resultBytes);
        // The blocking read fills the output before the GPU buffers are released below.
        if (clEnqueueReadBuffer(queue, result, CL_TRUE, 0, resultBytes, output.data(), 0, nullptr, nullptr) != CL_SUCCESS ||
            clFinish(queue) != CL_SUCCESS)
            status = 1;
    }
    if (api.releaseMemObject(input) != CL_SUCCESS || api.releaseMemObject(result) != CL_SUCCESS) status = 1;
    return status;
}

// Runs decompression and debayering for one frame and calls the block, before returning, if both
// succeed. The bytes given to the block live in a local vector, so they are valid during that call
// and no longer. Failures after the block check are also recorded through noteDecodeFailure.
std::int32_t REDOpenCLDecodeQueue::gpuDecodeAndDebayerFrameAtIndex(std::uint64_t index, const DebayeredBlock& block) {
    if (!block) return 8;
    r3d::ImageProcessingSettings settings;
    setActivelyDecoding(true);
    const std::int32_t mode = decodeMode();
    // initWithRedFileAtURL normally supplies the lock; a queue set up another way gets a temporary
    // one for this frame, kept alive by this local pointer.
    auto lock = callbackLock_ ? callbackLock_ : REDDecodeCallBackLock::decodeCallBackLock();
    std::uint32_t width = 0, height = 0;
    std::unique_ptr<AlignedBuffer> raw;
    std::int32_t status = Decompress(clip(), index, settings, mode, *lock, width, height, raw);
    if (status == 0) {
        // Decompress reported the clip's full size, but the raw picture is already reduced by the
        // mode. An 8192 by 4320 clip at divisor 2 is debayered as 4096 by 2160.
        width = resultSize(width, mode);
        height = resultSize(height, mode);
        std::vector<std::uint8_t> output;
        if (const std::int32_t debayered = Debayer(*raw, width, height, mode, settings, output); debayered == 0) {
            block(output.data(), output.size(), width, height);
        } else {
            // Codes 10 and 11 reach the caller unchanged because they concern the OpenCL setup;
            // other debayer failures, such as 5 for a failed upload, become 8.
            status = debayered == 10 || debayered == 11 ? debayered : 8;
        }
    }
    setActivelyDecoding(false);
    if (status != 0) noteDecodeFailure(status);
    return status;
}

bool REDOpenCLDecodeQueue::decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) {
    if (clipLoadStatus() != 0 && !loadClip()) return false;
    if (index > totalClipFrames()) return false;
    bool filled = false;
    // The returned status isn't needed: the block runs before the call returns, and if decoding
    // fails it doesn't run, so filled stays false. Capturing locals by reference relies on that
    // synchronous call.
    gpuDecodeAndDebayerFrameAtIndex(index, [&](const std::uint8_t* bytes, std::size_t, std::uint32_t w, std::uint32_t h) {
        auto image = avm::AVMImage::imageWithWidth(static_cast<int>(w), static_cast<int>(h), kREDFormatY416, bytes);
        if (image && decodedPixelFormat() != kREDFormatY416)
            image = avm::AVMImage::imageFromBitmap(image, decodedPixelFormat());
        filled = image && avm::AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), pixelBuffer);
    });
    return filled;
}

avm::AVMImageRef REDOpenCLDecodeQueue::decodedFrameAtIndex(std::uint64_t index) {
    if (clipLoadStatus() != 0 && !loadClip()) return nullptr;
    avm::AVMImageRef result;
    gpuDecodeAndDebayerFrameAtIndex(index, [&](const std::uint8_t* bytes, std::size_t, std::uint32_t w, std::uint32_t h) {
        result = avm::AVMImage::imageWithWidth(static_cast<int>(w), static_cast<int>(h), kREDFormatY416, bytes);
        if (result && decodedPixelFormat() != kREDFormatY416)
            result = avm::AVMImage::imageFromBitmap(result, decodedPixelFormat());
    });
    return result;
}

void REDOpenCLDecodeQueue::asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                                              FramesHandler completionHandler) {
    // The queue must be owned by a shared_ptr, or shared_from_this throws. The captured pointer
    // keeps the queue alive until the background work has finished.
    auto self = std::static_pointer_cast<REDOpenCLDecodeQueue>(shared_from_this());
    decodeSerialQueue()->async([self, indexes, handler = std::move(completionHandler)] {
        ImagesByIndex images;
        // A frame that fails is left out of the map, so the handler finds failures by looking for
        // missing indexes. A repeated index is decoded again and its later image replaces the
        // earlier one.
        for (std::uint64_t index : indexes)
            if (auto image = self->decodedFrameAtIndex(index)) images[index] = std::move(image);
        if (handler) handler(std::move(images));
    });
}

// --- Rocket queue ---

REDRocketDecodeQueue::REDRocketDecodeQueue()
    : callbackLock_(REDRocketDecodeCallBackLock::decodeCallBackLock()),
      rocketInterface_(std::make_unique<r3d::RedRocket>()) {
    initialize("REDRocketDecodeQueue");
}

REDRocketDecodeQueue::~REDRocketDecodeQueue() = default;

std::shared_ptr<REDDecodeQueue> REDRocketDecodeQueue::decodeQueueForRedFileAtURL(const fs::path& url,
                                                                                 const avm::AVMOptions& options) {
    if (auto queue = makeQueue<REDRocketDecodeQueue>(url, options)) return queue;
    return REDDecodeQueue::decodeQueueForRedFileAtURL(url, options);
}

std::shared_ptr<REDRocketDecodeQueue> REDRocketDecodeQueue::decodeQueueForRedFileAtURL(
    const fs::path& url, std::int64_t deviceToUse, std::int64_t depth, avm::AVMSize dimensions, std::int64_t resizeType) {
    // Depth 16 selects 48-bit RGB and other depths BGRA. A depth of 10 therefore still decodes as
    // 16-bit RGB in the next overload, and is then converted down to BGRA.
    return decodeQueueForRedFileAtURL(url, deviceToUse, depth, depth == 16 ? kREDFormatB48r : kREDFormatBGRA, dimensions,
                                      resizeType);
}

std::shared_ptr<REDRocketDecodeQueue> REDRocketDecodeQueue::decodeQueueForRedFileAtURL(
    const fs::path& url, std::int64_t deviceToUse, std::int64_t depth, avm::FourCharCode format, avm::AVMSize dimensions,
    std::int64_t resizeType) {
    if (!canLoadClipFileAtURL(url)) return nullptr;
    if (!(dimensions.width >= 1 && dimensions.height >= 1 && dimensions.width <= 32768 && dimensions.height <= 32768))
        return nullptr;
    auto queue = std::make_shared<REDRocketDecodeQueue>();
    queue->prepareForDecoding(url, "red rocket frame decode queue");
    queue->decodedDimensions_ = dimensions;
    queue->resizeType_ = resizeType;
    queue->cvPixelBufferFormat_ = format;
    const auto width = static_cast<std::int64_t>(dimensions.width);
    const auto to = avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(format);
    // The depth decides what the card writes and the format what the caller receives. Below 9 bits
    // the rows are BGR with 3 bytes a pixel and go through a converter; from 9 up they are 16-bit
    // RGB with 6 bytes.
    if (depth < 9) {
        queue->redVideoPixelType_ = r3d::kPixelBGR8;
        queue->bytesPerDecodedRow_ = width * 3;
        queue->rocketConverter_ =
            avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinition24BGR, to);
    } else {
        queue->redVideoPixelType_ = r3d::kPixelRGB16;
        queue->bytesPerDecodedRow_ = width * 6;
        // When the wanted format is already what the card delivers, the converter stays null, and
        // decodeFrameAtIndex takes that as the sign to copy the rows directly.
        if (format != kREDFormatB48r)
            queue->rocketConverter_ =
                avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinitionB48r, to);
    }
    std::uint64_t needs = static_cast<std::uint64_t>(queue->bytesPerDecodedRow_) * static_cast<std::uint64_t>(dimensions.height);
    // Rounds the frame up to whole 512-byte blocks. At 8 bits, 1000 by 500 is 3000 * 500 =
    // 1,500,000 bytes with a remainder of 352, so 160 are added to make 1,500,160; an exact
    // multiple is left alone.
    if (needs % 512 != 0) needs += 512 - needs % 512;
    queue->alignedMemoryNeeds_ = needs;
    if (!queue->buildRocketInterfaceForDevice(deviceToUse)) return nullptr;
    return queue;
}

void REDRocketDecodeQueue::initWithRedFileAtURL(const fs::path& url, const avm::AVMOptions& options) {
    REDDecodeQueue::initWithRedFileAtURL(url, options);
    reopenClip();
    setDecodedPixelFormat(kREDFormatY416);
}

// rocketInfo_ is replaced even when opening fails, so its contents count just when this returns
// true.
bool REDRocketDecodeQueue::buildRocketInterfaceForDevice(std::int64_t device) {
    r3d::RocketInfo info;
    const bool opened = rocketInterface_ && rocketInterface_->open(device, info) == r3d::kRocketOK;
    rocketInfo_ = info;
    return opened;
}

// Needs an open card and the sizes worked out by the factory that takes dimensions. A memory need
// of 0 gives a buffer without data, and the call returns false before submitting anything.
bool REDRocketDecodeQueue::decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer) {
    if (clipLoadStatus() != 0 && !loadClip()) return false;
    if (index > totalClipFrames() || !rocketInterface_ || !rocketInterface_->isOpen()) return false;
    AlignedBuffer frame(alignedMemoryNeeds_);
    if (!frame.data) return false;
    r3d::RocketDecodeJob job;
    job.clip = &clip();
    job.frameNumber = index;
    job.callback = &RocketDecodeCallback;
    job.privateData = callbackLock_.get();
    job.mode = r3d::kModeRocketCustom;
    job.outputWidth = job.resizeWidth = static_cast<std::uint32_t>(decodedDimensions_.width);
    job.outputHeight = job.resizeHeight = static_cast<std::uint32_t>(decodedDimensions_.height);
    job.pixelType = redVideoPixelType_;
    job.outputBuffer = frame.data;
    job.bytesPerRow = static_cast<std::size_t>(bytesPerDecodedRow_);
    job.outputBufferSize = alignedMemoryNeeds_;
    setActivelyDecoding(true);
    const bool submitted = rocketInterface_->decode(&job, 1) == 0;
    // The wait is skipped when the card refuses the job, since no callback is then expected and
    // waiting would use up the whole time limit.
    const bool answered = submitted && callbackLock_->callbackSemaphore().waitFor(kREDCallbackTimeLimit);
    setActivelyDecoding(false);
    if (!answered || callbackLock_->decodeStatus() != 0) {
        // Without an answer the lock holds no status for this frame, so a refused job and a
        // timeout are both recorded as kRocketNotOpen.
        noteDecodeFailure(answered ? callbackLock_->decodeStatus() : r3d::kRocketNotOpen);
        return false;
    }
    const auto w = static_cast<int>(job.outputWidth), h = static_cast<int>(job.outputHeight);
    const std::uint8_t* planes[1] = {frame.data};
    if (rocketConverter_) {
        const std::size_t lines[1] = {job.bytesPerRow};
        auto image = rocketConverter_->coreVideoCapableImageFromSourceDataPlanes(planes, lines, decodedDimensions_);
        return image && avm::AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), pixelBuffer);
    }
    return avm::AVMImage::fillEssenceOfPixelBufferRef(pixelBuffer, planes, w, h, cvPixelBufferFormat_);
}

avm::AVMImageRef REDRocketDecodeQueue::decodedFrameAtIndex(std::uint64_t) { return nullptr; }

void REDRocketDecodeQueue::asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>&,
                                                              FramesHandler completionHandler) {
    // The handler runs on the calling thread before this returns and gets an empty map, unlike the
    // OpenCL queue, which answers from its serial queue.
    if (completionHandler) completionHandler({});
}

}  // namespace rawbench
