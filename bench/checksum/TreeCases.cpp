#include "TreeCases.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "checksum/ChecksumActivity.hpp"

namespace bench::checksum {

namespace fs = std::filesystem;
namespace qs = outside::QuillonSecurity;

namespace {

constexpr int kSmallFolders = 100;
constexpr int kSmallFilesPerFolder = 200;  // 20,000 files in all
constexpr std::size_t kSmallFileSize = 4096;
constexpr int kLargeFiles = 8;
constexpr std::uint64_t kLargeFileSize = std::uint64_t{256} << 20;

struct Tree {
    fs::path root;
    // Held only until the cache is warm: our side runs in a child of this
    // process, and a list the child never reads would count in its memory.
    std::vector<fs::path> files;
    std::size_t fileCount = 0;
    std::size_t folders = 0;  // the root among them

    bool warm() {
        fileCount = files.size();
        const bool read = warmCache(files);
        std::vector<fs::path>().swap(files);
        // The freed list goes back to the system, not into the child's pages.
        ::malloc_trim(0);
        return read;
    }
};

std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

bool writeSmallFile(const fs::path& file, std::uint64_t& state) {
    std::uint64_t words[kSmallFileSize / sizeof(std::uint64_t)];
    for (auto& word : words) word = nextRandom(state);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, words, sizeof words) == static_cast<ssize_t>(sizeof words);
    return ::close(fd) == 0 && written;
}

// The many-small-files tree: kSmallFolders folders of kSmallFilesPerFolder
// files. It is made once; a marker beside it says it is complete.
std::optional<Tree> prepareSmallTree(const fs::path& data) {
    Tree tree{data / "small", {}, 0, 1 + kSmallFolders};
    const fs::path marker = data / "small.ready";
    for (int folder = 0; folder < kSmallFolders; ++folder) {
        char folderName[32];
        std::snprintf(folderName, sizeof folderName, "card-%03d", folder);
        for (int file = 0; file < kSmallFilesPerFolder; ++file) {
            char fileName[32];
            std::snprintf(fileName, sizeof fileName, "clip-%05d.bin", folder * kSmallFilesPerFolder + file);
            tree.files.push_back(tree.root / folderName / fileName);
        }
    }
    std::error_code error;
    if (fs::exists(marker, error)) return tree;
    fs::remove_all(tree.root, error);
    std::uint64_t state = 0x5EEDull;
    for (const fs::path& file : tree.files) {
        fs::create_directories(file.parent_path(), error);
        if (error || !writeSmallFile(file, state)) {
            std::fprintf(stderr, "bench_checksum: cannot write %s\n", file.c_str());
            return std::nullopt;
        }
    }
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) return std::nullopt;
    return tree;
}

std::optional<Tree> prepareLargeTree(const fs::path& data) {
    const fs::path root = data / "large";
    auto files = prepareFiles(root, kLargeFiles, kLargeFileSize);
    if (!files) return std::nullopt;
    return Tree{root, std::move(*files), 0, 1};
}

class WaitingDelegate : public sumwise::ChecksumActivityDelegate {
public:
    void activityStatusDidChange(const std::shared_ptr<sumwise::SumwiseActivity>&) override {}
    void activityProgressDidChange(const std::shared_ptr<sumwise::SumwiseActivity>&) override {}
    void activityDidFinish(const std::shared_ptr<sumwise::SumwiseActivity>&) override {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    void checksumActivity(const std::shared_ptr<sumwise::ChecksumActivity>&,
                          const sumwise::ChecksumFileSystemTreeNodePtr&) override {
        ++updates_;  // called on the generation queue alone
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }
    std::size_t updates() const { return updates_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::size_t updates_ = 0;
};

// Our side: the checksum activity over the tree, as the checksum tab runs it.
// Every file and folder must have been handed to the delegate.
bool checksumTree(const Tree& tree, qs::ChecksumType algorithm) {
    auto activity = sumwise::ChecksumActivity::create("bench", {tree.root}, {algorithm});
    auto delegate = std::make_shared<WaitingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    delegate->wait();
    const auto& root = activity->treesToChecksum().front()->rootNode;
    const bool complete = activity->status() == sumwise::RunStatus::completed &&
                          root->checksumLookup.count(algorithm) == 1 &&
                          delegate->updates() == tree.fileCount + tree.folders;
    if (!complete) std::fprintf(stderr, "bench_checksum: the run over %s is incomplete\n", tree.root.c_str());
    return complete;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

struct TreeCase {
    std::string name;
    const Tree* tree;
    qs::ChecksumType algorithm;
    std::string peerName;
    std::vector<std::string> peer;
};

}  // namespace

bool profileSmallTree(const BenchContext& context, int runs) {
    auto small = prepareSmallTree(context.dataFolder / "tree");
    if (!small || !small->warm()) return false;
    for (int run = 0; run < runs; ++run) {
        if (!checksumTree(*small, qs::kChecksumTypeXXHash64)) return false;
    }
    return true;
}

bool runTreeCases(const BenchContext& context) {
    const fs::path data = context.dataFolder / "tree";
    std::error_code error;
    fs::create_directories(data, error);
    auto small = prepareSmallTree(data);
    auto large = prepareLargeTree(data);
    if (!small || !large) {
        std::fprintf(stderr, "bench_checksum: cannot make the trees under %s\n", data.c_str());
        return false;
    }
    if (!small->warm() || !large->warm()) {
        std::fprintf(stderr, "bench_checksum: cannot read the trees\n");
        return false;
    }

    auto xxhsumPipeline = [](const Tree& tree) {
        return std::vector<std::string>{
            "sh", "-c", "find " + shellQuoted(tree.root.string()) + " -type f -print0 | xargs -0 xxhsum -H64"};
    };
    auto hashdeep = [](const Tree& tree) {
        return std::vector<std::string>{"hashdeep", "-r", "-c", "md5", tree.root.string()};
    };
    const std::vector<TreeCase> cases = {
        {"checksum/tree-small-xxhash64", &*small, qs::kChecksumTypeXXHash64, "find+xargs+xxhsum", xxhsumPipeline(*small)},
        {"checksum/tree-small-md5", &*small, qs::kChecksumTypeMD5, "hashdeep", hashdeep(*small)},
        {"checksum/tree-large-xxhash64", &*large, qs::kChecksumTypeXXHash64, "find+xargs+xxhsum", xxhsumPipeline(*large)},
        {"checksum/tree-large-md5", &*large, qs::kChecksumTypeMD5, "hashdeep", hashdeep(*large)},
    };
    bool allRan = true;
    for (const TreeCase& c : cases) {
        // Ours and the peer take turns, as in the file cases.
        std::optional<Measurement> ours;
        std::optional<double> peer;
        bool ran = true;
        for (int run = 0; ran && run < context.repetitions; ++run) {
            const auto oursOnce = measureOurs([&] { return checksumTree(*c.tree, c.algorithm); }, 1);
            const auto peerOnce = timeTool(c.peer, {});
            ran = oursOnce && peerOnce;
            if (!ran) break;
            const double peak = ours ? std::max(ours->peakMiB, oursOnce->peakMiB) : oursOnce->peakMiB;
            const double seconds = ours ? std::min(ours->seconds, oursOnce->seconds) : oursOnce->seconds;
            ours = Measurement{seconds, peak};
            peer = peer ? std::min(*peer, *peerOnce) : *peerOnce;
        }
        if (!ran || !ours || !peer) {
            std::fprintf(stderr, "bench_checksum: case %s could not run\n", c.name.c_str());
            allRan = false;
            continue;
        }
        printResult(c.name, *ours, c.peerName, *peer);
    }
    return allRan;
}

}  // namespace bench::checksum
