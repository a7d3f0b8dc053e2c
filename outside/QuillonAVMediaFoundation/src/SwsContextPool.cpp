#include "SwsContextPool.hpp"

#include <algorithm>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace outside::QuillonAVMediaFoundation::detail {

namespace {

// Enough for every format pair and size a process of the suite converts at once.
constexpr std::size_t kMostIdleContexts = 16;

// HD pictures and larger are cut into slices that run on several threads.
int threadsForPicture(const SwsKey& k) {
    const long long pixels = std::max(static_cast<long long>(k.sourceWidth) * k.sourceHeight,
                                      static_cast<long long>(k.destinationWidth) * k.destinationHeight);
    if (pixels < 1280LL * 720LL) return 1;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 8);
}

SwsContext* makeContext(const SwsKey& k) {
    SwsContext* c = sws_alloc_context();
    if (!c) return nullptr;
    av_opt_set_int(c, "srcw", k.sourceWidth, 0);
    av_opt_set_int(c, "srch", k.sourceHeight, 0);
    av_opt_set_pixel_fmt(c, "src_format", k.sourceFormat, 0);
    av_opt_set_int(c, "dstw", k.destinationWidth, 0);
    av_opt_set_int(c, "dsth", k.destinationHeight, 0);
    av_opt_set_pixel_fmt(c, "dst_format", k.destinationFormat, 0);
    av_opt_set_int(c, "sws_flags", k.flags, 0);
    av_opt_set_int(c, "threads", threadsForPicture(k), 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    const int* coefficients = sws_getCoefficients(k.colorspace);
    sws_setColorspaceDetails(c, coefficients, k.sourceFullRange ? 1 : 0, coefficients,
                             k.destinationFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    return c;
}

}  // namespace

int defaultColorspaceForHeight(int height) { return height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601; }

bool pixelFormatIsFullRange(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P: return true;
        default: break;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return !d || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components < 3;
}

SwsContextPool::Lease& SwsContextPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (pool_ && context_) pool_->giveBack(key_, context_);
        pool_ = other.pool_;
        key_ = other.key_;
        context_ = other.context_;
        other.context_ = nullptr;
        other.pool_ = nullptr;
    }
    return *this;
}

SwsContextPool::Lease::~Lease() {
    if (pool_ && context_) pool_->giveBack(key_, context_);
}

SwsContextPool& SwsContextPool::shared() {
    static SwsContextPool pool;
    return pool;
}

SwsContextPool::~SwsContextPool() {
    for (auto& i : idle_) sws_freeContext(i.context);
}

SwsContextPool::Lease SwsContextPool::acquire(const SwsKey& key) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->key == key) {
                SwsContext* c = it->context;
                idle_.erase(std::next(it).base());
                return Lease(this, key, c);
            }
        }
    }
    SwsContext* c = makeContext(key);
    if (!c) return Lease();
    {
        std::lock_guard lock(mutex_);
        ++made_;
    }
    return Lease(this, key, c);
}

std::size_t SwsContextPool::contextsMade() const {
    std::lock_guard lock(mutex_);
    return made_;
}

void SwsContextPool::giveBack(const SwsKey& key, SwsContext* context) {
    SwsContext* evicted = nullptr;
    {
        std::lock_guard lock(mutex_);
        idle_.push_back({key, context});
        if (idle_.size() > kMostIdleContexts) {
            evicted = idle_.front().context;
            idle_.pop_front();
        }
    }
    if (evicted) sws_freeContext(evicted);
}

}  // namespace outside::QuillonAVMediaFoundation::detail

namespace outside::QuillonAVMediaFoundation::detail {

namespace {

void keepCallersMemory(void*, std::uint8_t*) {}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// An AVFrame over the caller's planes. swscale's frame interface (the one that
// runs slices on threads) copies frames that own no buffer, so each gets a buffer
// reference that frees nothing.
std::unique_ptr<AVFrame, FrameDeleter> frameOver(const std::uint8_t* const planes[4], const int strides[4],
                                                 AVPixelFormat format, int width, int height) {
    std::unique_ptr<AVFrame, FrameDeleter> f(av_frame_alloc());
    if (!f) return nullptr;
    f->format = format;
    f->width = width;
    f->height = height;
    for (int i = 0; i < 4; ++i) {
        f->data[i] = const_cast<std::uint8_t*>(planes[i]);
        f->linesize[i] = strides[i];
    }
    f->buf[0] = av_buffer_create(f->data[0], 1, keepCallersMemory, nullptr, 0);
    if (!f->buf[0]) return nullptr;
    return f;
}

}  // namespace

bool scalePicture(const SwsKey& key, const std::uint8_t* const source[4], const int sourceStride[4],
                  std::uint8_t* const destination[4], const int destinationStride[4]) {
    auto lease = SwsContextPool::shared().acquire(key);
    if (!lease) return false;
    auto src = frameOver(source, sourceStride, key.sourceFormat, key.sourceWidth, key.sourceHeight);
    auto dst = frameOver(destination, destinationStride, key.destinationFormat, key.destinationWidth,
                         key.destinationHeight);
    if (!src || !dst) return false;
    return sws_scale_frame(lease.get(), dst.get(), src.get()) >= 0;
}

}  // namespace outside::QuillonAVMediaFoundation::detail
