#include "SwsContextPool.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace outside::QuillonAVMediaFoundation::detail {

namespace {

// Enough for every format pair and size a process of the suite converts at once.
constexpr std::size_t kMostIdleContexts = 32;

SwsContext* makeContext(const SwsKey& k) {
    SwsContext* c = sws_getContext(k.sourceWidth, k.sourceHeight, k.sourceFormat, k.destinationWidth,
                                   k.destinationHeight, k.destinationFormat, k.flags, nullptr, nullptr, nullptr);
    if (!c) return nullptr;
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

bool scalePicture(const SwsKey& key, const std::uint8_t* const source[4], const int sourceStride[4],
                  std::uint8_t* const destination[4], const int destinationStride[4]) {
    auto lease = SwsContextPool::shared().acquire(key);
    if (!lease) return false;
    const int rows = sws_scale(lease.get(), source, sourceStride, 0, key.sourceHeight, destination, destinationStride);
    return rows > 0;
}

}  // namespace outside::QuillonAVMediaFoundation::detail
