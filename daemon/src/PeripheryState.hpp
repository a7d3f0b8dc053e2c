#pragma once
// The state behind the daemon's pumps, alternative list engines and reader-output set-up.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framewell/AppDelegate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/DispatchGroup.hpp"

namespace framewell {

namespace periphery {

// Pixel-format codes the engines and the reader-output set-up ask for.
inline constexpr std::int64_t kARGB32 = 32;
inline constexpr std::int64_t k2vuy = outside::QuillonAVMediaFoundation::makeFourCharCode('2', 'v', 'u', 'y');
inline constexpr std::int64_t ky416 = outside::QuillonAVMediaFoundation::makeFourCharCode('y', '4', '1', '6');
inline constexpr std::int64_t kYuvs = outside::QuillonAVMediaFoundation::makeFourCharCode('y', 'u', 'v', 's');
inline constexpr std::int64_t kB64a = outside::QuillonAVMediaFoundation::makeFourCharCode('b', '6', '4', 'a');

// Stores the essence with the class the readers and writer inputs of its family read it as.
inline void setEssenceOption(outside::QuillonAVMediaFoundation::AVMOptions& options, const char* key,
                             const AppDelegate::MediaEssencePtr& essence) {
    namespace avm = outside::QuillonAVMediaFoundation;
    namespace ffm = outside::QuillonFFmpegToolbox;
    if (auto video = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(essence)) options.set(key, video);
    else if (auto audio = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(essence)) options.set(key, audio);
    else if (auto platform = std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(essence)) options.set(key, platform);
    else options.set(key, essence);
}

}  // namespace periphery

struct AppDelegate::PeripheryState {
    // A counting semaphore of value 1 used as a lock.
    outside::foundation::DispatchSemaphore writersRegistryMutex{1};
    mutable std::mutex mutex;
    std::string videoFileCurrentlyBeingRead;
    // The engine object whose conversion options and transformers a pump uses per task.
    std::map<std::weak_ptr<relaywick::RCSInternalDistributedMediaListConversionTask>, TranscoderPtr, std::owner_less<>>
        pumpTranscoders;
    // Made on first use; it holds no reference back that outlives the daemon.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaReaderOutputDelegate> readerOutputDelegate;
};

}  // namespace framewell
