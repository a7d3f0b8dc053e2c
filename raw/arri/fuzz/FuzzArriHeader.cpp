// Frame bytes from outside: the header parser, the frame checks and, for frames that
// pass them, a full and a proxy decode must never crash or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "outside/ArriRaw/ArriRaw.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace outside::ArriRaw;
    ArriFileHeaderV3 header;
    if (ArriFileHeaderV3::parse({data, size}, header).isError()) return 0;
    (void)header.serialized();
    if (validateDecodableFrame({data, size}, header).isError()) return 0;
    RawImageMetadata metadata;
    ArriRawImageDecoder decoder;
    if (decoder.read(metadata, data, size).isError()) return 0;
    for (int factor : {0, 2}) {
        ArriRawDecoderSettings settings;
        if (settings.setFromFileHeader(metadata).isError()) return 0;
        settings.setProxyMode(factor > 0);
        (void)settings.setProxyFactor(factor);
        if (decoder.setup(settings).isError()) return 0;
        RgbImageDataTpl<std::uint16_t> image;
        (void)decoder.read(image, data, size);
    }
    return 0;
}
