/*
 * Opens clips and serves their frames and sound through jobs that run on one worker thread per
 * codec. openClip has parseClip check the file and fill a ClipData, which is then shared as const
 * by the clip, its audio, its frames and its jobs, so they read it without a lock. A read job
 * loads a frame from disk and hands it to the callback; the frame in turn creates a job that
 * scales and converts it and reports the image. A callback must be set before a job runs, or its
 * result is dropped. writeSyntheticClip produces the layout that parseClip reads, so the two must
 * change together.
 */
#include "outside/ClipRawDecode/ClipRaw.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "CameraMovie.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::ClipRawDecode {

namespace {

// Kept per thread, so the reason must be asked for on the thread that called openClip. A
// successful open does not clear it.
thread_local std::string openError;

constexpr std::uint32_t kMaxSide = 32768;
// The 8-byte signature plus nine 4-byte fields, 8 + 36. Checking this once is what lets parseClip
// read the fixed fields without testing each result.
constexpr std::size_t kHeaderBytes = 44;

// Little-endian reads over a bounded byte range.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool bytes(void* out, std::size_t n) {
        // at_ never passes size_, so this subtraction cannot wrap, whereas at_ + n could for a
        // huge length. A refused read leaves both the position and the output as they were.
        if (n > size_ - at_) return false;
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    bool le(T& out) {
        std::uint8_t raw[sizeof(T)];
        if (!bytes(raw, sizeof raw)) return false;
        std::uint64_t v = 0;
        // Starts at the last byte, the most significant one: 34 12 gives 0x12 and then 0x1234,
        // whatever the byte order of the machine.
        for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | raw[i];
        if constexpr (std::is_same_v<T, float>) {
            const auto bits = static_cast<std::uint32_t>(v);
            std::memcpy(&out, &bits, 4);
        } else {
            out = static_cast<T>(v);
        }
        return true;
    }
    bool text(std::string& out, std::size_t n) {
        if (n > size_ - at_) return false;
        out.assign(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return true;
    }
    std::size_t offset() const { return at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One worker thread runs every job of a codec, in submission order.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    // Work still queued is run before the join, as run returns only once the queue is empty.
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_all();
    }
    // Must not be called from inside a job or callback: busy_ stays true until that job returns,
    // so the wait would never end.
    void flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate is tested under the lock, so a post made before the wait begins is not
            // missed.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue here means that stopping_ woke the thread; with work left the loop
            // goes on.
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // Jobs run unlocked so that a callback can submit further jobs, as readComplete does
            // when it starts the processing of its frame.
            lock.unlock();
            work();
            lock.lock();
            busy_ = false;
            // busy_ is cleared first, and only an empty queue wakes flush, since its condition
            // needs both.
            if (queue_.empty()) idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false, stopping_ = false;
    // Declared last because the thread starts in the constructor and uses the mutex, conditions,
    // queue and flags at once; they must be initialized before it.
    std::thread thread_;
};

// What is known of an opened clip. A synthetic clip uses framesOffset, frameBytes and audioOffset
// to find its data, while a camera clip leaves them 0 and finds its sound through audioChunks.
struct ClipData {
    std::filesystem::path path;
    std::uint32_t width = 0, height = 0, frameCount = 0;
    float frameRate = 0;
    std::uint32_t channels = 0, bitDepth = 0, sampleRate = 0;
    std::uint64_t sampleCount = 0;
    std::string timecode;
    std::vector<std::pair<std::string, Variant>> metadata;
    std::uint64_t framesOffset = 0, frameBytes = 0, audioOffset = 0;
    // A camera clip: its facts come from the movie, its frames cannot be decoded here.
    bool camera = false;
    bool audioBigEndian = false;
    std::vector<detail::AudioChunk> audioChunks;
};

std::optional<ClipData> cameraClip(const std::filesystem::path& path) {
    std::string why;
    auto movie = detail::readCameraMovie(path, why);
    if (!movie) {
        openError = why;
        foundation::log::error("Blackmagic RAW: {}: {}", path.string(), openError);
        return std::nullopt;
    }
    ClipData clip;
    clip.path = path;
    clip.camera = true;
    clip.width = movie->width;
    clip.height = movie->height;
    // The movie counts frames in 64 bits and ClipData in 32, so a larger count is capped instead
    // of wrapping to a small one.
    clip.frameCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(movie->frameCount, 0xFFFFFFFFu));
    clip.frameRate = movie->frameRate;
    clip.timecode = movie->timecode;
    // Movie tags become variants of type 7, the text type, so callers read them like the metadata
    // of a synthetic clip.
    for (auto& [key, value] : movie->tags) clip.metadata.emplace_back(key, Variant{7, std::move(value)});
    clip.channels = movie->channels;
    clip.bitDepth = movie->bitDepth;
    clip.sampleRate = movie->sampleRate;
    clip.sampleCount = movie->sampleCount;
    clip.audioBigEndian = movie->bigEndian;
    clip.audioChunks = std::move(movie->audioChunks);
    return clip;
}

// Every failure sets openError before returning nullopt. The checks come in file order, as each
// variable-length item decides where the next one starts.
std::optional<ClipData> parseClip(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        openError = "the clip cannot be opened";
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    // Every header item lies in the first 1 MiB.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 1 << 20)));
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Tested before the signature, which a movie would fail. A synthetic clip cannot be taken for
    // a movie: its bytes 4 to 7 are WSYN, none of the box names.
    if (detail::looksLikeQuickTime(head.data(), head.size())) return cameraClip(path);
    if (head.size() < kHeaderBytes || std::memcmp(head.data(), "QBRAWSYN", 8) != 0) {
        openError = "not a Blackmagic RAW clip";
        return std::nullopt;
    }
    // The reader starts behind the signature, so its offsets are 8 less than those in the file.
    Reader r(head.data() + 8, head.size() - 8);
    ClipData clip;
    clip.path = path;
    std::uint32_t version = 0, sampleCount32 = 0, tcLength = 0, items = 0;
    r.le(version), r.le(clip.width), r.le(clip.height), r.le(clip.frameCount), r.le(clip.frameRate);
    r.le(clip.channels), r.le(clip.bitDepth), r.le(clip.sampleRate), r.le(sampleCount32);
    clip.sampleCount = sampleCount32;
    const auto bad = [&](const char* why) -> std::optional<ClipData> {
        openError = std::string("damaged clip: ") + why;
        return std::nullopt;
    };
    if (version != 1) return bad("unknown version");
    if (clip.width == 0 || clip.height == 0 || clip.width > kMaxSide || clip.height > kMaxSide)
        return bad("frame size out of range");
    // With sound present the depth must be 8, 16, 24 or 32 bits, so that bitDepth / 8 is exact and
    // not 0. Without channels the other audio fields are not checked.
    if (clip.channels > 64 || (clip.channels && (clip.bitDepth == 0 || clip.bitDepth % 8 || clip.bitDepth > 32 ||
                                                 clip.sampleRate == 0)))
        return bad("audio description out of range");
    if (!r.le(tcLength) || !r.text(clip.timecode, tcLength)) return bad("timecode beyond the header");
    if (!r.le(items)) return bad("no metadata count");
    // The count itself needs no limit: an item takes at least 7 bytes (2 + 1 + 4), so a false
    // count soon runs out of header and fails.
    for (std::uint32_t i = 0; i < items; ++i) {
        std::uint16_t keyLength = 0;
        std::uint8_t type = 0;
        std::uint32_t valueLength = 0;
        std::string key, value;
        if (!r.le(keyLength) || !r.text(key, keyLength) || !r.le(type) || !r.le(valueLength) ||
            !r.text(value, valueLength))
            return bad("metadata beyond the header");
        Variant v;
        v.type = type;
        // A second reader confines the value to its own bytes. If they are too few for the type,
        // le writes nothing and the value is 0.
        Reader vr(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
        switch (type) {
        case 2: { std::int16_t x = 0; vr.le(x); v.value = std::int64_t{x}; break; }
        case 3: { std::uint16_t x = 0; vr.le(x); v.value = std::int64_t{x}; break; }
        case 4: { std::int32_t x = 0; vr.le(x); v.value = std::int64_t{x}; break; }
        case 5: { std::uint32_t x = 0; vr.le(x); v.value = std::int64_t{x}; break; }
        case 6: { float x = 0; vr.le(x); v.value = double{x}; break; }
        case 7: v.value = value; break;
        // Arrays, and types not listed above, keep their raw bytes; arrayOf later takes an array
        // apart.
        default: v.value = std::vector<std::uint8_t>(value.begin(), value.end()); break;
        }
        clip.metadata.emplace_back(std::move(key), std::move(v));
    }
    // Adds back the 8 signature bytes that the reader did not see.
    clip.framesOffset = 8 + r.offset();
    // Three samples of 2 bytes per pixel: 1920 x 1080 gives 12441600 bytes. The side limit keeps
    // the product far below 64 bits.
    clip.frameBytes = std::uint64_t{clip.width} * clip.height * 6;
    // Checked by division first, so that no product of hostile counts can wrap.
    if (clip.framesOffset > fileSize ||
        (clip.frameCount != 0 && clip.frameBytes > (fileSize - clip.framesOffset) / clip.frameCount))
        return bad("frames beyond the end of the file");
    // Cannot wrap or pass fileSize after the division above, so the subtraction two lines down
    // cannot wrap either.
    const std::uint64_t framesEnd = clip.framesOffset + clip.frameBytes * clip.frameCount;
    // At most 32 bits of samples times 64 channels times 4 bytes, about 2^40, so no division is
    // needed here.
    const std::uint64_t audioBytes = clip.sampleCount * clip.channels * (clip.bitDepth / 8);
    if (audioBytes > fileSize - framesEnd) return bad("audio beyond the end of the file");
    clip.audioOffset = framesEnd;
    return clip;
}

// Opens the file anew for each call, so the worker and a thread reading audio share no stream
// position. A failed open or seek, or a short file, shows as a gcount below size.
bool readAt(const std::filesystem::path& path, std::uint64_t offset, void* out, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

class CodecImpl;

// One frame at full size, as 16-bit R, G, B triples. Scale and format are only stored by the
// setters and read when the job runs, so set them before submitting it.
class FrameImpl : public Frame, public std::enable_shared_from_this<FrameImpl> {
public:
    FrameImpl(std::shared_ptr<CodecImpl> codec, std::shared_ptr<const ClipData> clip, std::vector<std::uint16_t> rgb)
        : codec_(std::move(codec)), clip_(std::move(clip)), rgb_(std::move(rgb)) {}
    Result setResolutionScale(std::uint32_t scale) override {
        if (scale != kResolutionScaleFull && scale != kResolutionScaleHalf && scale != kResolutionScaleQuarter &&
            scale != kResolutionScaleEighth)
            return kInvalidArgument;
        scale_ = scale;
        return kOK;
    }
    Result setResourceFormat(std::uint32_t format) override {
        if (format != kResourceFormatBGRAU8 && format != kResourceFormatRGBU16Planar) return kInvalidArgument;
        format_ = format;
        return kOK;
    }
    Result createJobDecodeAndProcessFrame(JobRef& job) override;
    std::shared_ptr<ProcessedImage> process() const {
        const std::uint32_t divisor = scale_ == kResolutionScaleHalf ? 2 : scale_ == kResolutionScaleQuarter ? 4
                                      : scale_ == kResolutionScaleEighth ? 8 : 1;
        auto image = std::make_shared<ProcessedImage>();
        // Division rounds down, so a width of 5 at half scale gives 2; a side smaller than the
        // divisor still gives one pixel.
        image->width = std::max<std::uint32_t>(1, clip_->width / divisor);
        image->height = std::max<std::uint32_t>(1, clip_->height / divisor);
        const std::size_t pixels = std::size_t{image->width} * image->height;
        // Scaling picks one source sample per output pixel, without averaging. In a frame 1920
        // wide at quarter scale, output pixel (10, 1) is source pixel (40, 4), whose R lies at (4
        // * 1920 + 40) * 3 = 23160.
        const auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
            return rgb_[(std::size_t{std::min(y * divisor, clip_->height - 1)} * clip_->width +
                         std::min(x * divisor, clip_->width - 1)) * 3 + static_cast<std::size_t>(c)];
        };
        if (format_ == kResourceFormatBGRAU8) {
            image->resource.resize(pixels * 4);
            for (std::uint32_t y = 0; y < image->height; ++y)
                for (std::uint32_t x = 0; x < image->width; ++x) {
                    std::uint8_t* o = image->resource.data() + (std::size_t{y} * image->width + x) * 4;
                    // The high byte of each sample is kept, so 0xABCD becomes 0xAB, and the
                    // channels are turned round from R, G, B to B, G, R.
                    o[0] = static_cast<std::uint8_t>(at(x, y, 2) >> 8);
                    o[1] = static_cast<std::uint8_t>(at(x, y, 1) >> 8);
                    o[2] = static_cast<std::uint8_t>(at(x, y, 0) >> 8);
                    o[3] = 0xFF;
                }
        } else {  // three planes R, G, B of 16-bit samples
            image->resource.resize(pixels * 6);
            // Plane c starts at sample c * pixels. An image of 960 x 540 has 518400 pixels, so G
            // starts at sample 518400 and B at 1036800. The samples are in the byte order of the
            // machine.
            auto* planes = reinterpret_cast<std::uint16_t*>(image->resource.data());
            for (int c = 0; c < 3; ++c)
                for (std::uint32_t y = 0; y < image->height; ++y)
                    for (std::uint32_t x = 0; x < image->width; ++x)
                        planes[static_cast<std::size_t>(c) * pixels + std::size_t{y} * image->width + x] = at(x, y, c);
        }
        return image;
    }

private:
    std::shared_ptr<CodecImpl> codec_;
    std::shared_ptr<const ClipData> clip_;
    std::vector<std::uint16_t> rgb_;
    std::uint32_t scale_ = kResolutionScaleFull;
    std::uint32_t format_ = kResourceFormatBGRAU8;
};

// Must be owned by a shared_ptr, because openClip passes shared_from_this to the clip, which
// passes it on to jobs and frames.
class CodecImpl : public Codec, public std::enable_shared_from_this<CodecImpl> {
public:
    Result openClip(const std::filesystem::path& path, std::shared_ptr<Clip>& clip) override;
    Result setCallback(Callback* callback) override {
        std::lock_guard lock(mutex_);
        callback_ = callback;
        return kOK;
    }
    Result flushJobs() override {
        worker_.flush();
        return kOK;
    }
    // The lock covers the pointer, not the object behind it. Before destroying a callback, set
    // another one or nullptr and then call flushJobs, as a running job may already have fetched
    // the old pointer.
    Callback* callback() const {
        std::lock_guard lock(mutex_);
        return callback_;
    }
    void post(std::function<void()> work) { worker_.post(std::move(work)); }

private:
    mutable std::mutex mutex_;
    Callback* callback_ = nullptr;
    Worker worker_;
};

// A job that wraps a function and can be submitted once; a second submit returns kFail. It holds
// the codec so that there is a worker to post to.
class LambdaJob : public Job, public std::enable_shared_from_this<LambdaJob> {
public:
    LambdaJob(std::shared_ptr<CodecImpl> codec, std::function<void(const JobRef&)> work)
        : codec_(std::move(codec)), work_(std::move(work)) {}
    Result submit() override {
        if (submitted_) return kFail;
        submitted_ = true;
        // The queue entry owns the job, so the caller may drop its JobRef right after submit. The
        // same reference is what the callback receives.
        auto self = shared_from_this();
        codec_->post([self] { self->work_(self); });
        return kOK;
    }

private:
    std::shared_ptr<CodecImpl> codec_;
    std::function<void(const JobRef&)> work_;
    bool submitted_ = false;
};

Result FrameImpl::createJobDecodeAndProcessFrame(JobRef& job) {
    // The job owns the frame, so a callback may let go of it once the job has been created.
    auto self = shared_from_this();
    job = std::make_shared<LambdaJob>(codec_, [self](const JobRef& me) {
        auto image = self->process();
        if (Callback* cb = self->codec_->callback()) cb->processComplete(me, kOK, image);
    });
    return kOK;
}

// Reads sound straight from the file on the calling thread, without the job queue. Indexes and
// counts are in sample frames, one sample of every channel.
class AudioImpl : public ClipAudio {
public:
    explicit AudioImpl(std::shared_ptr<const ClipData> clip) : clip_(std::move(clip)) {}

    Result sampleCount(std::uint64_t& count) const override { return count = clip_->sampleCount, kOK; }
    Result bitDepth(std::uint32_t& depth) const override { return depth = clip_->bitDepth, kOK; }
    Result channelCount(std::uint32_t& channels) const override { return channels = clip_->channels, kOK; }
    Result sampleRate(std::uint32_t& rate) const override { return rate = clip_->sampleRate, kOK; }
    Result getAudioSamples(std::uint64_t index, void* buffer, std::uint32_t bufferBytes, std::uint32_t maxSamples,
                           std::uint32_t& samplesRead, std::uint32_t& bytesRead) const override {
        samplesRead = bytesRead = 0;
        const std::uint64_t frameBytes = std::uint64_t{clip_->channels} * (clip_->bitDepth / 8);
        // An index equal to the sample count is allowed and reads 0 samples with kOK, which lets a
        // caller loop until nothing more comes.
        if (!buffer || frameBytes == 0 || index > clip_->sampleCount) return kInvalidArgument;
        // The smallest of request, remainder and buffer space decides. Stereo at 16 bits has
        // frames of 4 bytes, so a buffer of 4098 bytes takes 1024 and its last 2 bytes stay
        // unused.
        const std::uint64_t count = std::min<std::uint64_t>({maxSamples, clip_->sampleCount - index, bufferBytes / frameBytes});
        if (count == 0) return kOK;
        if (clip_->camera) {
            if (!readMovieSamples(index, count, static_cast<std::uint8_t*>(buffer))) return kFail;
        } else if (!readAt(clip_->path, clip_->audioOffset + index * frameBytes, buffer, count * frameBytes)) {
            return kFail;
        }
        // Set only after a complete read, so on kFail both counts are still 0, though the buffer
        // may have been partly written.
        samplesRead = static_cast<std::uint32_t>(count);
        bytesRead = static_cast<std::uint32_t>(count * frameBytes);
        return kOK;
    }

private:
    // Samples of a camera clip from the runs of its sound track, as little-endian PCM.
    bool readMovieSamples(std::uint64_t index, std::uint64_t count, std::uint8_t* out) const {
        const std::uint32_t sampleBytes = clip_->bitDepth / 8;
        const std::uint64_t frameBytes = std::uint64_t{clip_->channels} * sampleBytes;
        const auto& chunks = clip_->audioChunks;
        // Finds the first run that begins after index; the one before it holds index. With runs of
        // 1000 samples at 0, 1000 and 2000, index 1500 finds the third and steps back to the
        // second.
        auto chunk = std::upper_bound(chunks.begin(), chunks.end(), index,
                                      [](std::uint64_t i, const detail::AudioChunk& c) { return i < c.firstSample; });
        if (chunk == chunks.begin()) return false;
        --chunk;
        std::uint8_t* at = out;
        for (std::uint64_t left = count; left > 0; ++chunk) {
            if (chunk == chunks.end()) return false;
            // Only the first run can be entered in the middle. Reading 800 samples from 1500 in
            // those runs takes 500 after a skip of 500, then 300 from 2000 with no skip.
            const std::uint64_t skip = index - chunk->firstSample;
            const std::uint64_t take = std::min(left, chunk->samples - skip);
            if (!readAt(clip_->path, chunk->offset + skip * frameBytes, at, static_cast<std::size_t>(take * frameBytes)))
                return false;
            at += take * frameBytes;
            index += take;
            left -= take;
        }
        // Turns each sample round in place, so 12 34 56 becomes 56 34 12. It works on single
        // samples, not frames, which keeps the channel order.
        if (clip_->audioBigEndian)
            for (std::uint8_t* s = out; s < at; s += sampleBytes) std::reverse(s, s + sampleBytes);
        return true;
    }

    std::shared_ptr<const ClipData> clip_;
};

class ClipImpl : public Clip {
public:
    ClipImpl(std::shared_ptr<CodecImpl> codec, std::shared_ptr<const ClipData> data)
        : codec_(std::move(codec)), data_(std::move(data)) {}
    Result width(std::uint32_t& v) const override { return v = data_->width, kOK; }
    Result height(std::uint32_t& v) const override { return v = data_->height, kOK; }
    Result frameCount(std::uint64_t& v) const override { return v = data_->frameCount, kOK; }
    Result frameRate(float& v) const override { return v = data_->frameRate, kOK; }
    Result timecodeForFrame(std::uint64_t frame, std::string& text) const override {
        // Only the start timecode is known, so any frame but 0 fails, as does a clip without one.
        if (frame != 0 || data_->timecode.empty()) return kFail;
        text = data_->timecode;
        return kOK;
    }
    std::vector<std::pair<std::string, Variant>> metadataItems() const override { return data_->metadata; }
    SafeArray arrayOf(const Variant& value) const override {
        SafeArray array;
        const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value.value);
        if (value.type != 8 || !bytes || bytes->empty()) {
            array.dataResult = kFail;
            return array;
        }
        array.elementType = (*bytes)[0];
        // The first byte is the element type and the bound is inclusive, hence the 2: 5 bytes give
        // bounds 0 to 3, and a lone type byte gives -1, an empty range.
        array.upperBound = static_cast<std::int64_t>(bytes->size()) - 2;
        return array;
    }
    std::shared_ptr<ClipAudio> queryAudio() override {
        if (data_->channels == 0) return nullptr;
        return std::make_shared<AudioImpl>(data_);
    }
    Result createJobReadFrame(std::uint64_t index, JobRef& job) override {
        // Checked before the camera test, so an index out of range gives kInvalidArgument for both
        // kinds of clip.
        if (index >= data_->frameCount) return kInvalidArgument;
        if (data_->camera) return kNotImplemented;
        // The job captures these copies instead of the clip, which may therefore be released
        // before the job runs.
        auto codec = codec_;
        auto data = data_;
        job = std::make_shared<LambdaJob>(codec, [codec, data, index](const JobRef& me) {
            std::vector<std::uint16_t> rgb(static_cast<std::size_t>(data->frameBytes / 2));
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(data->frameBytes));
            // The range was checked when the clip was opened, but the file may have changed since;
            // a short read reports kFail with a null frame.
            const bool ok = readAt(data->path, data->framesOffset + index * data->frameBytes, raw.data(), raw.size());
            for (std::size_t i = 0; ok && i < rgb.size(); ++i)
                rgb[i] = static_cast<std::uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
            auto frame = ok ? std::make_shared<FrameImpl>(codec, data, std::move(rgb)) : nullptr;
            if (Callback* cb = codec->callback()) cb->readComplete(me, ok ? kOK : kFail, frame);
        });
        return kOK;
    }

private:
    std::shared_ptr<CodecImpl> codec_;
    std::shared_ptr<const ClipData> data_;
};

// On failure clip is left untouched and the reason is in lastOpenError.
Result CodecImpl::openClip(const std::filesystem::path& path, std::shared_ptr<Clip>& clip) {
    auto data = parseClip(path);
    if (!data) return kFail;
    clip = std::make_shared<ClipImpl>(shared_from_this(), std::make_shared<const ClipData>(std::move(*data)));
    return kOK;
}

class FactoryImpl : public Factory {
public:
    // Each codec has a worker of its own, so jobs are ordered within one codec but not between
    // two.
    Result createCodec(std::shared_ptr<Codec>& codec) override {
        codec = std::make_shared<CodecImpl>();
        return kOK;
    }
};

}  // namespace

std::filesystem::path privateFrameworksPath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read the path is empty, which CreateClipRawFactoryInstanceFromPath
    // answers with nullptr.
    return ec ? std::filesystem::path{} : exe.parent_path();
}

std::shared_ptr<Factory> CreateClipRawFactoryInstanceFromPath(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return nullptr;
    return std::make_shared<FactoryImpl>();
}

std::string lastOpenError() { return openError; }

std::vector<std::uint8_t> writeSyntheticClip(const SyntheticClip& clip) {
    std::vector<std::uint8_t> out{'Q', 'B', 'R', 'A', 'W', 'S', 'Y', 'N'};
    // Appends the low bytes of v, lowest first: put(0x1234, 2) writes 34 12. Higher bits are
    // dropped, so a key length must fit 16 bits and the other lengths and counts 32.
    const auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    std::uint32_t rateBits = 0;
    // The rate is stored as its bit pattern, which Reader::le copies back into a float.
    std::memcpy(&rateBits, &clip.frameRate, 4);
    put(1, 4), put(clip.width, 4), put(clip.height, 4), put(clip.frameCount, 4), put(rateBits, 4);
    put(clip.audioChannels, 4), put(clip.audioBitDepth, 4), put(clip.audioSampleRate, 4), put(clip.audioSampleCount, 4);
    put(clip.timecode.size(), 4);
    out.insert(out.end(), clip.timecode.begin(), clip.timecode.end());
    put(clip.metadata.size(), 4);
    for (const auto& [key, v] : clip.metadata) {
        put(key.size(), 2);
        out.insert(out.end(), key.begin(), key.end());
        put(v.type, 1);
        std::vector<std::uint8_t> value;
        if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
            // Types 2 and 3 take 2 bytes, the other integers 4. The cast to unsigned gives
            // negative numbers their two's complement bytes: -2 as type 2 is FE FF.
            const int n = v.type <= 3 ? 2 : 4;
            for (int k = 0; k < n; ++k) value.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(*i) >> (8 * k)));
        } else if (const auto* d = std::get_if<double>(&v.value)) {
            const float f = static_cast<float>(*d);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            for (int k = 0; k < 4; ++k) value.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        } else if (const auto* s = std::get_if<std::string>(&v.value)) {
            value.assign(s->begin(), s->end());
        } else {
            // Array bytes are written as they are, so they must already start with the element
            // type.
            value = std::get<std::vector<std::uint8_t>>(v.value);
        }
        put(value.size(), 4);
        out.insert(out.end(), value.begin(), value.end());
    }
    // The loops run in the order in which process and the read job index a frame. The default ramp
    // at x 1, y 2, channel 1, frame 3 is 3 * 256 + 4096 + 3 = 4867; larger sums wrap at 16 bits.
    for (std::uint32_t f = 0; f < clip.frameCount; ++f)
        for (std::uint32_t y = 0; y < clip.height; ++y)
            for (std::uint32_t x = 0; x < clip.width; ++x)
                for (int c = 0; c < 3; ++c)
                    put(clip.sample ? clip.sample(x, y, c, f) : static_cast<std::uint16_t>((x + y) * 256 + c * 4096 + f), 2);
    const std::uint32_t bytes = clip.audioBitDepth / 8;
    // Without channels nothing is written. The default sample 10 of channel 1 is 311, which at 16
    // bits is stored as 37 01.
    for (std::uint64_t s = 0; clip.audioChannels && s < clip.audioSampleCount; ++s)
        for (std::uint32_t c = 0; c < clip.audioChannels; ++c)
            put(static_cast<std::uint32_t>(clip.audio ? clip.audio(s, c) : static_cast<std::int32_t>(s * 31 + c)), static_cast<int>(bytes));
    return out;
}

}  // namespace outside::ClipRawDecode
