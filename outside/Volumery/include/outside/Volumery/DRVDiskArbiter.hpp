#pragma once
// The disk arbiter: watches the mount table and posts
// "DRVDiskArbiterVolumesDidChangeNotification" (default centre, no object) on
// the watching thread whenever a volume is mounted or unmounted.

#include <atomic>
#include <memory>
#include <thread>

namespace outside::Volumery {

inline constexpr const char* DRVDiskArbiterVolumesDidChangeNotification = "DRVDiskArbiterVolumesDidChangeNotification";

class DRVDiskArbiter {
public:
    // The process's arbiter; null where the mount table cannot be watched.
    static std::shared_ptr<DRVDiskArbiter> sharedInstance();
    ~DRVDiskArbiter();
    DRVDiskArbiter(const DRVDiskArbiter&) = delete;
    DRVDiskArbiter& operator=(const DRVDiskArbiter&) = delete;

    // Starts the watch; a second call does nothing.
    void startArbiter();
    void stopArbiter();
    bool isRunning() const { return running_.load(); }

private:
    DRVDiskArbiter(int mountInfoFd, int wakeFd);
    void watch();

    int mountInfoFd_;
    int wakeFd_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace outside::Volumery
