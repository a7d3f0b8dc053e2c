// bench_comm
// Times Relaywick's named connections between two processes against a plain
// Unix-socket echo over a socketpair (the floor any framing sits on), and the
// keyed archive of a list task with 100 sources against plain CBOR of the same
// tree. Prints one RESULT line per comparison:
//   comm/roundtrip_p50, comm/roundtrip_p99  waiting calls, 10 000 each, in turns of 100,
//                                            the caller and the peers on one processor
//   comm/oneway                              progress-sized one-way frames into
//                                            the receiver's serial queue
//   comm/list_encode, comm/list_decode       a list task with 100 sources

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "outside/foundation/SerialQueue.hpp"
#include "relaywick/NamedConnection.hpp"
#include "relaywick/RCSInternalDistributedTask.hpp"

using namespace relaywick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRoundTrips = 10000;
constexpr int kOneWayFrames = 100000;
constexpr int kArchiveRepetitions = 200;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void printResult(const std::string& name, double ours, const std::string& peer, double peerSeconds) {
    std::printf("RESULT comm/%s ours_s=%.9f peer=%s peer_s=%.9f speedup=%.3f rss_mib=%.1f\n", name.c_str(), ours,
                peer.c_str(), peerSeconds, peerSeconds / ours, peakMiB());
    std::fflush(stdout);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The argument of a progress report: a task id and a fraction.
Json progressArguments(int i) {
    return Json::array({"RCSServicesClientTranscodeTask-598000000.123456", static_cast<double>(i) / kOneWayFrames});
}

// ---- the floor: a socketpair echo ----

bool readFully(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A forked echo over a socketpair. The first byte of a frame says what to do:
// 'E' echo it, 'O' count it, 'Q' answer one byte once every frame before it
// was read.
class FloorPeer {
public:
    explicit FloorPeer(std::size_t frameSize) : frameSize_(frameSize), frame_(frameSize, 'x') {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(pair[0]);
            std::vector<char> buffer(frameSize);
            while (readFully(pair[1], buffer.data(), frameSize)) {
                if (buffer[0] == 'E' && !writeFully(pair[1], buffer.data(), frameSize)) break;
                if (buffer[0] == 'Q' && !writeFully(pair[1], buffer.data(), 1)) break;
            }
            _exit(0);
        }
        ::close(pair[1]);
        fd_ = pair[0];
    }
    ~FloorPeer() {
        if (fd_ >= 0) ::close(fd_);
        int status = 0;
        if (child_ > 0) ::waitpid(child_, &status, 0);
    }
    bool ok() const { return fd_ >= 0; }
    double roundTrip() {
        frame_[0] = 'E';
        auto start = Clock::now();
        writeFully(fd_, frame_.data(), frameSize_);
        readFully(fd_, frame_.data(), frameSize_);
        return seconds(Clock::now() - start);
    }
    double oneWay(int count) {
        auto start = Clock::now();
        frame_[0] = 'O';
        for (int i = 0; i < count; ++i) writeFully(fd_, frame_.data(), frameSize_);
        frame_[0] = 'Q';
        writeFully(fd_, frame_.data(), frameSize_);
        readFully(fd_, frame_.data(), 1);
        return seconds(Clock::now() - start);
    }

private:
    std::size_t frameSize_;
    std::vector<char> frame_;
    int fd_ = -1;
    pid_t child_ = -1;
};

// ---- ours: two processes over a named connection ----

constexpr const char* kProgressMethod =
    "updateCompletionPercentageForDistributedMediaFileConversionTaskWithId:updatedPercentage:";

[[noreturn]] void serveEcho(const char* name) {
    outside::foundation::SerialQueue queue("bench receipt queue");
    std::atomic<long> received{0};
    MethodTable table("BenchEcho");
    table.waiting("echo:", {{ValueKind::any}}, [](const Json& a, const PeerInfo&) -> Result<Json> { return a[0]; });
    table.oneWay(kProgressMethod, {{ValueKind::string}, {ValueKind::number}},
                 [&](const Json&, const PeerInfo&) -> Result<Json> {
                     queue.async([&] { received.fetch_add(1, std::memory_order_relaxed); });
                     return Json(nullptr);
                 });
    table.waiting("received", {}, [&](const Json&, const PeerInfo&) -> Result<Json> {
        long count = 0;
        queue.sync([&] { count = received.load(); });
        return Json(count);
    });
    auto vended = NamedConnection::vend(name, std::move(table));
    if (!vended) _exit(3);
    for (;;) ::pause();
}

class OurPeer {
public:
    explicit OurPeer(const char* name) {
        child_ = ::fork();
        if (child_ == 0) serveEcho(name);
        for (int i = 0; i < 500 && !proxy_; ++i) {
            proxy_ = Proxy::lookup(name);
            if (!proxy_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~OurPeer() {
        proxy_.reset();
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    bool ok() const { return proxy_ != nullptr && fine_; }
    double roundTrip() {
        auto start = Clock::now();
        fine_ = proxy_->call("echo:", arguments_).ok() && fine_;
        return seconds(Clock::now() - start);
    }
    double oneWay(int count) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) fine_ = proxy_->send(kProgressMethod, progressArguments(i)).ok() && fine_;
        auto received = proxy_->call("received");
        const double elapsed = seconds(Clock::now() - start);
        sent_ += count;
        fine_ = fine_ && received.ok() && received->get<long>() == sent_;
        return elapsed;
    }

private:
    pid_t child_ = -1;
    std::shared_ptr<Proxy> proxy_;
    Json arguments_ = Json::array({progressArguments(1)});
    long sent_ = 0;
    bool fine_ = true;
};

// The size of one of our progress frames, so the floor moves the same bytes.
std::size_t progressFrameSize() {
    Json call = outside::foundation::archiveObject("RelaywickCall");
    call["id"] = std::uint64_t{12345};
    call["method"] = "updateCompletionPercentageForDistributedMediaFileConversionTaskWithId:updatedPercentage:";
    call["oneWay"] = true;
    call["arguments"] = progressArguments(7);
    return 4 + encodeArchive(call).size();
}

// ---- archives ----

std::shared_ptr<RCSInternalDistributedMediaListConversionTask> listTask() {
    std::vector<RCSSourceGroupArgument> groups;
    for (int i = 0; i < 100; ++i) {
        Json detail = mediaFileDetailForFileAtPath("/Volumes/CARD_01/CONTENTS/CLIP/A001C" + std::to_string(i) + ".MXF");
        detail["metadata"] = Json{{"Codec", "XAVC"}, {"Frame Rate", 23.976}, {"Timecode", "01:00:00:00"}};
        Json video = outside::foundation::archiveObject("FFMVideoMediaEssence");
        video["width"] = 3840;
        video["height"] = 2160;
        Json audio = outside::foundation::archiveObject("FFMAudioMediaEssence");
        audio["channels"] = 4;
        audio["sampleRate"] = 48000;
        groups.push_back(std::make_shared<RCSFileConversionSourceGroup>(RCSFileConversionSourceGroup{
            RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, video, audio)}));
    }
    Json options = outside::foundation::archiveObject("AVCMediaConversionOptions");
    options["convertedFileType"] = "com.apple.quicktime-movie";
    return RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        std::string("list-bench"), std::string("bench"), groups, std::string("/tmp/work"), options);
}

template <class F>
double bestOf(int repetitions, F&& work) {
    double best = 1e9;
    for (int r = 0; r < 5; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < repetitions; ++i) work();
        best = std::min(best, seconds(Clock::now() - start) / repetitions);
    }
    return best;
}

bool archiveCases() {
    auto task = listTask();
    const Json tree = task->archive();
    std::vector<std::uint8_t> bytes = task->archivedData();
    std::size_t sink = 0;
    double oursEncode = bestOf(kArchiveRepetitions, [&] { sink += task->archivedData().size(); });
    double rawEncode = bestOf(kArchiveRepetitions, [&] { sink += Json::to_cbor(tree).size(); });
    bool fine = true;
    double oursDecode = bestOf(kArchiveRepetitions, [&] {
        auto read = unarchiveTask<RCSInternalDistributedMediaListConversionTask>(bytes);
        fine = fine && read.ok() && (*read)->groupedListsOfFileConversionSources().size() == 100;
    });
    double rawDecode = bestOf(kArchiveRepetitions, [&] { sink += Json::from_cbor(bytes).size(); });
    if (!fine || sink == 0) {
        std::fprintf(stderr, "bench_comm: the list task did not read back\n");
        return false;
    }
    std::printf("INFO comm/list archive_bytes=%zu\n", bytes.size());
    printResult("list_encode", oursEncode, "raw-cbor", rawEncode);
    printResult("list_decode", oursDecode, "raw-cbor", rawDecode);
    return true;
}

// The processor of the round trips: the caller and both peers (the echo, and our serving
// process with all its threads) run on the one the caller runs on, so that a round trip
// costs both sides' work and two switches, the same for both peers. Left to the
// scheduler, each peer is placed beside the caller on its own (on the caller's processor,
// or on another that may have to wake from idle), and one could spend most of a run placed
// better than the other: the same code under the same load measured anywhere from 0.4 to
// 1.7 of the echo. Forked while the caller holds the processor, the peers keep it.
class RoundTripPlacement {
public:
    RoundTripPlacement() {
        if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
        const int cpu = ::sched_getcpu();
        if (cpu < 0 || !CPU_ISSET(cpu, &allowed_)) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        placed_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        if (placed_) std::printf("INFO comm/roundtrip cpu=%d\n", cpu);
    }
    ~RoundTripPlacement() {
        if (placed_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
    RoundTripPlacement(const RoundTripPlacement&) = delete;
    RoundTripPlacement& operator=(const RoundTripPlacement&) = delete;

private:
    cpu_set_t allowed_{};
    bool placed_ = false;
};

}  // namespace

int main() {
    char pattern[] = "/tmp/bench-comm-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return EXIT_FAILURE;
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);

    // Both peers run side by side and take turns, so a change of load falls on both.
    const std::size_t frameSize = progressFrameSize();
    bool fine = false;
    std::vector<double> floorTimes, ourTimes;
    {
        RoundTripPlacement placement;
        FloorPeer floor(frameSize);
        OurPeer ours("bench comm echo");
        if (floor.ok() && ours.ok()) {
            // Round trips take turns in blocks of 100 (a few milliseconds each), so that a
            // spell of load falls on both.
            constexpr int kRoundTripTurns = 100;
            for (int turn = 0; turn < kRoundTripTurns; ++turn) {
                for (int i = 0; i < kRoundTrips / kRoundTripTurns; ++i) floorTimes.push_back(floor.roundTrip());
                for (int i = 0; i < kRoundTrips / kRoundTripTurns; ++i) ourTimes.push_back(ours.roundTrip());
            }
            fine = ours.ok();
        }
    }
    // The one-way frames go to peers of their own, placed by the scheduler: a receiver's
    // queue runs beside its reader.
    if (fine) {
        FloorPeer floor(frameSize);
        OurPeer ours("bench comm one-way");
        fine = floor.ok() && ours.ok();
        if (fine) {
            constexpr int kTurns = 10;
            double floorOneWay = 0, ourOneWay = 0;
            for (int turn = 0; turn < kTurns; ++turn) {
                floorOneWay += floor.oneWay(kOneWayFrames / kTurns);
                ourOneWay += ours.oneWay(kOneWayFrames / kTurns);
            }
            fine = ours.ok();
            if (fine) {
                std::printf("INFO comm/frames frame_bytes=%zu oneway_frames_per_s=%.0f floor_frames_per_s=%.0f\n",
                            frameSize, kOneWayFrames / ourOneWay, kOneWayFrames / floorOneWay);
                printResult("roundtrip_p50", percentile(ourTimes, 0.5), "socketpair-echo", percentile(floorTimes, 0.5));
                printResult("roundtrip_p99", percentile(ourTimes, 0.99), "socketpair-echo", percentile(floorTimes, 0.99));
                printResult("oneway", ourOneWay, "socketpair-echo", floorOneWay);
            }
        }
    }
    std::filesystem::remove_all(pattern);
    if (!fine) {
        std::fprintf(stderr, "bench_comm: the connection runs failed\n");
        return EXIT_FAILURE;
    }
    return archiveCases() ? EXIT_SUCCESS : EXIT_FAILURE;
}
