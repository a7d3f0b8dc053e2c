#pragma once
// The state behind the daemon's pumps, alternative list engines and reader-output set-up.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framewell/AppDelegate.hpp"
#include "outside/foundation/DispatchGroup.hpp"

namespace framewell {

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
