// The asynchronous decompressor, the OpenCL debayer stage and the RED Rocket card double.
#include <mutex>

#include "outside/Cinderclip/Cinderclip.hpp"

namespace outside::Cinderclip {

namespace {
// Shared by every AsyncDecoder in the process and raised from worker threads, hence atomic. It
// counts finished renders whatever their status, so failed ones are included.
std::atomic<std::uint64_t> asyncCallbacks{0};

// Guards the list behind installedCards(). That function hands out a bare reference, so a caller
// takes this lock first and holds it for as long as it uses the list.
std::mutex cardsMutex;
// The function-local static is built on first use, so the list exists even when cards are
// installed during another file's static initialisation.
std::vector<RocketCardDouble>& installedCards() {
    static std::vector<RocketCardDouble> cards;
    return cards;
}
}  // namespace

// --- AsyncDecoder ---

AsyncDecoder::~AsyncDecoder() { close(); }

// The standard lets hardware_concurrency() return 0 when the count is unknown. Reporting 1 then
// keeps the answer acceptable to open(), which refuses 0.
std::uint32_t AsyncDecoder::threadsAvailable() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Each side is divided first and rounds down, exactly as the worker does, then multiplied by 6
// bytes per RGB16 pixel. A 4096x2160 clip at half size needs 2048 * 1080 * 6 = 13271040 bytes. The
// answer 0 means the job cannot be sized.
std::size_t AsyncDecoder::decodeBufferSize(const AsyncDecompressJob& job) {
    const std::uint32_t divisor = modeDivisor(job.mode);
    if (!job.clip || job.clip->status() != kLoadOK || divisor == 0) return 0;
    return static_cast<std::size_t>(job.clip->width() / divisor) * (job.clip->height() / divisor) * 6;
}

std::int32_t AsyncDecoder::open(std::uint32_t threads, bool) {
    if (threads == 0) return kDecodeBadJob;
    open_ = true;
    return kDecodeOK;
}

// Problems found here come back as the return value and the callback never runs. After kDecodeOK
// the outcome arrives only through the callback, on a worker thread; a camera clip's missing
// codec, for example, is reported there.
std::int32_t AsyncDecoder::decodeForGpuSdk(AsyncDecompressJob& job) {
    if (!open_) return kDecodeNotLoaded;
    if (!job.clip || job.clip->status() != kLoadOK) return kDecodeNotLoaded;
    if (!job.callback || !job.outputBuffer) return kDecodeBadJob;
    const std::size_t needed = decodeBufferSize(job);
    if (needed == 0 || job.outputBufferSize < needed) return kDecodeBadJob;
    if (job.frameNumber >= job.clip->videoFrameCount()) return kDecodeBadIndex;
    // The worker keeps a pointer to the caller's job, not a copy. The job, its clip and its output
    // buffer must stay alive and unchanged until the callback has been called.
    AsyncDecompressJob* submitted = &job;
    workers_.emplace_back([submitted] {
        const std::uint32_t divisor = modeDivisor(submitted->mode);
        const std::uint32_t w = submitted->clip->width() / divisor;
        const std::uint32_t h = submitted->clip->height() / divisor;
        const std::int32_t status = submitted->clip->renderFrame(submitted->frameNumber, w, h, kPixelRGB16,
                                                                 submitted->outputBuffer, submitted->outputBufferSize,
                                                                 std::size_t{w} * 6);
        // Counted before the callback runs, so a callback that reads callbacksDelivered() already
        // finds itself included.
        asyncCallbacks.fetch_add(1);
        submitted->callback(submitted, status);
    });
    return kDecodeOK;
}

// Blocks until every submitted job has rendered and its callback has returned. It must not be
// called from a callback, because a thread cannot join itself. Afterwards open() is needed before
// new jobs are accepted.
void AsyncDecoder::close() {
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
    open_ = false;
}

std::uint64_t AsyncDecoder::callbacksDelivered() { return asyncCallbacks.load(); }

// --- REDCL ---

namespace {
// Raw 16-bit big-endian R G B in, 'y416' (A Y Cb Cr, 16-bit little-endian) out, with the
// BT.709 matrix at video range.
constexpr const char* kDebayerKernel = R"CLC(
__kernel void rgb16_to_y416(__global const uchar* in, __global uchar* out, uint count) {
    uint i = get_global_id(0);
    if (i >= count) return;
    __global const uchar* p = in + i * 6;
    float r = (float)((p[0] << 8) | p[1]) / 65535.0f;
    float g = (float)((p[2] << 8) | p[3]) / 65535.0f;
    float b = (float)((p[4] << 8) | p[5]) / 65535.0f;
    float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    float cb = (b - y) / 1.8556f;
    float cr = (r - y) / 1.5748f;
    ushort v[4];
    v[0] = (ushort)65535;
    v[1] = (ushort)clamp(4096.0f + y * 56064.0f + 0.5f, 0.0f, 65535.0f);
    v[2] = (ushort)clamp(32768.0f + cb * 57344.0f + 0.5f, 0.0f, 65535.0f);
    v[3] = (ushort)clamp(32768.0f + cr * 57344.0f + 0.5f, 0.0f, 65535.0f);
    __global uchar* o = out + i * 8;
    for (int c = 0; c < 4; ++c) { o[2 * c] = (uchar)(v[c] & 0xFF); o[2 * c + 1] = (uchar)(v[c] >> 8); }
}
)CLC";
}  // namespace

// Owns both OpenCL handles. Either may still be null when checkCompatibility() gives up halfway,
// so the destructor tests each one before releasing it.
struct REDCL::Program {
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    ~Program() {
        if (kernel) clReleaseKernel(kernel);
        if (program) clReleaseProgram(program);
    }
};

REDCL::REDCL(const OpenCLEntryPoints& api, std::string workingFolder)
    : api_(api), workingFolder_(std::move(workingFolder)) {}

// Defined here because Program is a complete type only in this file, and destroying program_ needs
// the complete type.
REDCL::~REDCL() = default;

// Answers 10 when a handle or entry point is missing or the program object cannot be created, and
// 11 when the build or the kernel lookup fails. The new program replaces program_ only after every
// step has worked, so a failed call keeps an earlier one usable.
std::int32_t REDCL::checkCompatibility(cl_context context, cl_command_queue commandQueue) {
    if (!context || !commandQueue || !api_.createBuffer || !api_.releaseMemObject) return 10;
    auto program = std::make_unique<Program>();
    const char* source = kDebayerKernel;
    cl_int error = CL_SUCCESS;
    program->program = clCreateProgramWithSource(context, 1, &source, nullptr, &error);
    if (error != CL_SUCCESS) return 10;
    if (clBuildProgram(program->program, 0, nullptr, nullptr, nullptr, nullptr) != CL_SUCCESS) return 11;
    program->kernel = clCreateKernel(program->program, "rgb16_to_y416", &error);
    if (error != CL_SUCCESS) return 11;
    program_ = std::move(program);
    return 0;
}

// Needs an earlier successful checkCompatibility() and a queue from the same context. The
// arguments are set on the one shared kernel object, so two calls on the same REDCL must not
// overlap.
std::int32_t REDCL::processAndWait(cl_command_queue commandQueue, const DebayerJob& job, cl_mem inputBuffer,
                                   cl_mem outputBuffer) {
    if (!program_ || !commandQueue || job.pixelType != kPixelRGB16) return 1;
    // The product is taken in 64 bits and must fit the kernel's 32-bit count. A 1920x1080 job has
    // 2073600 pixels: rawSize must be at least 12441600 bytes, and the caller's output buffer must
    // hold 8 bytes per pixel, 16588800 here.
    const std::uint64_t pixels = std::uint64_t{job.width} * job.height;
    if (pixels == 0 || pixels > 0xFFFFFFFFu || job.rawSize < pixels * 6) return 1;
    const auto count = static_cast<cl_uint>(pixels);
    if (clSetKernelArg(program_->kernel, 0, sizeof(cl_mem), &inputBuffer) != CL_SUCCESS ||
        clSetKernelArg(program_->kernel, 1, sizeof(cl_mem), &outputBuffer) != CL_SUCCESS ||
        clSetKernelArg(program_->kernel, 2, sizeof(cl_uint), &count) != CL_SUCCESS)
        return 1;
    const std::size_t global = count;
    if (clEnqueueNDRangeKernel(commandQueue, program_->kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr) !=
        CL_SUCCESS)
        return 1;
    // Waiting for the queue to drain means the output buffer is complete when 0 is returned.
    return clFinish(commandQueue) == CL_SUCCESS ? 0 : 1;
}

// --- RED Rocket ---

void installRocketCards(std::vector<RocketCardDouble> cards) {
    // Replaces the whole list. A RedRocket that is already open keeps its device number, and
    // decode() does not consult the list again.
    std::lock_guard lock(cardsMutex);
    installedCards() = std::move(cards);
}

std::int64_t RedRocket::availableCards() {
    std::lock_guard lock(cardsMutex);
    return static_cast<std::int64_t>(installedCards().size());
}

// Destroying a std::thread that is still joinable ends the process, so the destructor waits for
// the running job and its callback.
RedRocket::~RedRocket() {
    for (auto& job : pending_)
        if (job.joinable()) job.join();
}

// The card's info is filled in even when the card refuses to open. device_ changes only on
// kRocketOK, so a failed attempt leaves an earlier open device in use.
std::int32_t RedRocket::open(std::int64_t device, RocketInfo& info) {
    std::lock_guard lock(cardsMutex);
    const auto& cards = installedCards();
    if (device < 0 || device >= static_cast<std::int64_t>(cards.size())) return kRocketNoCard;
    const RocketCardDouble& card = cards[static_cast<std::size_t>(device)];
    info = card.info;
    if (card.openAnswer == kRocketOK) device_ = device;
    return card.openAnswer;
}

// Waits for the previous job before looking at the new one, so at most one job per object runs at
// a time. For the same reason it must not be called from inside a callback.
std::int32_t RedRocket::decode(RocketDecodeJob* job, int) {
    if (device_ < 0) return kRocketNotOpen;
    // Callers wait for each job's callback before the next, so earlier jobs are done.
    for (auto& earlier : pending_)
        if (earlier.joinable()) earlier.join();
    pending_.clear();
    // The output size comes from the job itself, not from a mode divisor. A buffer or row length
    // that is too small for it is found by renderFrame() and reaches the caller as the callback's
    // status.
    if (!job || !job->clip || !job->callback || !job->outputBuffer || job->mode != kModeRocketCustom)
        return kRocketBadJob;
    if (job->clip->status() != kLoadOK || job->frameNumber >= job->clip->videoFrameCount()) return kRocketBadJob;
    pending_.emplace_back([job] {
        const std::int32_t status =
            job->clip->renderFrame(job->frameNumber, job->outputWidth, job->outputHeight, job->pixelType,
                                   job->outputBuffer, job->outputBufferSize, job->bytesPerRow);
        job->callback(job, status);
    });
    return kRocketOK;
}

}  // namespace outside::Cinderclip
