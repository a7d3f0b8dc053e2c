#pragma once
// A reader, a consumer and the pairs of reader outputs and writer inputs between them,
// registered under integer identifiers. The registry's operations are atomic with respect
// to each other; everything else is a plain attribute.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "conversion/assets/AVCConversionPair.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaConsumer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaReader.hpp"

namespace mediorb {

class AVCConversionMap {
public:
    using Registry = std::map<std::int64_t, std::shared_ptr<AVCConversionPair>>;

    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReader> mediaReader() const { return mediaReader_.get(); }
    void setMediaReader(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReader> reader) {
        mediaReader_.set(std::move(reader));
    }
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaConsumer> mediaConsumer() const { return mediaConsumer_.get(); }
    void setMediaConsumer(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaConsumer> consumer) {
        mediaConsumer_.set(std::move(consumer));
    }

    // A copy of the registry as it stands.
    Registry pairRegistry() const;

    // The pair under the identifier, or null.
    std::shared_ptr<AVCConversionPair> conversionPairWithIdentifier(std::int64_t identifier) const;
    // A null pair changes nothing; without overwrite a pair already under the identifier
    // stays and the new one is dropped.
    void insertConversionPair(std::shared_ptr<AVCConversionPair> pair, std::int64_t identifier, bool overwriteExistingPair);
    void removePairWithId(std::int64_t identifier);

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReader>> mediaReader_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaConsumer>> mediaConsumer_;
    mutable std::mutex registryMutex_;
    Registry pairRegistry_;
};

}  // namespace mediorb
