/*
 * Translates colour names from video settings or picture attachments into FFmpeg's numbers, and
 * writes those onto encoders and frames. Both sources go through one name table, and a name it
 * lacks leaves its field unspecified. An encoder's colour fields are overwritten by whatever is
 * specified, while a frame keeps what it already has. Either may also be marked as video range,
 * but only when some colour is known.
 */
#include "ColourDescription.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "outside/AVFoundation/CVBufferAttachments.hpp"

namespace outside::AVFoundation::detail {

namespace {
enum class Field { Primaries, Transfer, Matrix };

// The number is a plain int because one table serves three FFmpeg enums; the field tells assign
// which one to cast it to.
struct Named {
    Field field;
    const char* value;
    int number;
};

// The names both the settings and the attachments use.
constexpr Named kNames[] = {
    {Field::Primaries, "ITU_R_709_2", AVCOL_PRI_BT709},        {Field::Primaries, "ITU_R_2020", AVCOL_PRI_BT2020},
    {Field::Primaries, "SMPTE_C", AVCOL_PRI_SMPTE170M},        {Field::Primaries, "P3_D65", AVCOL_PRI_SMPTE432},
    {Field::Primaries, "EBU_3213", AVCOL_PRI_BT470BG},         {Field::Transfer, "IEC_sRGB", AVCOL_TRC_IEC61966_2_1},
    {Field::Transfer, "ITU_R_709_2", AVCOL_TRC_BT709},         {Field::Transfer, "ITU_R_2100_HLG", AVCOL_TRC_ARIB_STD_B67},
    {Field::Transfer, "SMPTE_ST_2084_PQ", AVCOL_TRC_SMPTE2084}, {Field::Matrix, "ITU_R_709_2", AVCOL_SPC_BT709},
    {Field::Matrix, "ITU_R_601_4", AVCOL_SPC_SMPTE170M},       {Field::Matrix, "ITU_R_2020", AVCOL_SPC_BT2020_NCL},
};

void assign(ColourDescription& colour, Field field, const std::string& value) {
    for (const Named& name : kNames) {
        // The field has to match as well as the name, since ITU_R_709_2 appears under all three.
        // ITU_R_2020 given as a transfer function matches no row and changes nothing.
        if (name.field != field || value != name.value) continue;
        if (field == Field::Primaries) colour.primaries = static_cast<AVColorPrimaries>(name.number);
        else if (field == Field::Transfer) colour.transfer = static_cast<AVColorTransferCharacteristic>(name.number);
        else colour.matrix = static_cast<AVColorSpace>(name.number);
    }
}

bool isYCbCr(int format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // An unknown format has no descriptor and counts as not YCbCr. Requiring three components
    // keeps out grey formats, which lack the RGB flag too.
    return descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) && descriptor->nb_components >= 3;
}
}  // namespace

ColourDescription ColourDescription::orElse(const ColourDescription& other) const {
    // Merged field by field, with this description winning: if it has only primaries and the other
    // has primaries and a matrix, the result has these primaries and the other's matrix.
    ColourDescription result = *this;
    if (result.primaries == AVCOL_PRI_UNSPECIFIED) result.primaries = other.primaries;
    if (result.transfer == AVCOL_TRC_UNSPECIFIED) result.transfer = other.transfer;
    if (result.matrix == AVCOL_SPC_UNSPECIFIED) result.matrix = other.matrix;
    return result;
}

ColourDescription colourOfProperties(const QuillonAVMediaFoundation::AVMOptions& colourProperties) {
    ColourDescription colour;
    // An absent property leaves its field unspecified, so a partial set of properties gives a
    // partial description.
    if (const auto value = colourProperties.stringValue(AVVideoColorPrimariesKey)) assign(colour, Field::Primaries, *value);
    if (const auto value = colourProperties.stringValue(AVVideoTransferFunctionKey)) assign(colour, Field::Transfer, *value);
    if (const auto value = colourProperties.stringValue(AVVideoYCbCrMatrixKey)) assign(colour, Field::Matrix, *value);
    return colour;
}

ColourDescription colourOfAttachments(const CVPixelBufferRef& buffer) {
    ColourDescription colour;
    // A null buffer needs no check here, because the lookup answers nullopt for it.
    if (const auto value = CVBufferCopyAttachment(buffer, kCVImageBufferColorPrimariesKey)) assign(colour, Field::Primaries, *value);
    if (const auto value = CVBufferCopyAttachment(buffer, kCVImageBufferTransferFunctionKey)) assign(colour, Field::Transfer, *value);
    if (const auto value = CVBufferCopyAttachment(buffer, kCVImageBufferYCbCrMatrixKey)) assign(colour, Field::Matrix, *value);
    return colour;
}

void describeEncoder(const ColourDescription& colour, AVCodecContext& encoder) {
    // An unspecified field is skipped so that it does not erase a value already on the encoder.
    if (colour.primaries != AVCOL_PRI_UNSPECIFIED) encoder.color_primaries = colour.primaries;
    if (colour.transfer != AVCOL_TRC_UNSPECIFIED) encoder.color_trc = colour.transfer;
    if (colour.matrix != AVCOL_SPC_UNSPECIFIED) encoder.colorspace = colour.matrix;
    // A range set earlier is kept. The YUVJ formats imply full range by themselves, so marking
    // them as MPEG range would contradict the pixel format.
    if (colour.any() && isYCbCr(encoder.pix_fmt) && encoder.color_range == AVCOL_RANGE_UNSPECIFIED &&
        encoder.pix_fmt != AV_PIX_FMT_YUVJ422P && encoder.pix_fmt != AV_PIX_FMT_YUVJ420P)
        encoder.color_range = AVCOL_RANGE_MPEG;
}

void describeFrame(const ColourDescription& colour, AVFrame& frame) {
    // The test is on the frame, not on the colour: copying an unspecified value over an
    // unspecified one does no harm.
    if (frame.color_primaries == AVCOL_PRI_UNSPECIFIED) frame.color_primaries = colour.primaries;
    if (frame.color_trc == AVCOL_TRC_UNSPECIFIED) frame.color_trc = colour.transfer;
    if (frame.colorspace == AVCOL_SPC_UNSPECIFIED) frame.colorspace = colour.matrix;
    // Same range rule as for the encoder, judged by the frame's own pixel format.
    if (colour.any() && frame.color_range == AVCOL_RANGE_UNSPECIFIED && isYCbCr(frame.format) &&
        frame.format != AV_PIX_FMT_YUVJ422P && frame.format != AV_PIX_FMT_YUVJ420P)
        frame.color_range = AVCOL_RANGE_MPEG;
}

}  // namespace outside::AVFoundation::detail

namespace outside::AVFoundation {

AVVideoColourNumbers AVVideoColourNumbersOfProperties(const QuillonAVMediaFoundation::AVMOptions& colourProperties) {
    const detail::ColourDescription colour = detail::colourOfProperties(colourProperties);
    return {colour.primaries, colour.transfer, colour.matrix};
}

}  // namespace outside::AVFoundation
