#pragma once
// The ARRI raw decoder layer the ARRI readers are written against: the 4096-byte frame
// header (version 3) as a record, the camera metadata of a frame, the decoder settings
// taken from it, and an image decoder that turns an uncompressed ARRIRAW frame (12-bit
// packed Bayer, data format 1) into three 16-bit planes of red, green and blue.
//
// Decoding runs through LibRaw: it unpacks and demosaics the frame; a proxy of factor f
// is a decode at 1/2^f of each side (LibRaw's half size, then an area reduction through
// swscale for f above 1). HDE-coded frames are refused with an error that says so; the
// generic 12-bit packing is repacked first.
//
// The planes hold the scene as a display shows it: the sensor's colour is white
// balanced with the camera's gains, brought to Rec.709 primaries by the camera's colour
// matrix, scaled by the exposure index and encoded with the Rec.709 transfer curve
// (LibRaw's white balance, colour matrix and output curve do each step), then sharpened
// as the settings say. Looks are laid over the planes by the media layer.
//
// Every size and offset read from a frame is checked before it is used: a frame that is
// shorter than its header, whose image data lies inside the header or past the end of
// the data, or whose sizes overflow gives an ErrorValue, never a crash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace outside::ArriRaw {

inline constexpr std::size_t kArriFileHeaderSize = 4096;
// Data formats at offset 28 of the header.
inline constexpr std::uint32_t kArriDataFormatUncompressed = 1;
inline constexpr std::uint32_t kArriDataFormatHde = 6;
inline constexpr std::uint32_t kArriDataFormatGenericPacked = 66;
// The largest side a frame may have; real sensors stay far below it.
inline constexpr std::uint32_t kArriMaximumSide = 32768;
// LibRaw does not open frames smaller than this on either side.
inline constexpr std::uint32_t kArriMinimumDecodableSide = 22;
// Proxy factors the decoder knows (0 is the full size).
inline constexpr int kArriMaximumProxyFactor = 4;

// The camera's colour matrix: from CIE XYZ (D65 white) to the sensor's colour, in the
// form a DNG's ColorMatrix1 takes. The frame header records no matrix, so this, the
// matrix of the sensor these frames describe, serves every frame.
inline constexpr double kArriCameraFromXyz[3][3] = {
    {0.7050, -0.1330, -0.0640},
    {-0.4210, 1.2290, 0.2110},
    {-0.0580, 0.1720, 0.6190},
};
// The exposure index a frame was recorded at: the header records none, and the camera's
// base index is 800.
inline constexpr int kArriRecordedExposureIndex = 800;
// The camera's white-balance gains are accepted in this range; recorded gains outside it
// (or none) count as unit gains.
inline constexpr double kArriMinimumWhiteBalanceGain = 0.05;
inline constexpr double kArriMaximumWhiteBalanceGain = 20.0;

// The result of an operation: a failure flag and a text that describes the failure.
struct ErrorValue {
    bool failed = false;
    std::string text;

    bool isError() const { return failed; }
    static ErrorValue ok() { return {}; }
    static ErrorValue failure(std::string text) { return ErrorValue{true, std::move(text)}; }
};

// The start timecode word pair of the header.
struct MasterTimecode {
    std::uint32_t TimeCode = 0;       // BCD
    std::uint32_t TimeBase = 0;       // low 31 bits of the word at 432
    bool DropFrameFlag = false;       // bit 31 of the word at 432
};

// The fields of the version-3 frame header that the readers use, with their offsets.
// Text fields hold their bytes up to the first zero byte and at most their width.
struct ArriFileHeaderV3 {
    std::uint32_t Version = 0;             // 12
    std::uint32_t Width = 0;               // 20
    std::uint32_t Height = 0;              // 24
    std::uint32_t DataFormat = 0;          // 28
    std::uint32_t ImageDataOffset = 0;     // 68
    std::uint32_t ImageDataSize = 0;       // 72
    std::uint32_t WhiteBalance = 0;        // 92
    float GreenTintFactor = 0.0f;          // 96
    float WhiteBalanceFactorR = 0.0f;      // 100, the camera's red gain (0: none recorded)
    float WhiteBalanceFactorB = 0.0f;      // 104, the camera's blue gain
    std::uint32_t Sharpness = 0;           // 192
    float PixelAspectRatio = 0.0f;         // 196
    std::uint32_t Flip = 0;                // 200
    std::string LookFile;                  // 204, 32
    std::uint32_t FirmwareVersion = 0;     // 364
    std::uint32_t CameraSerialNumber = 0;  // 368
    std::uint32_t CameraID = 0;            // 372
    std::uint32_t SensorFps = 0;           // 416
    std::uint32_t ProjectFps = 0;          // 420, frames per second x 1000
    MasterTimecode Master_TC;              // 424 and 432
    std::string CameraType;                // 668, 8
    std::string RecorderType;              // 676, 32
    std::string ARRI_UUID;                 // 720, 16
    std::string CameraModel;               // 760, 20
    std::uint32_t LensSerialNumber = 0;    // 896
    std::string LensModel;                 // 920, 32
    std::string ReelName;                  // 1272, 8
    std::string SceneName;                 // 1280, 16
    std::string TakeName;                  // 1296, 8
    std::string Director;                  // 1304, 32
    std::string DoP;                       // 1336, 32
    std::string ProductionName;            // 1368, 32
    std::string Company;                   // 1400, 32
    std::string Notes;                     // 1432, 256
    std::string CameraClipName;            // 1688, 24

    // Reads the header at the start of `bytes` (a whole frame or just its header).
    // Fails for fewer than 4096 bytes, a magic other than "ARRI", a 0 or oversized side,
    // an image-data offset inside the header, or sizes whose product overflows.
    static ErrorValue parse(std::span<const std::uint8_t> bytes, ArriFileHeaderV3& header);
    // The 4096 bytes of a header holding these fields (magic, version 3, the rest zero).
    std::vector<std::uint8_t> serialized() const;
    // Bytes of 12-bit packed image data the size needs.
    std::uint64_t packedImageBytes() const;
};

// What the decoder knows of one frame: its header, and the look the frame carries.
class RawImageMetadata {
public:
    void setArriFileHeader(const ArriFileHeaderV3& header) { header_ = header; }
    const std::optional<ArriFileHeaderV3>& arriFileHeader() const { return header_; }
    bool hasHeader() const { return header_.has_value(); }
    // Look-LUT file bytes handed in by a caller; a frame file itself carries none here.
    void setLookLut(const std::uint8_t* bytes, std::size_t count);
    bool hasLook() const { return !lookLut_.empty(); }
    const std::vector<std::uint8_t>& lookLut() const { return lookLut_; }

private:
    std::optional<ArriFileHeaderV3> header_;
    std::vector<std::uint8_t> lookLut_;
};

// How frames are to be decoded: the recorded settings of the camera plus the caller's.
class ArriRawDecoderSettings {
public:
    ErrorValue setFromFileHeader(const RawImageMetadata& metadata);
    void setProxyMode(bool on) { proxyMode_ = on; }
    ErrorValue setProxyFactor(int factor);
    // The exposure index to render: the picture is brighter by iso / recorded index.
    ErrorValue setISO(int iso);
    // White balance as gains on the red and blue sensor colours, green's gain being 1.
    // After setFromFileHeader they are the camera's recorded gains. The gains are
    // relative, as LibRaw takes them: the smallest of the three becomes 1, so a gain
    // below 1 brightens the other channels rather than darkening its own.
    ErrorValue setWhiteBalanceFactors(double red, double blue);
    double whiteBalanceFactorRed() const { return whiteBalanceRed_; }
    double whiteBalanceFactorBlue() const { return whiteBalanceBlue_; }
    // The linear gain the exposure index gives (1 while the recorded index stands).
    double exposureGain() const { return iso_ > 0 ? static_cast<double>(iso_) / kArriRecordedExposureIndex : 1.0; }
    void setColorSpace(int colorSpace) { colorSpace_ = colorSpace; }
    void applyLook(bool on) { applyLook_ = on; }
    ErrorValue setLookLut(std::span<const std::uint8_t> samples, int depth, int channels);
    void applyLookLUT(bool on) { applyLookLut_ = on; }
    // Downscale filter and anamorphic squeeze are recorded for the caller; the decode
    // renders neither. Sharpness (0 to 300, the camera's recorded value after
    // setFromFileHeader) sharpens the rendered picture: 0 leaves it as LibRaw renders it,
    // 100 adds the picture's whole difference from its 3x3 blur once more.
    void setDownscaleMode(int mode) { downscaleMode_ = mode; }
    ErrorValue setAnamorphicFactor(double factor);
    ErrorValue setSharpness(int sharpness);
    int downscaleMode() const { return downscaleMode_; }
    double anamorphicFactor() const { return anamorphicFactor_; }
    int sharpness() const { return sharpness_; }

    bool proxyMode() const { return proxyMode_; }
    int proxyFactor() const { return proxyFactor_; }
    int iso() const { return iso_; }
    int colorSpace() const { return colorSpace_; }
    bool looksApplied() const { return applyLook_; }
    bool lookLutApplied() const { return applyLookLut_; }
    bool isSet() const { return width_ != 0; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The factor in effect: the proxy factor in proxy mode, else 0.
    int effectiveProxyFactor() const { return proxyMode_ ? proxyFactor_ : 0; }
    // The decoded size of a frame of the given size under these settings.
    std::uint32_t decodedSide(std::uint32_t side) const;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool proxyMode_ = false;
    int proxyFactor_ = 0;
    int iso_ = 0;
    double whiteBalanceRed_ = 1.0;
    double whiteBalanceBlue_ = 1.0;
    int colorSpace_ = 0;
    bool applyLook_ = false;
    bool applyLookLut_ = false;
    int downscaleMode_ = 0;
    double anamorphicFactor_ = 1.0;
    int sharpness_ = 0;
    std::vector<std::uint8_t> lookLutSamples_;
};

// Three planes of samples (channel 0 red, 1 green, 2 blue), rows of width samples.
template <class T>
class RgbImageDataTpl {
public:
    // Keeps the planes' memory when the size does not grow; the samples are left for
    // the decoder to overwrite.
    void resize(std::uint32_t width, std::uint32_t height) {
        width_ = width;
        height_ = height;
        for (auto& plane : planes_) plane.resize(static_cast<std::size_t>(width) * height);
    }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    T* channelData(int channel) { return channel >= 0 && channel < 3 ? planes_[channel].data() : nullptr; }
    const T* channelData(int channel) const {
        return channel >= 0 && channel < 3 ? planes_[channel].data() : nullptr;
    }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::array<std::vector<T>, 3> planes_;
};

// Reads the header of a frame file (only its first 4096 bytes are read).
class ArriRawImageReader {
public:
    ErrorValue read(RawImageMetadata& metadata, const char* path) const;
};

// Where a banded decode delivers its picture: told the decoded size first, then given
// the rendered rows from the top down, a band at a time, as three planes of 16-bit red,
// green and blue (rows of `width` samples). The planes are valid during the call only.
// A false answer stops the decode with an error.
//
// A sink whose picture has rows of at most 8 bytes a pixel may have it written over
// LibRaw's own picture instead of memory of its own: it answers the row length from
// inPlaceRowBytes, and is then told of the memory with beginInPlace (instead of begin),
// rows of that length from `base`; `keeper` holds the memory until the last copy of it
// goes.
class RgbBandSink {
public:
    virtual ~RgbBandSink() = default;
    virtual std::size_t inPlaceRowBytes(std::uint32_t /*width*/) const { return 0; }
    virtual void beginInPlace(std::uint32_t /*width*/, std::uint32_t /*height*/, std::uint8_t* /*base*/,
                              std::size_t /*rowBytes*/, std::shared_ptr<void> /*keeper*/) {}
    virtual bool begin(std::uint32_t width, std::uint32_t height) = 0;
    virtual bool band(std::uint32_t firstRow, std::uint32_t rows, const std::uint16_t* const (&planes)[3]) = 0;
};

// Decodes frames with the settings of its last setup. One decoder is used by one thread
// at a time; separate decoders run in parallel. LibRaw stays loaded between frames.
class ArriRawImageDecoder {
public:
    ArriRawImageDecoder();
    ~ArriRawImageDecoder();
    ArriRawImageDecoder(const ArriRawImageDecoder&) = delete;
    ArriRawImageDecoder& operator=(const ArriRawImageDecoder&) = delete;

    // The header of frame bytes.
    ErrorValue read(RawImageMetadata& metadata, const std::uint8_t* bytes, std::size_t count) const;
    ErrorValue setup(const ArriRawDecoderSettings& settings);
    bool isSetUp() const { return setUp_; }
    const ArriRawDecoderSettings& settings() const { return settings_; }
    // Decodes frame bytes into the image (resized to the decoded size).
    ErrorValue read(RgbImageDataTpl<std::uint16_t>& image, const std::uint8_t* bytes, std::size_t count);
    // Decodes frame bytes into the sink, `bandRows` rows at a time (the whole picture in
    // one band for a sharpened picture or a proxy smaller than half size). The sink's
    // picture is written over LibRaw's when the sink can take it (bands smaller than the
    // picture); otherwise LibRaw's picture gives back its memory as its rows are
    // delivered. Either way a frame never exists as two whole pictures at once. The bytes
    // are not read after `bytesDone` is called (once they are unpacked): a caller may
    // free them there.
    ErrorValue read(RgbBandSink& sink, std::uint32_t bandRows, const std::uint8_t* bytes, std::size_t count,
                    const std::function<void()>& bytesDone = {});
    // The Bayer samples of a frame as LibRaw unpacks them (row by row, Width x Height),
    // the ground truth a demosaic starts from.
    static ErrorValue readMosaic(std::vector<std::uint16_t>& samples, const std::uint8_t* bytes,
                                 std::size_t count);

    // Processor count the decoder may use.
    int mNumCpus = 1;

private:
    // Opens, unpacks and processes a frame in LibRaw, leaving LibRaw's picture.
    ErrorValue process(const std::uint8_t* bytes, std::size_t count, const std::function<void()>& bytesDone);
    // LibRaw's processed picture into whole planes: rendered straight into them when
    // `direct` (the rendering is prepared), else through LibRaw's interleaved copy.
    ErrorValue renderWhole(RgbImageDataTpl<std::uint16_t>& image, bool direct);
    ErrorValue renderThroughCopy(RgbImageDataTpl<std::uint16_t>& image);
    // A smaller proxy from the half-size planes `planeOf` gives, channel by channel.
    ErrorValue reduce(RgbImageDataTpl<std::uint16_t>& image, std::uint32_t stepWidth, std::uint32_t stepHeight,
                      const std::function<const std::uint16_t*(int channel)>& planeOf);
    void sharpen(RgbImageDataTpl<std::uint16_t>& image);

    struct Engine;
    struct EnginePool;
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<EnginePool> pool_;
    ArriRawDecoderSettings settings_;
    bool setUp_ = false;
};

// Checks that frame bytes hold a whole uncompressed frame: the header, a supported
// data format and image data inside the bytes. On success `header` holds the header.
ErrorValue validateDecodableFrame(std::span<const std::uint8_t> bytes, ArriFileHeaderV3& header);

}  // namespace outside::ArriRaw
