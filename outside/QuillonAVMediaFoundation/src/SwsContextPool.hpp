#pragma once
// swscale contexts are costly to make (filter tables, vector code) and one context
// may run on one thread at a time. The pool keeps idle contexts per format pair,
// size and filter, and lends them out; a context goes back to the pool when its
// lease ends.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace outside::QuillonAVMediaFoundation::detail {

// Y'CbCr is video range unless a format says otherwise (JPEG's full-range
// formats); RGB is full range. HD and larger pictures use the BT.709 matrix,
// standard definition BT.601, as the cameras record them.
int defaultColorspaceForHeight(int height);
bool pixelFormatIsFullRange(AVPixelFormat format);

struct SwsKey {
    AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVPixelFormat destinationFormat = AV_PIX_FMT_NONE;
    int destinationWidth = 0;
    int destinationHeight = 0;
    int flags = 0;
    int colorspace = 0;  // SWS_CS_ITU709, SWS_CS_ITU601 ...
    bool sourceFullRange = true;
    bool destinationFullRange = true;
    bool operator==(const SwsKey&) const = default;
};

class SwsContextPool {
public:
    class Lease {
    public:
        Lease() = default;
        Lease(SwsContextPool* pool, SwsKey key, SwsContext* context) : pool_(pool), key_(key), context_(context) {}
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        SwsContext* get() const { return context_; }
        explicit operator bool() const { return context_ != nullptr; }

    private:
        SwsContextPool* pool_ = nullptr;
        SwsKey key_;
        SwsContext* context_ = nullptr;
    };

    static SwsContextPool& shared();

    // An empty lease when swscale cannot make the context.
    Lease acquire(const SwsKey& key);

    // Contexts made since start (for tests of the cache).
    std::size_t contextsMade() const;

    ~SwsContextPool();

private:
    void giveBack(const SwsKey& key, SwsContext* context);

    struct Idle {
        SwsKey key;
        SwsContext* context;
    };
    mutable std::mutex mutex_;
    std::deque<Idle> idle_;
    std::size_t made_ = 0;
};

// Scales one picture through a pooled context; false when swscale cannot.
bool scalePicture(const SwsKey& key, const std::uint8_t* const source[4], const int sourceStride[4],
                  std::uint8_t* const destination[4], const int destinationStride[4]);

}  // namespace outside::QuillonAVMediaFoundation::detail
