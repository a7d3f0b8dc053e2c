#pragma once
// The pictures of a file's first playable video track, frame by frame, for the players
// that play a file through the platform layer: frame i is the i-th picture in
// presentation order, as 32-bit ARGB, optionally scaled. The times of every frame are
// read up front (from the file's sample index where it has one, else from a pass over
// the stored samples; nothing is decoded), so the frame shown at any time is known before
// a picture is decoded.
//
// Pictures are decoded in order through the platform layer's asset reader; the last few
// pictures handed out are kept. The file's index also says which frames are key frames,
// and that alone decides how a picture further on is reached: where a key frame lies
// between the reader's next picture and the one asked for, a new reader enters the file at
// the last such key frame (decoding through would decode at least as much); where none
// does, the reader decodes forward to it, however far (a new reader would enter at an
// earlier key frame). In an all-intra track (ProRes, DNx) every jump past the next picture
// starts a new reader at the picture. An earlier picture than the reader's starts a new
// reader at the key frame before it. Without an index the item does not know the key
// frames and starts a new reader only for a picture more than a few dozen ahead. Every
// call may come from any thread; the item serialises them.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace mediorb {

// The rate record of a track's nominal rate, whole or NTSC: m = the rate rounded to a
// whole number x 1000, q = 1000 for a whole-number rate, else 1001; the record is
// (m, 1000, q). 29.97 gives 30000/1000/1001, 25 gives 25000/1000/1000. The invalid
// record for a rate that is not a positive number.
outside::QuillonAVMediaFoundation::AVMFramesPerSeconds AVPFramesPerSecondsForNominalFrameRate(float rate);

class AVPAssetPlayerItem {
public:
    struct Frame {
        std::uint64_t index = 0;
        outside::QuillonAVMediaFoundation::AVMTime presentationTime{};  // from the first frame
        outside::QuillonAVMediaFoundation::AVMPixelBufferRef pixelBuffer;
    };

    // nullptr when the platform layer has no asset for the file, the asset has no
    // playable video track or the track has no frames. A scale other than 1 (and above
    // 0) gives every picture the track's size times the scale.
    static std::shared_ptr<AVPAssetPlayerItem> playerItemWithURL(const std::filesystem::path& url, float scale = 1.0f);
    // The same over an asset already made.
    static std::shared_ptr<AVPAssetPlayerItem> playerItemWithAsset(outside::AVFoundation::AVAssetRef asset,
                                                                   float scale = 1.0f);
    // An item that only sounds: it shows no pictures (no video track, no frames) and
    // exists for every asset, also one without audio tracks. nullptr without an asset.
    static std::shared_ptr<AVPAssetPlayerItem> audioPlayerItemWithAsset(outside::AVFoundation::AVAssetRef asset);

    const outside::AVFoundation::AVAssetRef& asset() const { return asset_; }
    const outside::AVFoundation::AVAssetTrackRef& videoTrack() const { return track_; }
    outside::QuillonAVMediaFoundation::AVMSize renderSize() const { return renderSize_; }
    std::uint64_t numberOfFrames() const { return times_.size(); }
    // Presentation time of a frame, counted from the first frame (at the track's
    // timescale); invalid past the end.
    outside::QuillonAVMediaFoundation::AVMTime presentationTimeOfFrameAtIndex(std::uint64_t index) const;
    // The frame shown at the time: the last one starting at or before it (the first for
    // earlier times); nothing for a time that is not a number.
    std::optional<std::uint64_t> frameIndexForTime(const outside::QuillonAVMediaFoundation::AVMTime& time) const;

    // The picture of frame i; nothing past the end or when it cannot be decoded.
    std::optional<Frame> copyFrameAtIndex(std::uint64_t index);

    // The work the pictures handed out so far took: readers started (the first one when
    // the item is made) and pictures taken from them (the pictures a new reader decodes
    // from its key frame up to its first picture are not handed out and not counted).
    struct DecodeCounts {
        std::uint64_t readerStarts = 0;
        std::uint64_t picturesTaken = 0;
    };
    DecodeCounts decodeCounts() const;

    // Ready to play once made; failed once a picture of the track could not be decoded
    // after all (the file changed since it was opened, or is damaged past what opening
    // read). A failed item keeps the reason, from the reader where it gave one.
    enum class Status { ReadyToPlay = 1, Failed = 2 };
    Status status() const;
    std::string failureReason() const;

    // The platform player's audio mix of the item: volumes by track id. A player with its
    // audio output on plays the item's audio tracks at these volumes (1 for a track the
    // mix does not name).
    struct AudioMixInputParameters {
        std::int32_t trackID = 0;
        float volume = 1.0f;
    };
    std::vector<AudioMixInputParameters> audioMix() const;
    void setAudioMix(std::vector<AudioMixInputParameters> mix);

private:
    AVPAssetPlayerItem() = default;
    // A new reader whose first picture is the one at the index (entered at the key frame
    // before it and decoded forward from there).
    bool restartReaderLocked(std::uint64_t index = 0);
    // Marks the item failed (the first reason stays) and answers nothing, for the caller
    // to return.
    std::nullopt_t failLocked(std::string reason);

    outside::AVFoundation::AVAssetRef asset_;
    outside::AVFoundation::AVAssetTrackRef track_;
    float scale_ = 1.0f;
    outside::QuillonAVMediaFoundation::AVMSize renderSize_{};
    std::vector<outside::QuillonAVMediaFoundation::AVMTime> times_;  // sorted, from the first frame

    mutable std::mutex mutex_;
    outside::AVFoundation::AVAssetReaderRef reader_;
    outside::AVFoundation::AVAssetReaderTrackOutputRef output_;
    std::uint64_t nextDecodedIndex_ = 0;  // index of the picture the reader gives next
    // The pictures handed out last (a step back, or the same frame again, decodes nothing).
    static constexpr std::size_t kRecentFrames = 4;
    // Whether the picture at the index is reached by a new reader rather than by decoding
    // forward from the reader's next picture.
    bool needsNewReaderLocked(std::uint64_t index) const;

    // The key frames by index, sorted; empty where the file's index does not say.
    std::vector<std::uint64_t> keyFrames_;
    // Without known key frames, a picture this many after the next one is reached by a new
    // reader, not by decoding every picture in between.
    static constexpr std::uint64_t kDecodeAheadLimit = 30;
    DecodeCounts decodeCounts_;
    std::deque<Frame> recentFrames_;
    std::vector<AudioMixInputParameters> audioMix_;
    Status status_ = Status::ReadyToPlay;
    std::string failureReason_;
};

}  // namespace mediorb
