/*
 * Loads clips, answers questions about them, renders their frames and audio blocks, and writes the
 * synthetic format it can read back. Clip::load() looks at the first eight bytes and either parses
 * a synthetic file wholly into memory or collects a camera clip's container facts through FFmpeg.
 * Both routes fill one ClipData, which is kept only if loading succeeds; the accessors read from
 * it and give empty answers without it. Synthetic pictures are computed from a few numbers per
 * frame, while camera pictures are refused. Camera sound is read from the file on demand at
 * offsets indexed during loading.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "outside/Cinderclip/Cinderclip.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace outside::Cinderclip {

namespace {

std::atomic<std::uint64_t> initializeCalls{0};

// Upper limits for the counts and sizes a synthetic header may claim. They are checked before the
// variable-length parts are read, so a damaged header cannot ask for huge allocations.
// kMaxAudioBlocks also caps how many camera audio atoms are indexed.
constexpr std::uint32_t kMaxSide = 32768;
constexpr std::uint64_t kMaxFrames = 1ULL << 24;
constexpr std::uint32_t kMaxAudioBlocks = 1u << 20;
constexpr std::uint32_t kMaxSamplesPerBlock = 1u << 20;
constexpr std::uint32_t kMaxItems = 4096;
constexpr std::uintmax_t kMaxFileBytes = 1ULL << 30;
constexpr char kMagic[8] = {'Q', 'R', 'C', 'L', 'I', 'P', '0', '1'};

// Bounds-checked little-endian reads over the file's bytes.
class Cursor {
public:
    explicit Cursor(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    // offset_ never passes the end, so the subtraction cannot wrap. Comparing against the
    // remaining bytes also avoids the overflow that offset_ + n could produce for a large n.
    bool has(std::size_t n) const { return n <= bytes_.size() - offset_; }
    std::size_t offset() const { return offset_; }
    bool skip(std::size_t n) {
        if (!has(n)) return false;
        offset_ += n;
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (!has(2)) return false;
        v = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
        offset_ += 2;
        return true;
    }
    // Builds the value from the highest byte down, so the result does not depend on the machine's
    // byte order: bytes 10 27 00 00 (hex) give 0x2710, which is 10000. On failure neither v nor
    // the offset changes.
    bool u32(std::uint32_t& v) {
        if (!has(4)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[offset_ + static_cast<std::size_t>(i)];
        offset_ += 4;
        return true;
    }
    bool f32(float& v) {
        std::uint32_t bits = 0;
        if (!u32(bits)) return false;
        std::memcpy(&v, &bits, 4);
        return true;
    }
    // A string is a 16-bit length followed by that many bytes, without a terminator. If the length
    // was read but the bytes are missing, the offset has already moved past the length, so the
    // caller must stop parsing.
    bool text(std::string& v) {
        std::uint16_t n = 0;
        if (!u16(n) || !has(n)) return false;
        v.assign(reinterpret_cast<const char*>(bytes_.data() + offset_), n);
        offset_ += n;
        return true;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t offset_ = 0;
};

// Zero is accepted as a rate; NaN, infinities, negative values and anything from one million up
// are not.
bool finiteRate(float rate) { return std::isfinite(rate) && rate >= 0.0f && rate < 1.0e6f; }

}  // namespace

// Gives the number each side of the picture is divided by. Modes not listed give 0, which callers
// must test for before dividing.
std::uint32_t modeDivisor(std::int32_t mode) {
    switch (mode) {
    case kModeFullPremium: return 1;
    case kModeHalfPremium:
    case kModeHalfGood: return 2;
    case kModeQuarterGood: return 4;
    case kModeEighthGood: return 8;
    case kModeSixteenthGood: return 16;
    default: return 0;
    }
}

// The 0 for an unknown type makes renderFrame() refuse the job.
std::uint32_t bytesPerPixel(std::int32_t pixelType) {
    switch (pixelType) {
    case kPixelBGRA8: return 4;
    case kPixelRGB16: return 6;
    case kPixelBGR8: return 3;
    default: return 0;
    }
}

// Only counts the call and reports success; the arguments have no effect. Tests of how often a
// program initialises can read the count through initializeSdkCallCount().
std::int32_t InitializeSdk(const std::string&, std::uint32_t) {
    initializeCalls.fetch_add(1);
    return 0;
}

std::uint64_t initializeSdkCallCount() { return initializeCalls.load(); }

// Everything known about one loaded clip. Synthetic clips use frames and audio, camera clips the
// camera* fields and path; the camera flag decides which set channels() and blockBytes() use.
class ClipData {
public:
    bool camera = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t frameCount = 0;
    float videoRate = 0;
    float timecodeRate = 0;
    std::uint32_t audioBlocks = 0;
    std::uint32_t samplesPerBlock = 0;
    ImageProcessingSettings recorded;
    std::vector<std::pair<std::string, std::string>> items;
    std::string timecode;
    std::string uuid;
    std::string rmd;
    std::vector<SyntheticFrame> frames;
    std::vector<std::uint8_t> audio;  // every block, back to back
    // A camera clip's sound: where each audio atom's samples lie in the file.
    struct CameraBlock {
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    std::string path;
    std::uint32_t cameraChannels = 0;
    // Filled in the order the demuxer delivers the atoms, so a position here is the block number
    // that decodeAudioBlock() takes. The sizes may differ from one block to the next.
    std::vector<CameraBlock> cameraBlocks;
    std::size_t largestCameraBlock = 0;
    std::uint64_t cameraSampleCount = 0;
    bool red2 = false;

    // Searches from the front, so the first of several entries with the same key wins. The pointer
    // refers into items and is no longer valid once entries are added.
    const std::pair<std::string, std::string>* item(const std::string& key) const {
        for (const auto& entry : items)
            if (entry.first == key) return &entry;
        return nullptr;
    }
    std::optional<std::int64_t> integer(const std::string& key) const {
        const auto* entry = item(key);
        if (!entry || entry->second.empty()) return std::nullopt;
        char* end = nullptr;
        // strtoll() reports overflow only through errno and never clears it, so it is reset first.
        // Base 0 also accepts hexadecimal and octal text: "0x10" gives 16 and "010" gives 8.
        // Trailing characters, as in "48000 Hz", make the whole value count as absent.
        errno = 0;
        const long long v = std::strtoll(entry->second.c_str(), &end, 0);
        if (errno != 0 || end == entry->second.c_str() || *end != '\0') return std::nullopt;
        return v;
    }
    std::uint32_t channels() const {
        if (camera) return cameraChannels;
        // One channel per set bit among the lowest four: a mask of 5 (binary 0101) means two
        // channels. A missing or unreadable mask means no sound.
        const std::int64_t mask = integer("channel_mask").value_or(0);
        return static_cast<std::uint32_t>(__builtin_popcountll(static_cast<unsigned long long>(mask) & 0xF));
    }
    // For a synthetic clip this is the exact size of every block, at 4 bytes per sample: 2
    // channels of 1000 samples take 8000 bytes. For a camera clip it is the largest block, enough
    // room for whichever one is read.
    std::size_t blockBytes() const {
        if (camera) return largestCameraBlock;
        return static_cast<std::size_t>(channels()) * samplesPerBlock * 4;
    }
};

namespace {

// Reads the fields in exactly the order encodeSyntheticClip() writes them; a change to one needs
// the same change in the other. On failure clip may be partly filled, and load() then discards it.
std::int32_t parseSynthetic(const std::vector<std::uint8_t>& bytes, ClipData& clip) {
    Cursor in(bytes);
    if (!in.skip(8)) return kLoadNotAClip;
    std::uint32_t frames = 0, items = 0, iso = 0;
    if (!in.u32(clip.width) || !in.u32(clip.height) || !in.u32(frames) || !in.f32(clip.videoRate) ||
        !in.f32(clip.timecodeRate) || !in.u32(clip.audioBlocks) || !in.u32(clip.samplesPerBlock) ||
        !in.f32(clip.recorded.kelvin) || !in.f32(clip.recorded.tint) || !in.u32(iso) || !in.u32(items))
        return kLoadDamaged;
    clip.recorded.iso = iso;
    clip.frameCount = frames;
    if (clip.width == 0 || clip.height == 0 || clip.width > kMaxSide || clip.height > kMaxSide ||
        frames > kMaxFrames || items > kMaxItems || clip.audioBlocks > kMaxAudioBlocks ||
        clip.samplesPerBlock > kMaxSamplesPerBlock || !finiteRate(clip.videoRate) || !finiteRate(clip.timecodeRate))
        return kLoadDamaged;
    for (std::uint32_t i = 0; i < items; ++i) {
        std::string key, text;
        if (!in.text(key) || !in.text(text)) return kLoadDamaged;
        clip.items.emplace_back(std::move(key), std::move(text));
    }
    if (!in.text(clip.timecode) || !in.text(clip.uuid) || !in.text(clip.rmd)) return kLoadDamaged;
    // Each frame takes four 16-bit values, 8 bytes, so 3 frames need 24. Checking the total before
    // resizing keeps the allocation within what the file holds and lets the loop ignore the
    // results of u16().
    if (!in.has(static_cast<std::size_t>(frames) * 8)) return kLoadDamaged;
    clip.frames.resize(frames);
    for (auto& frame : clip.frames) {
        in.u16(frame.red);
        in.u16(frame.green);
        in.u16(frame.blue);
        in.u16(frame.step);
    }
    // The block size depends on the "channel_mask" item, so it can be computed only after the
    // items have been read. Blocks without any channel or sample would have no size and are
    // refused.
    const std::size_t blockBytes = clip.blockBytes();
    if (clip.audioBlocks > 0 && blockBytes == 0) return kLoadDamaged;
    const std::size_t audioBytes = blockBytes * clip.audioBlocks;
    // Dividing back detects a product that wrapped round where std::size_t is narrow, before it is
    // used as a length.
    if (blockBytes != 0 && audioBytes / blockBytes != clip.audioBlocks) return kLoadDamaged;
    if (!in.has(audioBytes)) return kLoadDamaged;
    clip.audio.assign(bytes.begin() + static_cast<std::ptrdiff_t>(in.offset()),
                      bytes.begin() + static_cast<std::ptrdiff_t>(in.offset() + audioBytes));
    return kLoadOK;
}

// The audio atoms of a camera clip through the r3d demuxer: each atom's samples (32-bit
// big-endian, interleaved by channel) make one block. The video atoms are skipped, not
// read. A clip whose sound cannot be indexed keeps its pictures' facts and has no sound.
void indexCameraAudio(const std::string& path, ClipData& clip) {
    // Opens its own demuxer context because reading packets moves through the whole file. A
    // failure before any block is stored returns quietly, and the clip remains loaded without
    // sound.
    const AVInputFormat* format = av_find_input_format("r3d");
    AVFormatContext* context = nullptr;
    if (!format || avformat_open_input(&context, path.c_str(), format, nullptr) < 0) return;
    // This applies to the streams known right after opening. One that the demuxer adds while
    // reading keeps its default setting and still delivers packets.
    for (unsigned i = 0; i < context->nb_streams; ++i) context->streams[i]->discard = AVDISCARD_ALL;
    AVPacket* packet = av_packet_alloc();
    std::uint32_t channels = 0, rate = 0;
    std::vector<ClipData::CameraBlock> blocks;
    std::size_t largest = 0;
    while (packet && blocks.size() < kMaxAudioBlocks && av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet->pos >= 0 && packet->size > 0) {
            // An atom must hold whole sample frames of 4 bytes per channel, so a stereo atom's
            // size must be a multiple of 8. One to four channels are accepted, and the count must
            // stay the same throughout the clip.
            const int count = stream->codecpar->ch_layout.nb_channels;
            if (count <= 0 || count > 4 || stream->codecpar->sample_rate <= 0 ||
                (channels != 0 && static_cast<std::uint32_t>(count) != channels) ||
                packet->size % (4 * count) != 0) {
                // One atom that does not fit drops the whole index, so the clip has no sound
                // rather than sound with a gap. The packet still held here is released by
                // av_packet_free() below.
                blocks.clear();
                break;
            }
            channels = static_cast<std::uint32_t>(count);
            rate = static_cast<std::uint32_t>(stream->codecpar->sample_rate);
            blocks.push_back({static_cast<std::uint64_t>(packet->pos), static_cast<std::size_t>(packet->size)});
            largest = std::max(largest, static_cast<std::size_t>(packet->size));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    if (blocks.empty()) return;
    clip.path = path;
    clip.cameraChannels = channels;
    clip.cameraBlocks = std::move(blocks);
    clip.largestCameraBlock = largest;
    std::uint64_t bytes = 0;
    for (const auto& block : clip.cameraBlocks) bytes += block.size;
    clip.audioBlocks = static_cast<std::uint32_t>(clip.cameraBlocks.size());
    // Camera blocks have no common length, so no per-block count is given. The total is per
    // channel and comes from the bytes instead: 48000 bytes of stereo are 48000 / 8 = 6000
    // samples.
    clip.samplesPerBlock = 0;
    clip.cameraSampleCount = bytes / (4 * channels);
    // Adds the items under the keys used for sound, so metadata queries work alike for both kinds
    // of clip. Two channels give the mask (1 << 2) - 1 = 3.
    clip.items.emplace_back("samplerate", std::to_string(rate));
    clip.items.emplace_back("channel_mask", std::to_string((1u << channels) - 1));
    clip.items.emplace_back("sample_size", "32");
}

// A camera records "<clip>_001.R3D", "<clip>_002.R3D", ... and one "<clip>.RMD" beside
// them: the sidecar of a segment is that name in the segment's folder, looked up
// ignoring case (cards written elsewhere change it). Empty when there is none.
std::string rmdBesideClip(const std::string& path) {
    const std::filesystem::path clip(path);
    std::string stem = clip.stem().string();
    // Only a last part made wholly of digits is taken as the segment number: "A001_C002_001"
    // becomes "A001_C002", while "A001_C002" has no such part and stays whole.
    const auto underscore = stem.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < stem.size() &&
        std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(underscore) + 1, stem.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        stem.erase(underscore);
    std::string wanted = stem + ".rmd";
    // Lowered once here, so the comparison below needs to lower only the names found in the
    // folder.
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    const std::filesystem::path folder = clip.has_parent_path() ? clip.parent_path() : std::filesystem::path(".");
    // The error_code forms keep an unreadable folder from throwing; the search then just ends with
    // an empty result. Directory order is unspecified, so which of two names differing only in
    // case is found is not fixed.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == wanted.size() &&
            std::equal(name.begin(), name.end(), wanted.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }) &&
            it->is_regular_file(ec))
            return it->path().string();
    }
    return {};
}

// A camera clip's container facts through the r3d demuxer.
std::int32_t openCameraClip(const std::string& path, ClipData& clip) {
    const AVInputFormat* format = av_find_input_format("r3d");
    if (!format) return kLoadNotAClip;
    // This setting is global to FFmpeg and silences its messages for the whole process, not just
    // for this clip.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), format, nullptr) < 0) return kLoadDamaged;
    std::int32_t status = kLoadDamaged;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            // The first video stream decides: its facts are taken and the search ends. If its size
            // is not positive, the clip counts as damaged and later streams are not tried.
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0) break;
            clip.width = static_cast<std::uint32_t>(stream->codecpar->width);
            clip.height = static_cast<std::uint32_t>(stream->codecpar->height);
            // The average rate is preferred, and r_frame_rate stands in when the average is
            // unknown. The timecode rate takes the same value.
            const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            clip.videoRate = rate.den > 0 ? static_cast<float>(av_q2d(rate)) : 0.0f;
            clip.timecodeRate = clip.videoRate;
            // The container's own frame count is used if there is one. Otherwise it is worked out
            // as duration in seconds times rate: 240000 ticks of 1/24000 s are 10 s, which at 24
            // frames per second gives 240. With neither, the count stays 0.
            if (stream->nb_frames > 0) {
                clip.frameCount = static_cast<std::uint64_t>(stream->nb_frames);
            } else if (stream->duration > 0 && rate.num > 0) {
                clip.frameCount = static_cast<std::uint64_t>(
                    std::llround(static_cast<double>(stream->duration) * av_q2d(stream->time_base) * av_q2d(rate)));
            }
            clip.camera = true;
            // The name is copied into items here because closing the context frees the metadata it
            // points to.
            if (const AVDictionaryEntry* name = av_dict_get(stream->metadata, "filename", nullptr, 0);
                name && name->value && *name->value)
                clip.items.emplace_back("filename", name->value);
            status = kLoadOK;
            break;
        }
    }
    avformat_close_input(&context);
    // Sound and sidecar are extras: finding neither does not change the status, and the clip still
    // loads.
    if (status == kLoadOK) {
        indexCameraAudio(path, clip);
        clip.rmd = rmdBesideClip(path);
    }
    return status;
}

}  // namespace

Clip::Clip() = default;
Clip::Clip(const std::string& path) { load(path); }
Clip::~Clip() = default;

// Drops the old data first, so after a failed load the clip is empty rather than still showing the
// previous file. Pointers handed out earlier by timecode(), rmdPath() or the metadata methods
// become invalid, and no worker may still be rendering from this clip.
std::int32_t Clip::load(const std::string& path) {
    data_.reset();
    if (path.empty()) return status_ = kLoadNoPath;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) return status_ = kLoadNotFound;
    if (size < 8) return status_ = kLoadNotAClip;
    std::ifstream file(path, std::ios::binary);
    char head[8] = {};
    if (!file.read(head, 8)) return status_ = kLoadNotFound;
    // Filled separately and moved into data_ only on success, so a half-parsed clip never becomes
    // visible through the accessors.
    auto data = std::make_unique<ClipData>();
    std::int32_t status = kLoadNotAClip;
    if (std::memcmp(head, kMagic, 8) == 0) {
        // The size limit applies only to synthetic files, because they are read into memory whole.
        // Camera clips can be larger, as only parts of them are read.
        if (size > kMaxFileBytes) return status_ = kLoadDamaged;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        file.seekg(0);
        if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
            return status_ = kLoadDamaged;
        status = parseSynthetic(bytes, *data);
    } else if (std::memcmp(head + 4, "RED1", 4) == 0) {
        status = openCameraClip(path, *data);
    } else if (std::memcmp(head + 4, "RED2", 4) == 0) {
        // The layout of a RED2 header is not public and FFmpeg's demuxer refuses it: the
        // clip is known for what it is, and every read of it says it cannot be read here.
        data->camera = true;
        data->red2 = true;
        status = kLoadOK;
    }
    if (status == kLoadOK) data_ = std::move(data);
    return status_ = status;
}

bool Clip::isCameraClip() const { return data_ && data_->camera; }
bool Clip::isUnreadableRed2Clip() const { return data_ && data_->red2; }
std::uint32_t Clip::width() const { return data_ ? data_->width : 0; }
std::uint32_t Clip::height() const { return data_ ? data_->height : 0; }
std::uint64_t Clip::videoFrameCount() const { return data_ ? data_->frameCount : 0; }
float Clip::videoFrameRate() const { return data_ ? data_->videoRate : 0.0f; }
float Clip::timecodeFrameRate() const { return data_ ? data_->timecodeRate : 0.0f; }

// There is just one timecode, at index 0. The returned text belongs to the clip and lasts until
// the next load() or the clip's destruction.
const char* Clip::timecode(std::size_t index) const {
    if (!data_ || index != 0 || data_->timecode.empty()) return nullptr;
    return data_->timecode.c_str();
}

// The buffer needs room for the terminating zero as well: an id of 36 characters needs 37 bytes.
// When the answer is false the buffer is left untouched.
bool Clip::uuid(char* buffer, std::size_t size) const {
    if (!data_ || !buffer || data_->uuid.empty() || data_->uuid.size() + 1 > size) return false;
    std::memcpy(buffer, data_->uuid.c_str(), data_->uuid.size() + 1);
    return true;
}

const char* Clip::rmdPath() const { return data_ && !data_->rmd.empty() ? data_->rmd.c_str() : nullptr; }

bool Clip::metadataExists(const std::string& key) const { return data_ && data_->item(key); }
// Empty text, text that is not wholly a number, and a missing key all give no value.
// metadataExists() tells the missing key apart from the other two.
std::optional<std::int64_t> Clip::metadataInteger(const std::string& key) const {
    return data_ ? data_->integer(key) : std::nullopt;
}
const char* Clip::metadataText(const std::string& key) const {
    const auto* entry = data_ ? data_->item(key) : nullptr;
    return entry ? entry->second.c_str() : nullptr;
}
// Indexes follow the order in which the items were stored, and duplicates are listed separately.
// An index past the end gives null from both metadataKey() and metadataTextAt().
std::size_t Clip::metadataCount() const { return data_ ? data_->items.size() : 0; }
const char* Clip::metadataKey(std::size_t index) const {
    return data_ && index < data_->items.size() ? data_->items[index].first.c_str() : nullptr;
}
const char* Clip::metadataTextAt(std::size_t index) const {
    return data_ && index < data_->items.size() ? data_->items[index].second.c_str() : nullptr;
}

ImageProcessingSettings Clip::recordedImageProcessingSettings() const {
    return data_ ? data_->recorded : ImageProcessingSettings{};
}

// Callers size their buffer from largestBlockSize before decoding. It is also set to 0 when there
// is no sound, and the count is then 0 too.
std::uint64_t Clip::audioBlockCountAndSize(std::size_t& largestBlockSize) const {
    largestBlockSize = data_ ? data_->blockBytes() : 0;
    return data_ && largestBlockSize > 0 ? data_->audioBlocks : 0;
}

// Counts samples per channel, not over all channels. Widening before the multiplication matters,
// since the accepted limits allow up to 2^20 * 2^20 = 2^40.
std::uint64_t Clip::audioSampleCount() const {
    if (data_ && data_->camera) return data_->cameraSampleCount;
    return data_ ? static_cast<std::uint64_t>(data_->audioBlocks) * data_->samplesPerBlock : 0;
}

std::uint32_t Clip::audioChannelCount() const { return data_ ? data_->channels() : 0; }

// On entry size is the room in the buffer; on success it becomes the number of bytes written, and
// on failure it keeps its value. The samples are passed on as stored, 32-bit big-endian and
// interleaved by channel, without conversion.
std::int32_t Clip::decodeAudioBlock(std::uint64_t block, void* buffer, std::size_t& size) const {
    if (!data_) return kDecodeNotLoaded;
    if (data_->camera) {
        if (block >= data_->cameraBlocks.size()) return kDecodeBadIndex;
        const ClipData::CameraBlock& at = data_->cameraBlocks[block];
        if (!buffer || size < at.size) return kDecodeBadJob;
        // The file is opened anew for every block, so calls share no read position. If it has
        // since been moved or cut short, the read fails and the block is reported as a bad index.
        std::ifstream file(data_->path, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at.offset));
        if (!file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(at.size))) return kDecodeBadIndex;
        size = at.size;
        return kDecodeOK;
    }
    const std::size_t bytes = data_->blockBytes();
    if (block >= data_->audioBlocks || bytes == 0) return kDecodeBadIndex;
    if (!buffer || size < bytes) return kDecodeBadJob;
    std::memcpy(buffer, data_->audio.data() + block * bytes, bytes);
    size = bytes;
    return kDecodeOK;
}

// Each side rounds down, so a clip 10 pixels wide gives 10 / 16 = 0 at sixteenth size, which
// renderFrame() refuses as a bad job.
std::int32_t Clip::decodeVideoFrame(std::uint64_t index, const VideoDecodeJob& job) const {
    if (!data_) return kDecodeNotLoaded;
    const std::uint32_t divisor = modeDivisor(job.mode);
    if (divisor == 0) return kDecodeBadJob;
    return renderFrame(index, data_->width / divisor, data_->height / divisor, job.pixelType, job.outputBuffer,
                       job.outputBufferSize, job.bytesPerRow);
}

// Computes the picture instead of decoding it and changes nothing in the clip, so worker threads
// can render from the same loaded clip into separate buffers. A camera clip is refused before the
// index or buffer is looked at.
std::int32_t Clip::renderFrame(std::uint64_t index, std::uint32_t width, std::uint32_t height, std::int32_t pixelType,
                               void* buffer, std::size_t bufferSize, std::size_t bytesPerRow) const {
    if (!data_) return kDecodeNotLoaded;
    if (data_->camera) return kDecodeCodecUnavailable;
    if (index >= data_->frames.size()) return kDecodeBadIndex;
    const std::uint32_t pixelBytes = bytesPerPixel(pixelType);
    // The row length is known to be above zero by the time it divides bufferSize. Dividing avoids
    // overflow in bytesPerRow * height, and it requires a full row length for the last row too.
    if (pixelBytes == 0 || width == 0 || height == 0 || !buffer || bytesPerRow < std::size_t{width} * pixelBytes ||
        bufferSize / bytesPerRow < height)
        return kDecodeBadJob;
    const SyntheticFrame& frame = data_->frames[index];
    // The full-resolution position a pixel of the output samples.
    const double fx = static_cast<double>(data_->width) / width;
    // Sampling in full-resolution coordinates keeps the gradient the same at every size. From 8
    // pixels down to 4 the factor is 2, so output column 3 takes the value of source column 6.
    const double fy = static_cast<double>(data_->height) / height;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = out + y * bytesPerRow;
        const auto sy = static_cast<std::uint64_t>(y * fy);
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto sx = static_cast<std::uint64_t>(x * fx);
            // Brightness grows by step for each pixel to the right or down and stops at 65535.
            // With red 1000, step 100, sx 6 and sy 0, the red level is 1000 + 600 = 1600. The
            // 64-bit sum prevents wrapping before the limit is applied.
            const std::uint64_t ramp = static_cast<std::uint64_t>(frame.step) * (sx + sy);
            const auto level = [ramp](std::uint16_t base) {
                return static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, base + ramp));
            };
            const std::uint16_t r = level(frame.red), g = level(frame.green), b = level(frame.blue);
            std::uint8_t* p = row + std::size_t{x} * pixelBytes;
            // 16-bit output is big-endian, the order the debayer kernel reads: 0x1234 is stored as
            // 12 then 34.
            if (pixelType == kPixelRGB16) {
                const std::uint16_t rgb[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    p[2 * c] = static_cast<std::uint8_t>(rgb[c] >> 8);
                    p[2 * c + 1] = static_cast<std::uint8_t>(rgb[c] & 0xFF);
                }
            } else {
                // The 8-bit types store blue first and keep only the high byte, so 0x1234 becomes
                // 0x12. The alpha byte, where there is one, is fully opaque.
                p[0] = static_cast<std::uint8_t>(b >> 8);
                p[1] = static_cast<std::uint8_t>(g >> 8);
                p[2] = static_cast<std::uint8_t>(r >> 8);
                if (pixelType == kPixelBGRA8) p[3] = 255;
            }
        }
    }
    return kDecodeOK;
}

// --- Writer ---

namespace {
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
// Copies the bit pattern rather than converting the number, so Cursor::f32() gets back exactly the
// same float.
void putFloat(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    put32(out, bits);
}
// The length field has 16 bits, so longer text is cut to 65535 bytes. Cutting the data along with
// the length keeps the following fields where the parser expects them.
void putText(std::vector<std::uint8_t>& out, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 65535);
    put16(out, static_cast<std::uint16_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}
}  // namespace

// Writes the layout that parseSynthetic() reads, so the order is part of the format. The parser
// finds blocks by a fixed size, so every audio block must hold audioSamplesPerBlock samples for
// each channel in the "channel_mask" item: with mask 3 and 1000 samples, 2000 values.
std::vector<std::uint8_t> encodeSyntheticClip(const SyntheticClip& clip) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    put32(out, clip.width);
    put32(out, clip.height);
    put32(out, static_cast<std::uint32_t>(clip.frames.size()));
    putFloat(out, clip.videoFrameRate);
    putFloat(out, clip.timecodeFrameRate);
    put32(out, static_cast<std::uint32_t>(clip.audioBlocks.size()));
    put32(out, clip.audioSamplesPerBlock);
    putFloat(out, clip.recorded.kelvin);
    putFloat(out, clip.recorded.tint);
    put32(out, clip.recorded.iso);
    put32(out, static_cast<std::uint32_t>(clip.items.size()));
    for (const auto& [key, text] : clip.items) {
        putText(out, key);
        putText(out, text);
    }
    putText(out, clip.timecode);
    putText(out, clip.uuid);
    putText(out, clip.rmdPath);
    for (const auto& frame : clip.frames) {
        put16(out, frame.red);
        put16(out, frame.green);
        put16(out, frame.blue);
        put16(out, frame.step);
    }
    for (const auto& block : clip.audioBlocks) {
        for (std::int32_t sample : block) {
            const auto v = static_cast<std::uint32_t>(sample);
            // Samples are written highest byte first, unlike the header fields, to match the
            // big-endian sound of camera clips. decodeAudioBlock() can then return both kinds in
            // the same form.
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
        }
    }
    return out;
}

// Replaces an existing file. If opening fails, the stream is already in a failed state and the
// write does nothing, so the single test at the end covers both steps.
bool writeSyntheticClip(const std::filesystem::path& path, const SyntheticClip& clip) {
    const auto bytes = encodeSyntheticClip(clip);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace outside::Cinderclip
