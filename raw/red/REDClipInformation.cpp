// The class operations of REDDecodeQueue that read clip facts, build the metadata
// dictionary, extract audio and list RED Rocket cards. Each opens its own clip and
// keeps nothing between calls.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "red/REDDecodeQueue.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;

namespace {

// Four characters include the dot, and the comparison ignores case, so "a.r3d" passes. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
bool hasR3DExtension(const fs::path& url) {
    std::string ext = url.extension().string();
    if (ext.size() != 4) return false;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext == ".R3D";
}

// An open clip of a file with the R3D extension, or nullptr.
std::unique_ptr<r3d::Clip> openClip(const fs::path& url) {
    if (url.empty() || !hasR3DExtension(url)) return nullptr;
    auto clip = std::make_unique<r3d::Clip>(url.string());
    // A clip that opened with a non-zero status is destroyed here, so callers need to test only
    // for nullptr.
    return clip->status() == 0 ? std::move(clip) : nullptr;
}

// Most significant byte first: 28 is appended as 00 00 00 1C.
void putBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
// Least significant byte first: 16 is appended as 10 00 00 00.
void putLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
void putLE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A new file with the bytes; an existing file is never replaced, and a failed write
// leaves no file behind.
bool writeNewFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    auto fd = outside::foundation::createFileExclusively(path);
    if (!fd.ok()) {
        log::error("Cannot create {}: {}", path.string(), fd.error().message());
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop continues from done. An interrupted
        // call is retried, while a result of 0 counts as failure, because repeating it could loop
        // for ever.
        const ssize_t n = ::write(fd.value(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The system call stands to the left of && so that it runs even after a failed write; the
    // other order would skip the close and leak the descriptor. Both results count, since a write
    // error may show up only at this point.
    ok = ::fsync(fd.value()) == 0 && ok;
    ok = ::close(fd.value()) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        // Removing by path cannot delete someone's earlier file, because the exclusive creation
        // above proves that this call made it.
        fs::remove(path, ec);
    }
    return ok;
}

// The reused audio block buffer, its start on a 512-byte boundary.
class AlignedAudio {
public:
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 1000 bytes become 1024. Zero bytes, like a failed allocation, leave a null pointer, which
    // callers detect through operator bool.
    explicit AlignedAudio(std::size_t bytes)
        : memory_(bytes == 0 ? nullptr : std::aligned_alloc(512, (bytes + 511) / 512 * 512)) {}
    ~AlignedAudio() { std::free(memory_); }
    // The destructor frees the memory, so a copy would free it twice.
    AlignedAudio(const AlignedAudio&) = delete;
    AlignedAudio& operator=(const AlignedAudio&) = delete;
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(memory_); }
    explicit operator bool() const { return memory_ != nullptr; }

private:
    void* memory_;
};

// Every audio block of the clip, in order, as the SDK writes them (32-bit big-endian
// samples). Blocks that fail are skipped (with a log line when `logFailures`).
std::optional<std::vector<std::uint8_t>> audioBlocks(const r3d::Clip& clip, bool logFailures,
                                                     std::size_t reserveBlocks) {
    std::size_t largest = 0;
    // Fills in the largest block size as well as returning the count; that size fits the one
    // buffer to the whole loop.
    const std::uint64_t count = clip.audioBlockCountAndSize(largest);
    if (count == 0 || largest == 0) return std::nullopt;
    AlignedAudio buffer(largest);
    if (!buffer) return std::nullopt;
    std::vector<std::uint8_t> data;
    // reserveBlocks limits only the memory set aside up front, not the blocks read: with 1 the
    // vector starts at one block and grows as needed.
    data.reserve(std::min<std::uint64_t>(count, reserveBlocks) * largest);
    for (std::uint64_t block = 0; block < count; ++block) {
        // The size is passed by reference and may come back changed, so it is reset for each
        // block; otherwise a short block would shrink the room offered to the next one.
        std::size_t size = largest;
        if (clip.decodeAudioBlock(block, buffer.data(), size) != 0) {
            if (logFailures) log::error("problem");
            // Nothing takes the place of a skipped block, so later samples move up. If no block
            // decodes, the result is an empty vector rather than nullopt, and the callers still
            // write a file with just its header.
            continue;
        }
        // The reported size is held to the buffer's capacity, so the copy cannot read past its
        // end.
        data.insert(data.end(), buffer.data(), buffer.data() + std::min(size, largest));
    }
    return data;
}

}  // namespace

bool REDDecodeQueue::canLoadClipFileAtURL(const fs::path& url) { return openClip(url) != nullptr; }

bool REDDecodeQueue::clipFileAtURLHasAudio(const fs::path& url) {
    auto clip = openClip(url);
    std::size_t largest = 0;
    return clip && clip->audioBlockCountAndSize(largest) != 0;
}

// Goes by the clip's status alone, with no check of the extension. Failure is kREDUnset rather
// than 0, which keeps an unreadable file apart from a clip without frames.
std::uint64_t REDDecodeQueue::videoFramesInR3DFileAtURL(const fs::path& url) {
    if (url.empty()) return kREDUnset;
    r3d::Clip clip(url.string());
    return clip.status() == 0 ? clip.videoFrameCount() : kREDUnset;
}

avm::AVMSize REDDecodeQueue::nativeDimensionsForR3DFile(const fs::path& url) {
    auto clip = openClip(url);
    return clip ? avm::AVMSize{static_cast<double>(clip->width()), static_cast<double>(clip->height())} : avm::AVMSize{0, 0};
}

// Answers 0.0 for a file that does not open; REDAssetIOPipeline relies on this to refuse such a
// file.
double REDDecodeQueue::videoFrameRateForR3DFile(const fs::path& url) {
    auto clip = openClip(url);
    return clip ? static_cast<double>(clip->videoFrameRate()) : 0.0;
}

double REDDecodeQueue::timecodeFrameRateForR3DFile(const fs::path& url) {
    auto clip = openClip(url);
    return clip ? static_cast<double>(clip->timecodeFrameRate()) : 0.0;
}

std::optional<std::string> REDDecodeQueue::textualTimecodeForR3DFileAtURL(const fs::path& url) {
    if (url.empty()) return std::nullopt;
    r3d::Clip clip(url.string());
    // The text is copied into a string while the local clip still exists, so the caller holds
    // nothing that belongs to the clip.
    const char* text = clip.status() == 0 ? clip.timecode(0) : nullptr;
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> REDDecodeQueue::uuidForR3DFileAtURL(const fs::path& url) {
    auto clip = openClip(url);
    char buffer[128] = {};
    if (!clip || !clip->uuid(buffer, sizeof buffer)) return std::nullopt;
    // Ends the text inside the buffer even if all 128 bytes were filled, so the string constructor
    // cannot run past it; at most 127 characters are returned.
    buffer[sizeof buffer - 1] = '\0';
    return std::string(buffer);
}

// The block runs at most once, before the method returns. It is not called when the clip does not
// open or has no such entry, so a reported 0 differs from no report; an entry without an integer
// value is reported as 0.
void REDDecodeQueue::droppedFrameCountInR3dFileAtURL(const fs::path& url, const std::function<void(std::uint32_t)>& block) {
    if (url.empty() || !block) return;
    r3d::Clip clip(url.string());
    if (clip.status() != 0 || !clip.metadataExists("dropped_frame_count")) return;
    block(static_cast<std::uint32_t>(clip.metadataInteger("dropped_frame_count").value_or(0)));
}

// The path is passed on as the clip gives it, without a check that the file exists.
std::optional<fs::path> REDDecodeQueue::sidecarURLForR3DFileAtURL(const fs::path& url) {
    if (url.empty()) return std::nullopt;
    r3d::Clip clip(url.string());
    const char* rmd = clip.status() == 0 ? clip.rmdPath() : nullptr;
    return rmd ? std::optional<fs::path>(fs::path(rmd)) : std::nullopt;
}

std::optional<std::string> REDDecodeQueue::cameraModelForId(std::int64_t id) {
    static const char* const names[] = {"RED ONE",           "SCARLET",   "SCARLET-X",     "EPIC-M",
                                        "EPIC-X",            "EPIC-X MONOCHROME", "EPIC-M MONOCHROME", "WEAPON CF",
                                        "WEAPON MG",         "WEAPON FORGED",     "RAVEN",            "SCARLET-W"};
    // Camera ids count from 1, so id 1 is names[0], "RED ONE", and id 12 is the last entry. A new
    // name needs this bound raised with it.
    if (id < 1 || id > 12) return std::nullopt;
    return std::string(names[id - 1]);
}

std::optional<std::string> REDDecodeQueue::sensorNameForId(std::int64_t id) {
    static const char* const names[] = {"MYSTERIUM 4.5K S35",
                                        "MYSTERIUM-X 4.5K/5K S35",
                                        "MYSTERIUM-X 3K 2/3",
                                        "MYSTERIUM-X 5K S35 MONOCHROME",
                                        "DRAGON 6K S35",
                                        "DRAGON 6K S35 MONOCHROME",
                                        "HELIUM 8K S35",
                                        "DRAGON 8K VV",
                                        "DRAGON 4.5K S35",
                                        "DRAGON 5K S35",
                                        "HELIUM 8K S35 MONOCHROME"};
    // Sensor ids count from 0, unlike the camera ids, and index the table directly: id 6 is
    // "HELIUM 8K S35". The upper bound must follow the table's length.
    if (id < 0 || id > 10) return std::nullopt;
    return std::string(names[id]);
}

// Builds one dictionary from a single open clip. Most entries are set only when the clip has a
// usable value, so callers must treat a missing key as unknown rather than as zero. nullopt means
// that the clip did not open.
std::optional<avm::AVMOptions> REDDecodeQueue::clipMetadataForR3DFileAtURL(const fs::path& url) {
    if (url.empty()) return std::nullopt;
    r3d::Clip clip(url.string());
    if (clip.status() != 0) return std::nullopt;
    avm::AVMOptions metadata;
    metadata.set(cc::kHDFMediaMetadataManufacturer, "RED");
    metadata.set(cc::kHDFMediaMetadataMediaFormat, "RED");
    const std::uint64_t frames = clip.videoFrameCount();
    const float rate = clip.videoFrameRate();
    if (frames != 0) metadata.set(cc::kHDFMediaMetadataTotalFrames, frames);
    if (rate != 0.0f) {
        metadata.set(cc::kHDFMediaMetadataFrameRate,
                     static_cast<std::uint64_t>(avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(rate)));
        metadata.set(cc::kHDFMediaMetadataFloatingPointFrameRate, rate);
    }
    // Stays 0 unless both frame count and rate are known: 240 frames at 24 give 10 seconds. The
    // audio section tests it again, because it divides by it.
    double duration = 0;
    if (frames != 0 && rate > 0.0f) {
        duration = static_cast<double>(static_cast<float>(frames) / rate);
        metadata.set(cc::kHDFMediaMetadataDuration, duration);
    }
    if (clip.width() != 0 && clip.height() != 0)
        metadata.set(cc::kHDFMediaMetadataDimensions,
                     avm::AVMSize{static_cast<double>(clip.width()), static_cast<double>(clip.height())});
    if (const char* tc = clip.timecode(0)) {
        metadata.set(cc::kHDFMediaMetadataTextualStartTimecode, std::string(tc));
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(tc);
        metadata.set(cc::kHDFMediaMetadataEncodedStartTimecode, static_cast<std::uint64_t>(bcd));
        // Turning a timecode into a frame number needs the frame rate, so without one just the
        // textual and encoded forms are stored.
        if (rate != 0.0f) {
            if (auto number = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(
                    bcd, avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(rate)))
                metadata.set(cc::kHDFMediaMetadataStartTCFrameNumber, *number);
        }
    }
    char uuid[128] = {};
    if (clip.uuid(uuid, sizeof uuid)) {
        uuid[sizeof uuid - 1] = '\0';
        metadata.set(cc::kHDFMediaUUID, std::string(uuid));
    }
    // Narrowed to 32 bits before widening, so the value equals the one
    // droppedFrameCountInR3dFileAtURL reports.
    if (clip.metadataExists("dropped_frame_count"))
        metadata.set(cc::kHDFMediaMetadataNumberOfLostFrames,
                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(clip.metadataInteger("dropped_frame_count").value_or(0))));
    if (const char* rmd = clip.rmdPath()) metadata.set(cc::kHDFMediaSidecarFiles, avm::AVMOptionList{std::string(rmd)});

    // Recorded text wins over the id, and empty text counts as missing. With no text and a
    // camera_model_id of 8 the table gives "WEAPON CF"; an id outside the table gives nullopt, and
    // the key is then left out.
    const auto textOr = [&clip](const char* textKey, const char* idKey,
                                std::optional<std::string> (*table)(std::int64_t)) -> std::optional<std::string> {
        if (const char* text = clip.metadataText(textKey); text && *text) return std::string(text);
        if (auto id = clip.metadataInteger(idKey)) return table(*id);
        return std::nullopt;
    };
    if (auto model = textOr("camera_model", "camera_model_id", &cameraModelForId))
        metadata.set(cc::kHDFMediaMetadataCameraModel, *model);
    if (auto sensor = textOr("sensor_name", "sensor_id", &sensorNameForId))
        metadata.set(cc::kHDFMediaMetadataCameraSensor, *sensor);

    const r3d::ImageProcessingSettings recorded = clip.recordedImageProcessingSettings();
    if (recorded.kelvin > 0) metadata.set(cc::kHDFMediaMetadataKelvinTempValue, recorded.kelvin);
    if (recorded.tint > 0) metadata.set(cc::kHDFMediaMetadataTintValue, recorded.tint);
    if (recorded.iso != 0) metadata.set(cc::kHDFMediaMetadataISOValue, static_cast<float>(recorded.iso));

    std::size_t largest = 0;
    // Needs a known duration as well as audio blocks, since the bit rate is samples × bits /
    // duration: 480000 samples of 24 bits over 10 seconds give 1152000. A clip without a
    // sample_size entry counts as 24 bits.
    if (duration > 0 && clip.audioBlockCountAndSize(largest) != 0) {
        const std::int64_t sampleSize = clip.metadataInteger("sample_size").value_or(24);
        avm::AVMOptions audio;
        audio.set(cc::kHDFMediaMetadataAudioBitRate,
                  static_cast<float>(static_cast<double>(clip.audioSampleCount()) * static_cast<double>(sampleSize) / duration));
        audio.set(cc::kHDFMediaMetadataAudioBitDepth, static_cast<std::uint64_t>(clip.metadataExists("sample_size") ? sampleSize : 24));
        audio.set(cc::kHDFMediaMetadataAudioDuration, duration);
        audio.set(cc::kHDFMediaMetadataAudioSampleRate, static_cast<std::uint64_t>(clip.metadataInteger("samplerate").value_or(0)));
        audio.set(cc::kHDFMediaMetadataNumberOfAudioChannels, static_cast<std::uint64_t>(clip.audioChannelCount()));
        audio.set(cc::kHDFMediaMetadataAudioFormatName, "LPCM");
        avm::AVMOptions info;
        // The audio facts sit one level down, under the key "0" of the info dictionary, and
        // readers must look them up there.
        info.set("0", audio);
        metadata.set(cc::kHDFMediaMetadataAudioInfoDictionary, info);
    }
    avm::AVMOptions additional;
    // The clip's own entries go into a nested dictionary under their original names, so they
    // cannot overwrite the keys set above.
    for (std::size_t i = 0; i < clip.metadataCount(); ++i) {
        const char* key = clip.metadataKey(i);
        const char* text = clip.metadataTextAt(i);
        if (key && text) additional.set(key, std::string(text));
    }
    if (!additional.empty()) metadata.set(cc::kHDFMediaMetadataAdditionalMetadata, additional);
    return metadata;
}

// Writes a 28-byte big-endian header followed by the blocks just as audioBlocks returns them; the
// samples are big-endian already, so none are swapped. Fails if the output exists, because
// writeNewFile does not replace files.
bool REDDecodeQueue::extractAudioFromR3DFileAtURL(const fs::path& url, const fs::path& output) {
    auto clip = openClip(url);
    if (!clip || output.empty()) return false;
    std::size_t largest = 0;
    const std::uint64_t count = clip->audioBlockCountAndSize(largest);
    if (count == 0) return false;
    const auto rate = static_cast<std::uint32_t>(clip->metadataInteger("samplerate").value_or(0));
    const auto mask = static_cast<std::uint64_t>(clip->metadataInteger("channel_mask").value_or(0));
    // Counts the set bits among the lowest four of the mask: 0x5 gives 2 channels, and higher bits
    // are ignored.
    const auto channels = static_cast<std::uint32_t>(__builtin_popcountll(mask & 0xF));
    // The header goes into the output on its own, never into the (possibly smaller) block buffer.
    std::vector<std::uint8_t> header;
    header.insert(header.end(), {0x2E, 0x73, 0x6E, 0x64});
    // The header's own length: four leading bytes and six 32-bit fields make 4 + 6 × 4 = 28.
    // Adding a field means changing this number too.
    putBE32(header, 28);
    putBE32(header, 0xFFFFFFFFu);
    putBE32(header, 5);
    putBE32(header, rate);
    putBE32(header, channels);
    putBE32(header, 0);
    auto data = audioBlocks(*clip, true, count);
    if (!data) return false;
    data->insert(data->begin(), header.begin(), header.end());
    return writeNewFile(output, *data);
}

// Writes the audio as a WAV file with 32-bit samples, reversing their bytes on the way. Blocks
// that fail to decode are left out without a log line.
bool REDDecodeQueue::new_extractAudioFromR3DFileAtURL(const fs::path& url, const fs::path& output) {
    auto clip = openClip(url);
    if (!clip || output.empty()) return false;
    auto data = audioBlocks(*clip, false, SIZE_MAX);
    if (!data) return false;
    // WAV samples are little-endian; the SDK's are big-endian.
    for (std::size_t i = 0; i + 4 <= data->size(); i += 4) {
        // Swapping the outer and inner pairs turns bytes 1 2 3 4 into 4 3 2 1. The loop condition
        // stops before an incomplete sample at the end, which keeps its order.
        std::swap((*data)[i], (*data)[i + 3]);
        std::swap((*data)[i + 1], (*data)[i + 2]);
    }
    const std::uint32_t channels = clip->audioChannelCount();
    const auto rate = static_cast<std::uint32_t>(clip->metadataInteger("samplerate").value_or(0));
    // WAV sizes are 32-bit fields, and the RIFF size is the data size plus 36, the header bytes
    // that follow that field. Capping the data at 0xFFFFFFFF - 36 keeps the sum from wrapping;
    // audio beyond the cap is cut off, and the copy below uses the same count so that header and
    // content agree.
    const auto bytes = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), 0xFFFFFFFFu - 36));
    std::vector<std::uint8_t> wav;
    wav.reserve(44 + data->size());
    for (char c : std::string("RIFF")) wav.push_back(static_cast<std::uint8_t>(c));
    putLE32(wav, bytes + 36);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
    putLE32(wav, 16);
    putLE16(wav, 1);
    putLE16(wav, static_cast<std::uint16_t>(channels));
    putLE32(wav, rate);
    // Bytes per second, then bytes per sample frame: 48000 Hz with 2 channels gives 48000 × 2 × 4
    // = 384000 and 2 × 4 = 8. The 4 belongs to the 32 bits per sample written below, so they must
    // change together.
    putLE32(wav, rate * channels * 4);
    putLE16(wav, static_cast<std::uint16_t>(channels * 4));
    putLE16(wav, 32);
    for (char c : std::string("data")) wav.push_back(static_cast<std::uint8_t>(c));
    putLE32(wav, bytes);
    wav.insert(wav.end(), data->begin(), data->begin() + bytes);
    fs::path target = output;
    // The extension is replaced, so an output of "take.aiff" creates "take.wav"; callers must look
    // for the file under that name.
    target.replace_extension(".wav");
    return writeNewFile(target, wav);
}

// Compares the extension exactly, so "a.r3d" is refused here although canLoadClipFileAtURL accepts
// that spelling.
bool REDDecodeQueue::clipFileCanBeLoadedFromFilePath(const std::string& path) const {
    if (fs::path(path).extension() != ".R3D") return false;
    return r3d::Clip(path).status() == 0;
}

// Opens the file twice, once for the check and once for the rate, and leaves the queue's own clip_
// alone.
double REDDecodeQueue::numericVideoFrameRateForR3DFile(const std::string& path) const {
    if (!clipFileCanBeLoadedFromFilePath(path)) return 0.0;
    return static_cast<double>(r3d::Clip(path).videoFrameRate());
}

std::optional<std::string> REDDecodeQueue::extractStartTimecodeFromR3DFile(const std::string& path) const {
    if (!clipFileCanBeLoadedFromFilePath(path)) return std::nullopt;
    r3d::Clip clip(path);
    const char* text = clip.timecode(0);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// Loads the path into clip_, the queue's own clip, instead of a local one, so clip_ still holds
// this file after the call. The extension is not checked, and the channel count comes from the
// clip rather than from the channel mask.
bool REDDecodeQueue::extractAudioFromR3DFileAtPath(const std::string& path, const std::string& output) {
    if (clip_.load(path) != 0) return false;
    clipLoadStatus_ = 0;
    std::size_t largest = 0;
    if (clip_.audioBlockCountAndSize(largest) == 0) return false;
    const auto rate = static_cast<std::uint32_t>(clip_.metadataInteger("samplerate").value_or(0));
    std::vector<std::uint8_t> header{0x2E, 0x73, 0x6E, 0x64};
    putBE32(header, 28);
    putBE32(header, 0xFFFFFFFFu);
    putBE32(header, 5);
    putBE32(header, rate);
    putBE32(header, clip_.audioChannelCount());
    putBE32(header, 0);
    // Failed blocks are skipped here as well: appending a block that did not decode would
    // put stale bytes into the file.
    auto data = audioBlocks(clip_, false, 1);
    if (!data) return false;
    data->insert(data->begin(), header.begin(), header.end());
    return writeNewFile(output, *data);
}

// --- RED Rocket cards ---

std::int64_t REDDecodeQueue::totalAvailableRedRocketCards() { return r3d::RedRocket::availableCards(); }

// An unknown model gives nullopt, which the enumeration below passes on, so a block must cope with
// a card that has no name.
std::optional<std::string> REDDecodeQueue::descriptionForBoardModel(std::int32_t model) {
    if (model == 1) return std::string("RED Rocket");
    if (model == 2) return std::string("RED Rocket X");
    return std::nullopt;
}

void REDDecodeQueue::enumerteRedRocketDeviceInformation(const RocketDeviceBlock& block) {
    if (!block) return;
    const std::int64_t count = totalAvailableRedRocketCards();
    for (std::int64_t device = 0; device < count; ++device) {
        // A fresh object for each card, destroyed at the end of the turn, so one card's state does
        // not carry over to the next.
        r3d::RedRocket rocket;
        r3d::RocketInfo info;
        const std::int32_t answer = rocket.open(device, info);
        // An outdated card is still reported, with false as the block's usable argument; one that
        // fails in another way is left out, so the device numbers a block sees can have gaps.
        if (answer != r3d::kRocketOK && answer != r3d::kRocketOutdated) continue;
        bool stop = false;
        block(device, descriptionForBoardModel(info.BoardModel), info.DriverVersion, info.FirmwareVersion,
              answer == r3d::kRocketOK, stop);
        // The block asks for an end by setting stop, which is looked at after it returns.
        if (stop) return;
    }
}

void REDDecodeQueue::enumerateFirmwareAndDriverProblemsForRedRocketDeviceNumber(std::uint64_t device,
                                                                                const RocketProblemBlock& block) {
    // The card is opened with a signed number; a larger value would turn negative in the cast.
    if (!block || device > static_cast<std::uint64_t>(INT64_MAX)) return;
    r3d::RedRocket rocket;
    r3d::RocketInfo info;
    // The block is called just for a card that opens as outdated. A card in order and one that
    // does not open both end here, so silence does not prove that the card works.
    if (rocket.open(static_cast<std::int64_t>(device), info) != r3d::kRocketOutdated) return;
    block(info.DriverVersion, info.MinimumDriverVersion, info.FirmwareVersion, info.MinimumFirmwareVersion);
}

}  // namespace rawbench
