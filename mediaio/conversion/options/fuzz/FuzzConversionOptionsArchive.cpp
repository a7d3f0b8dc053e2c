// Any bytes as an archive of media conversion options: decoding must refuse what it
// cannot read and never crash; what it reads must archive and decode again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "outside/foundation/KeyedArchive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const outside::foundation::ArchiveLimits limits{1u << 20, 64};
    auto read = mediorb::AVCMediaConversionOptions::unarchive(std::span(data, size), limits);
    if (!read.ok()) return 0;
    auto again = mediorb::AVCMediaConversionOptions::unarchive(read.value()->archivedData(), limits);
    if (!again.ok()) std::abort();
    (void)read.value()->copy();
    if (auto video = read.value()->videoConversionOptions()) {
        (void)video->frameRetentionRatio();
        (void)video->normalizedOutputFramesPerSeconds();
        (void)video->convertedFrameDuration();
    }
    return 0;
}
