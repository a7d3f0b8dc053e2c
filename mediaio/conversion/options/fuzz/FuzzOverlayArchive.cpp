// Overlay option archives arrive from other processes: decoding any bytes must give an
// error or a set that copies, archives and reads back, and configures and blends a small
// frame without fault.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "outside/foundation/Log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mediorb;
    using namespace outside::QuillonAVMediaFoundation;
    static const bool quiet = (outside::foundation::log::setLevel(outside::foundation::log::Level::error), true);
    (void)quiet;
    auto decoded = AVCVideoOverlayOptions::optionsFromArchivedData(std::span(data, size));
    if (!decoded) return 0;
    auto& options = *decoded.value();
    // What we write we must be able to read.
    auto again = AVCVideoOverlayOptions::optionsFromArchivedData(options.copy()->archivedData());
    if (!again) std::abort();
    // The watermark's file is named by the input; it is not read here.
    options.setWatermakOverlay(nullptr);
    options.configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMPixelFormat32ARGB, {48, 27}, {48, 27});
    auto frame = AVMPixelBuffer::createWithFourCC(48, 28, kAVMPixelFormat2vuy);
    if (frame) options.blendAllOverlaysIntoPixelBuffer(*frame, kAVMPixelFormat2vuy);
    auto argb = AVMPixelBuffer::createWithFourCC(48, 27, kAVMPixelFormat32ARGB);
    if (argb) options.blendAllOverlaysIntoPixelBuffer(*argb, kAVMPixelFormat32ARGB);
    return 0;
}
