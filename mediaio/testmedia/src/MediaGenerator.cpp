/*
 * Translates the options of each file kind into a MuxPlan that names the muxer, the encoders to
 * try, the pixel format, the tracks and the tags, and hands it to detail::writeMedia, which does
 * the work. Each public function runs inside guarded, so exceptions turn into error results. Kinds
 * with PCM sound go through writeWithPcm, which picks an encoder per track from its bit depth; MP4
 * and program streams name one coded format for all tracks. Nothing is written until the plan is
 * complete.
 */
#include "mediorb/testmedia/MediaGenerator.hpp"

#include <exception>

#include "Muxer.hpp"

namespace mediorb::testmedia {
namespace {

using detail::AudioPlan;
using detail::makeError;
using detail::MuxPlan;
using detail::VideoPlan;

// Nothing thrown inside (allocation failures of the standard library) leaves the library.
template <class Fn>
Result<WrittenMedia> guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        // The exception's text is kept as the reason; anything not derived from std::exception has
        // none to offer.
        return makeError(ErrorCode::Unexpected, "Unexpected failure while writing media", e.what());
    } catch (...) {
        return makeError(ErrorCode::Unexpected, "Unexpected failure while writing media");
    }
}

// Adds PCM tracks of the options' depths to the plan and writes it.
Result<WrittenMedia> writeWithPcm(const std::filesystem::path& path, MuxPlan plan,
                                  const std::vector<AudioOptions>& audio) {
    // Tracks keep the order of the options. The first depth without a PCM encoder ends the call
    // before writeMedia has touched the path.
    for (const AudioOptions& a : audio) {
        auto encoder = detail::pcmEncoderForDepth(a.bitDepth);
        if (!encoder) return encoder.error();
        plan.audio.push_back(AudioPlan{*encoder, a});
    }
    return detail::writeMedia(path, plan);
}

// Gives every track the same encoder. Bit depth plays no part here, since the encoder sets its own
// sample format.
std::vector<AudioPlan> codedTracks(const std::string& encoder, const std::vector<AudioOptions>& audio) {
    std::vector<AudioPlan> plans;
    for (const AudioOptions& a : audio) plans.push_back(AudioPlan{encoder, a});
    return plans;
}

// The start timecode and container tags the movie kinds share.
template <class KindOptions>
MuxPlan moviePlan(const char* formatName, VideoPlan video, const KindOptions& options, bool withVideo = true) {
    MuxPlan plan;
    plan.formatName = formatName;
    // Without video the plan's video stays empty. A start timecode is then refused later, in
    // checkedTimecode, because it has no frame rate to count in.
    if (withVideo) plan.video = std::move(video);
    plan.startTimecode = options.startTimecode;
    plan.dropFrame = options.dropFrame;
    plan.containerTags = options.containerTags;
    return plan;
}

// Shared by QuickTime and CineForm files, so both ask for the same 10-bit 4:2:2 input.
VideoPlan cineFormVideo(const VideoOptions& video) {
    return VideoPlan{{"cfhd"}, AV_PIX_FMT_YUV422P10LE, {}, video};
}

}  // namespace

Result<WrittenMedia> writeQuickTimeMovie(const std::filesystem::path& path, const QuickTimeOptions& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        // CineForm is the starting value; ProRes and MJPEG replace it, and any other codec value
        // keeps it.
        VideoPlan video = cineFormVideo(options.video);
        if (options.codec == QuickTimeVideoCodec::ProRes)
            video = VideoPlan{{"prores_ks"}, AV_PIX_FMT_YUV422P10LE, {{"profile", options.proresProfile}}, options.video};
        else if (options.codec == QuickTimeVideoCodec::MJPEG)
            video = VideoPlan{{"mjpeg"}, AV_PIX_FMT_YUVJ422P, {}, options.video};
        MuxPlan plan = moviePlan("mov", std::move(video), options, options.withVideo);
        // Makes the muxer move the index ahead of the media data when the file is finished, so a
        // reader finds it without seeking to the end.
        if (options.indexFirst) plan.muxerOptions.emplace_back("movflags", "+faststart");
        return writeWithPcm(path, plan, options.audio);
    });
}

Result<WrittenMedia> writeMp4Movie(const std::filesystem::path& path, const Mp4Options& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        // ultrafast: no B-frames, so decode order is presentation order and the file is quick.
        MuxPlan plan = moviePlan(
            "mp4", VideoPlan{{"libx264", "mpeg4"}, AV_PIX_FMT_YUV420P, {{"preset", "ultrafast"}}, options.video},
            options, options.withVideo);
        // The preset above belongs to libx264. If the mpeg4 fallback is opened instead, the option
        // is left unused and does not fail the call.
        plan.audio = codedTracks("aac", options.audio);
        return detail::writeMedia(path, plan);
    });
}

Result<WrittenMedia> writeMpegProgramStream(const std::filesystem::path& path, const ProgramStreamOptions& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        // Built by hand rather than with moviePlan, as this kind passes on no timecode or
        // container tags.
        MuxPlan plan;
        plan.formatName = "vob";
        plan.video = VideoPlan{{"mpeg2video"}, AV_PIX_FMT_YUV420P, {}, options.video};
        plan.audio = codedTracks("mp2", options.audio);
        return detail::writeMedia(path, plan);
    });
}

Result<WrittenMedia> writeNutFile(const std::filesystem::path& path, const NutOptions& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        MuxPlan plan;
        plan.formatName = "nut";
        // FFV1 is lossless, so the decoded YUV picture equals the one that was encoded;
        // differences from the RGB pattern come from the colour conversion alone.
        if (options.withVideo) plan.video = VideoPlan{{"ffv1"}, AV_PIX_FMT_YUV444P, {}, options.video};
        plan.data = options.data;
        // NUT wants a tag for every stream and knows none for binary data; an unknown tag
        // reads back as a data stream without a decoder, which is what a data track is.
        plan.dataCodecTag = MKTAG('D', 'A', 'T', 'A');
        plan.containerTags = options.containerTags;
        return writeWithPcm(path, std::move(plan), options.audio);
    });
}

Result<WrittenMedia> writeWaveFile(const std::filesystem::path& path, const WavOptions& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        MuxPlan plan;
        plan.formatName = "wav";
        plan.containerTags = options.containerTags;
        // The single track is wrapped in a one-element list to share the PCM path.
        return writeWithPcm(path, std::move(plan), {options.audio});
    });
}

Result<WrittenMedia> writeCineFormMovie(const std::filesystem::path& path, const CineFormOptions& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        MuxPlan plan;
        // Anything but AVI becomes a QuickTime file; the encoded video is set up the same way for
        // both.
        plan.formatName = options.container == CineFormContainer::AVI ? "avi" : "mov";
        plan.video = cineFormVideo(options.video);
        return writeWithPcm(path, std::move(plan), options.audio);
    });
}

Result<WrittenMedia> writeMxfFile(const std::filesystem::path& path, const MxfOptions& options) {
    return guarded([&]() -> Result<WrittenMedia> {
        // Checked before the shared PCM path because pcmEncoderForDepth also accepts 8 and 32,
        // which would get as far as the muxer.
        for (const AudioOptions& a : options.audio)
            if (a.bitDepth != 16 && a.bitDepth != 24)
                return makeError(ErrorCode::InvalidOptions, "MXF audio must be 16 or 24 bit PCM",
                                 std::to_string(a.bitDepth));
        VideoPlan video = options.codec == MxfVideoCodec::DNxHR
                              ? VideoPlan{{"dnxhd"}, AV_PIX_FMT_YUV422P, {{"profile", "dnxhr_lb"}}, options.video}
                              : VideoPlan{{"mpeg2video"}, AV_PIX_FMT_YUV422P, {}, options.video};
        // withVideo keeps its default of true, so a start timecode has a frame rate to be checked
        // against.
        return writeWithPcm(path, moviePlan("mxf", std::move(video), options), options.audio);
    });
}

}  // namespace mediorb::testmedia
