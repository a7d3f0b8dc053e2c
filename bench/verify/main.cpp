// Verification of a 20,000-entry checksum list (xxHash64, then MD5) by the
// verification activity, against xxhsum -c and md5sum -c on the same tree with
// a warm cache; and the reading of a 1,000,000-entry MHL 1.x list and of an
// ASC MHL manifest of as many entries, and of a 1 GiB list of a single entry
// (a path of nearly 1 GiB), against xmllint's streaming reader on the same
// file, with our peak memory beside the list's size (the goal: at most twice
// it); and the reading of a 1,000,000-line md5 list beside awk splitting its
// lines. Prints one RESULT line per case.
//
// The lists are written by the peer tools themselves, so both sides check the
// same independent lists. Our side runs in a forked child so that its peak
// memory is ours alone.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "verify/FileVerificationActivity.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sumwise::FileVerificationActivity;

constexpr int kFileCount = 20000;
constexpr int kFolders = 100;
constexpr int kRepetitions = 3;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

fs::path filePath(const fs::path& root, int index) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03d/clip%05d.bin", index % kFolders, index);
    return root / name;
}

// The tree: 20,000 files of 1 to 16 KiB of random bytes in 100 folders, made
// once and reused while complete.
bool prepareTree(const fs::path& root) {
    const fs::path done = root / ".complete";
    if (fs::exists(done)) return true;
    std::error_code ec;
    fs::remove_all(root, ec);
    std::uint64_t state = 20000;
    std::vector<char> buffer(16384);
    for (int i = 0; i < kFileCount; ++i) {
        const fs::path path = filePath(root, i);
        fs::create_directories(path.parent_path(), ec);
        const std::size_t size = 1024 + nextRandom(state) % (15 * 1024);
        for (std::size_t j = 0; j < size; j += 8) {
            const std::uint64_t r = nextRandom(state);
            std::memcpy(buffer.data() + j, &r, std::min<std::size_t>(8, size - j));
        }
        std::ofstream out(path, std::ios::binary);
        out.write(buffer.data(), static_cast<std::streamsize>(size));
        if (!out) {
            std::fprintf(stderr, "bench_verify: cannot write %s\n", path.c_str());
            return false;
        }
    }
    std::ofstream(done) << "ok\n";
    return true;
}

// Runs argv with its output to outFile (or discarded) in folder; answers the wall time.
std::optional<double> runTool(const std::vector<std::string>& argv, const fs::path& folder,
                              const std::string& outFile = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const double start = now();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return std::nullopt;
    const double seconds = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seconds;
}

// The list in the tool's own form, paths relative to root.
bool writeList(const fs::path& root, const std::string& tool, const std::vector<std::string>& toolArgs,
               const std::string& listName) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), toolArgs.begin(), toolArgs.end());
    for (int i = 0; i < kFileCount; ++i) argv.push_back(fs::relative(filePath(root, i), root).string());
    return runTool(argv, root, (root / listName).string()).has_value();
}

bool verifyOnce(const fs::path& list) {
    struct Delegate : sumwise::SumwiseActivityDelegate {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        void activityStatusDidChange(const std::shared_ptr<sumwise::SumwiseActivity>&) override {}
        void activityProgressDidChange(const std::shared_ptr<sumwise::SumwiseActivity>&) override {}
        void activityDidFinish(const std::shared_ptr<sumwise::SumwiseActivity>&) override {
            std::lock_guard lock(mutex);
            finished = true;
            cv.notify_all();
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto activity = FileVerificationActivity::create("VerifyTask-bench", list);
    activity->setBailOnFirstError(false);
    activity->setInformDelegateOfError(false);
    activity->setTaskDelegate(delegate);
    activity->begin();
    std::unique_lock lock(delegate->mutex);
    delegate->cv.wait(lock, [&] { return delegate->finished; });
    return activity->status() == sumwise::RunStatus::completed && activity->verificationError() == 0;
}

struct Measurement {
    double seconds = 0;
    double peakMiB = 0;
};

// Runs work `kRepetitions` times, each in a forked child so that its peak
// memory is the work's alone; the fastest run. Nothing when a run fails.
std::optional<Measurement> measureInChild(const std::function<bool()>& work, const std::string& what) {
    std::optional<Measurement> best;
    for (int r = 0; r < kRepetitions; ++r) {
        int pipefd[2];
        if (::pipe(pipefd) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::close(pipefd[0]);
            const double start = now();
            const bool ok = work();
            const double seconds = now() - start;
            if (::write(pipefd[1], &seconds, sizeof seconds) != sizeof seconds) ::_exit(3);
            ::_exit(ok ? 0 : 1);
        }
        ::close(pipefd[1]);
        double seconds = 0;
        const bool got = ::read(pipefd[0], &seconds, sizeof seconds) == sizeof seconds;
        ::close(pipefd[0]);
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) < 0 || !got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_verify: %s failed\n", what.c_str());
            return std::nullopt;
        }
        const Measurement m{seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
        if (!best || m.seconds < best->seconds) best = m;
    }
    return best;
}

std::optional<Measurement> measureOurs(const fs::path& list) {
    return measureInChild([&] { return verifyOnce(list); }, "our verification of " + list.string());
}

// Writes head, one entry per line of `entries` (the entry's number, its
// size and its digest, all from a seeded random stream) and tail, once: an
// existing file is reused, and a partial one never takes the name.
bool writeListOnce(const fs::path& file, int entries, std::uint64_t seed, const char* head, const char* entryFormat,
                   const char* tail) {
    if (fs::exists(file)) return true;
    const fs::path partial = fs::path(file) += ".partial";
    std::ofstream out(partial, std::ios::binary);
    out << head;
    std::uint64_t state = seed;
    char entry[512];
    for (int i = 0; i < entries; ++i) {
        const std::uint64_t r = nextRandom(state);
        std::snprintf(entry, sizeof entry, entryFormat, i % 100, i % 1000, i,
                      static_cast<unsigned long long>(r % (1ull << 32)), static_cast<unsigned long long>(r));
        out << entry;
    }
    out << tail;
    out.close();
    if (!out) return false;
    std::error_code ec;
    fs::rename(partial, file, ec);
    return !ec;
}

// A hash list of `entries` files in the form the MHL builder writes.
bool prepareMHL(const fs::path& file, int entries) {
    return writeListOnce(
        file, entries, 1000000,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n  <creatorinfo>\n"
        "    <username>bench</username>\n    <hostname>bench</hostname>\n    <tool>Sumwise</tool>\n"
        "    <startdate>2024-01-01T00:00:00Z</startdate>\n    <finishdate>2024-01-01T00:00:00Z</finishdate>\n"
        "  </creatorinfo>\n",
        "  <hash>\n    <file>A%03d/C%04d/clip%07d.mov</file>\n    <size>%llu</size>\n"
        "    <lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>\n"
        "    <xxhash64be>%016llx</xxhash64be>\n    <hashdate>2024-01-01T00:00:00Z</hashdate>\n  </hash>\n",
        "</hashlist>\n");
}

// An ASC MHL manifest of `entries` files, in the layout its tools write.
bool prepareASCMHL(const fs::path& file, int entries) {
    return writeListOnce(
        file, entries, 2000000,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n    <creationdate>2024-01-01T00:00:00+00:00</creationdate>\n"
        "    <hostname>bench</hostname>\n    <tool version=\"1\">Sumwise</tool>\n  </creatorinfo>\n"
        "  <processinfo>\n    <process>in-place</process>\n    <roothash>\n      <content>\n"
        "        <xxh64>0000000000000000</xxh64>\n      </content>\n    </roothash>\n"
        "    <ignore>\n      <pattern>.DS_Store</pattern>\n    </ignore>\n  </processinfo>\n  <hashes>\n",
        "    <hash>\n      <path size=\"%4$llu\" lastmodificationdate=\"2024-01-01T00:00:00+00:00\">"
        "A%1$03d/C%2$04d/clip%3$07d.mov</path>\n"
        "      <xxh64 action=\"original\" hashdate=\"2024-01-01T00:00:00+00:00\">%5$016llx</xxh64>\n"
        "    </hash>\n",
        "  </hashes>\n</hashlist>\n");
}

// A hash list of one entry whose path takes the list to just under the
// largest size a list may have (1 GiB): one entry's length is bounded, so it
// reads as one malformed entry at the cost of the list's own bytes.
bool prepareSingleEntryMHL(const fs::path& file, int) {
    if (fs::exists(file)) return true;
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n<creatorinfo><username>bench</username>"
        "<hostname>bench</hostname><tool>Sumwise</tool><startdate>2024-01-01T00:00:00Z</startdate>"
        "<finishdate>2024-01-01T00:00:00Z</finishdate></creatorinfo>\n<hash><file>";
    const std::string tail =
        "clip.mov</file><size>3</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
        "<md5>900150983cd24fb0d6963f7d28e17f72</md5><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n</hashlist>\n";
    const fs::path partial = fs::path(file) += ".partial";
    std::ofstream out(partial, std::ios::binary);
    out << head;
    const std::uint64_t pathBytes = outside::Paperlyn::kMaximumListBytes - 4096 - head.size() - tail.size();
    std::string block;
    for (std::size_t i = 0; i < (1u << 19); ++i) block += "a/";
    for (std::uint64_t done = 0; done < pathBytes;) {
        const std::uint64_t n = std::min<std::uint64_t>(block.size(), pathBytes - done);
        out.write(block.data(), static_cast<std::streamsize>(n & ~std::uint64_t(1)));
        done += n;
    }
    out << tail;
    out.close();
    if (!out) return false;
    std::error_code ec;
    fs::rename(partial, file, ec);
    return !ec;
}

// Reads the list the way the verifier does (an MHL, or a checksum list when
// checksumList), in a forked child: its time and the child's peak memory.
std::optional<Measurement> measureListRead(const fs::path& file, std::size_t expected, bool checksumList) {
    return measureInChild(
        [&] {
            auto bytes = outside::foundation::readFileContents(file, outside::Paperlyn::kMaximumListBytes);
            if (!bytes.ok()) return false;
            auto document = checksumList ? outside::Paperlyn::readChecksumList(std::move(bytes.value()))
                                         : outside::Paperlyn::readMHLDocument(std::move(bytes.value()));
            return document.ok() && document->files.size() == expected;
        },
        "reading " + file.string());
}

// A checksum list of `entries` files in the coreutils form md5sum writes.
bool prepareMD5List(const fs::path& file, int entries) {
    return writeListOnce(file, entries, 3000000, "", "%5$016llx%4$016llx  A%1$03d/C%2$04d/clip%3$07d.mov\n", "");
}

// One case of reading a list of `entries` entries beside a peer that reads
// the same list without hashing anything.
int benchListRead(const fs::path& folder, const char* name, const char* fileName,
                  bool (*prepare)(const fs::path&, int), int entries, bool checksumList,
                  const std::vector<std::string>& peerArgs, const char* peerName) {
    const fs::path file = folder / fileName;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!prepare(file, entries)) {
        std::fprintf(stderr, "bench_verify: cannot write %s\n", file.c_str());
        return 1;
    }
    std::vector<std::string> peerArgv = peerArgs;
    peerArgv.push_back(file.string());
    (void)runTool(peerArgv, folder);  // warm the cache
    double peer = -1;
    for (int r = 0; r < kRepetitions; ++r) {
        const auto t = runTool(peerArgv, folder);
        if (!t) {
            std::fprintf(stderr, "bench_verify: %s failed on %s\n", peerName, file.c_str());
            return 1;
        }
        if (peer < 0 || *t < peer) peer = *t;
    }
    const auto ours = measureListRead(file, static_cast<std::size_t>(entries), checksumList);
    if (!ours) return 1;
    const double listMiB = static_cast<double>(fs::file_size(file, ec)) / (1024.0 * 1024.0);
    std::printf("RESULT verify/%s ours_s=%.4f peer=%s peer_s=%.4f speedup=%.3f rss_mib=%.1f\n", name, ours->seconds,
                peerName, peer, peer / ours->seconds, ours->peakMiB);
    // The goal: the reader's peak memory at most twice the list's size.
    std::printf("NOTE verify/%s list_mib=%.1f rss_per_list=%.2f goal=<=2\n", name, listMiB, ours->peakMiB / listMiB);
    std::fflush(stdout);
    return 0;
}

// One case of reading an MHL beside xmllint's streaming reader.
int benchMHLRead(const fs::path& folder, const char* name, const char* fileName,
                 bool (*prepare)(const fs::path&, int), int entries = 1000000) {
    return benchListRead(folder, name, fileName, prepare, entries, false,
                         {"xmllint", "--stream", "--huge", "--noout"}, "xmllint-stream");
}

}  // namespace

// bench_verify [profile-mhl [list] | profile-list [runs] | profile-list-read list |
// profile-verify list]: profile-mhl reads the 1,000,000-entry MHL (or the list
// named) once in this process, without a peer, for profilers;
// profile-list verifies the xxHash64 list, our side alone; profile-list-read
// reads the checksum list named; profile-verify runs the verification of the
// list named (for a profiler's or time -v's view of its memory).
int main(int argc, char** argv) {
    outside::foundation::log::setLevel(outside::foundation::log::Level::error);
    if (argc > 1 && std::strcmp(argv[1], "profile-mhl") == 0) {
        const fs::path file = argc > 2 ? fs::path(argv[2]) : fs::path(BENCH_VERIFY_DATA_DIR) / "mhl" / "large.mhl";
        auto bytes = outside::foundation::readFileContents(file, outside::Paperlyn::kMaximumListBytes);
        if (!bytes.ok()) return 1;
        auto document = outside::Paperlyn::readMHLDocument(std::move(bytes.value()));
        return document.ok() && document->files.size() == 1000000 ? 0 : 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "profile-list-read") == 0) {
        auto bytes = outside::foundation::readFileContents(argv[2], outside::Paperlyn::kMaximumListBytes);
        if (!bytes.ok()) return 1;
        auto document = outside::Paperlyn::readChecksumList(std::move(bytes.value()));
        std::printf("%zu entries\n", document.ok() ? document->files.size() : 0);
        return document.ok() ? 0 : 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "profile-verify") == 0) {
        (void)verifyOnce(argv[2]);
        return 0;
    }
    const fs::path root = fs::path(BENCH_VERIFY_DATA_DIR) / "card";
    if (argc > 1 && std::strcmp(argv[1], "profile-list") == 0) {
        // Our side of the xxHash64 list case alone, for profilers; each run's
        // wall time goes to stdout.
        const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
        if (!prepareTree(root) || (!fs::exists(root / "card.xxh64") && !writeList(root, "xxhsum", {"-H64"}, "card.xxh64")))
            return 1;
        for (int run = 0; run < runs; ++run) {
            const double start = now();
            if (!verifyOnce(root / "card.xxh64")) return 1;
            std::printf("profile-list run %d: %.4f s\n", run + 1, now() - start);
        }
        return 0;
    }
    if (!prepareTree(root)) return 1;
    struct Case {
        const char* name;
        const char* tool;
        std::vector<std::string> args;
        const char* list;
    };
    const Case cases[] = {
        {"xxh64_list_20000", "xxhsum", {"-H64"}, "card.xxh64"},
        {"md5_list_20000", "md5sum", {}, "card.md5"},
    };
    int failures = 0;
    for (const auto& c : cases) {
        if (!fs::exists(root / c.list) && !writeList(root, c.tool, c.args, c.list)) {
            std::fprintf(stderr, "bench_verify: %s could not write %s\n", c.tool, c.list);
            ++failures;
            continue;
        }
        // Warm the cache for both sides.
        (void)runTool({c.tool, "-c", c.list}, root);
        double peer = -1;
        for (int r = 0; r < kRepetitions; ++r) {
            const auto t = runTool({c.tool, "-c", c.list}, root);
            if (!t) {
                peer = -1;
                break;
            }
            if (peer < 0 || t.value() < peer) peer = t.value();
        }
        const auto ours = measureOurs(root / c.list);
        if (peer < 0 || !ours) {
            std::fprintf(stderr, "bench_verify: case %s failed\n", c.name);
            ++failures;
            continue;
        }
        std::printf("RESULT verify/%s ours_s=%.4f peer=%s peer_s=%.4f speedup=%.3f rss_mib=%.1f\n", c.name,
                    ours->seconds, c.tool, peer, peer / ours->seconds, ours->peakMiB);
        std::fflush(stdout);
    }
    const fs::path mhlFolder = fs::path(BENCH_VERIFY_DATA_DIR) / "mhl";
    failures += benchMHLRead(mhlFolder, "mhl_read_1000000", "large.mhl", prepareMHL);
    failures += benchMHLRead(mhlFolder, "ascmhl_read_1000000", "large-asc.mhl", prepareASCMHL);
    failures += benchMHLRead(mhlFolder, "mhl_read_1gib_single_entry", "single-entry.mhl", prepareSingleEntryMHL, 1);
    // The peer splits every line into its digest and name, as our reader
    // does, and checks the count; md5sum -c would hash the files as well.
    failures += benchListRead(mhlFolder, "md5_list_read_1000000", "large.md5", prepareMD5List, 1000000, true,
                              {"awk", "length($1) == 32 { n++ } END { exit n != 1000000 }"}, "awk");
    return failures == 0 ? 0 : 1;
}
