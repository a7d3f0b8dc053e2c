#include "trees/ChecksumTreeBuilder.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "trees/TreeWalkers.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace qs = outside::QuillonSecurity;
using nlohmann::json;

namespace {

std::vector<ChecksumGenerator> makeFolderGenerators(const std::vector<ChecksumType>& algorithms) {
    std::vector<ChecksumGenerator> generators;
    generators.reserve(algorithms.size());
    for (ChecksumType algorithm : algorithms) generators.emplace_back(std::vector<ChecksumType>{algorithm});
    return generators;
}

}  // namespace

ChecksumTreeBuilder::ChecksumTreeBuilder(const std::filesystem::path& rootURL, std::vector<ChecksumType> algorithms)
    : ChecksumTreeBuilder(std::make_shared<ChecksumFileSystemTreeNode>(rootURL.native()), std::move(algorithms)) {}

ChecksumTreeBuilder::ChecksumTreeBuilder(ChecksumFileSystemTreeNodePtr root, std::vector<ChecksumType> algorithms)
    : checksumAlgorithms(algorithms),
      rootNode(std::move(root)),
      generator_(algorithms),
      folderGenerators_(makeFolderGenerators(algorithms)) {}

ChecksumTreeBuilder::~ChecksumTreeBuilder() = default;

bool ChecksumTreeBuilder::cancelled() const {
    return cancelFlag_ != nullptr && cancelFlag_->load(std::memory_order_acquire);
}

float ChecksumTreeBuilder::fractionOf(std::uint64_t bytes) const {
    // All of nothing is done: a tree without bytes is complete, never 0/0.
    if (!(floatingTreeSize > 0.0L)) return 1.0f;
    const long double fraction = static_cast<long double>(bytes) / floatingTreeSize;
    return static_cast<float>(std::clamp(fraction, 0.0L, 1.0L));
}

namespace {

// One step of the post-order run: a file to checksum, or a folder whose
// children have all had their turn.
struct PostorderStep {
    const FileSystemTreeNodePtr* node;
    bool folder;
};

// The steps in the order the post-order run takes them, found without
// recursion so that a deep tree cannot exhaust the stack.
std::vector<PostorderStep> postorderSteps(const FileSystemTreeNodePtr& root) {
    std::vector<PostorderStep> steps;
    if (!walksAsDirectory(*root)) {
        steps.push_back({&root, false});
        return steps;
    }
    struct Frame {
        const FileSystemTreeNodePtr* node;
        std::size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto& children = (*top.node)->children();
        if (top.next < children.size()) {
            const FileSystemTreeNodePtr* child = &children[top.next++];
            if (*child && walksAsDirectory(**child)) {
                stack.push_back({child, 0});
            } else if (*child) {
                steps.push_back({child, false});
            }
        } else {
            steps.push_back({top.node, true});
            stack.pop_back();
        }
    }
    return steps;
}

std::size_t pipelineWorkerCount(std::size_t files) {
    // Enough readers to keep a fast disk and a few cores busy; more would
    // only make a slow card seek back and forth.
    constexpr std::size_t kMaximum = 8;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({files, cores, kMaximum}));
}

}  // namespace

// Reads and hashes the files of a run on a few worker threads, at most
// kWindow files ahead of the builder, and hands each file's outcome to the
// builder's thread in file order. Every progress report the generator made
// for a file is kept, so the builder can make its own progress calls for the
// file in order and on its own thread; a stop asked for in one of them ends
// the file's pass there, exactly as if the generator had been told at once.
//
// Each slot has its own lock, shared only by the builder and the one worker
// on that file, and nobody is woken unless it is known to be waiting: with
// thousands of small files a shared lock or a wake-up per file would cost
// more than the files themselves.
class ChecksumFilePipeline {
public:
    struct Job {
        std::mutex mutex;
        std::condition_variable changed;
        bool builderWaiting = false;
        std::size_t index = kNoIndex;
        bool finished = false;
        std::atomic<bool> abandoned{false};
        std::vector<std::uint64_t> progress;  // bytes read at each report
        // Written by the worker alone until `finished`, then read by the builder.
        std::vector<ChecksumPair> supplied;
        fnd::Status status;
        std::filesystem::path url;  // made on the worker, so the builder's thread need not
        std::optional<fnd::FileAttributes> attributes;  // when the file stayed the same throughout
        bool changedWhileRead = false;
    };
    // Answers true when the pass over the file is to stop.
    using ProgressStep = std::function<bool(std::uint64_t bytesRead)>;

    ChecksumFilePipeline(const ChecksumGenerator& generator, std::vector<const FileSystemTreeNode*> files,
                         const std::atomic<bool>* cancelFlag)
        : generator_(generator), files_(std::move(files)), cancelFlag_(cancelFlag) {
        const std::size_t workers = files_.empty() ? 0 : pipelineWorkerCount(files_.size());
        threads_.reserve(workers);
        try {
            for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& error) {
            // Fewer helpers only means less reading ahead; with none at all
            // the builder's thread does the files itself.
            flog::warning("Could not start a checksum reader: {}", error.what());
        }
    }
    ~ChecksumFilePipeline() {
        shuttingDown_.store(true);
        for (Job& job : slots_) job.abandoned.store(true, std::memory_order_relaxed);
        {
            std::lock_guard lock(windowMutex_);
        }
        windowFree_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    ChecksumFilePipeline(const ChecksumFilePipeline&) = delete;
    ChecksumFilePipeline& operator=(const ChecksumFilePipeline&) = delete;

    // The outcome of file `index` (files are taken in order, each once),
    // after `progressStep` has been called for its reports in order. The job
    // stays the builder's until release().
    Job& take(std::size_t index, const ProgressStep& progressStep) {
        Job& job = slots_[index % kWindow];
        if (threads_.empty()) {
            // No helper could be started: the file is done here and now.
            start(job, index);
            run(job, &progressStep);
            return job;
        }
        std::unique_lock lock(job.mutex);
        std::size_t seen = 0;
        bool stopped = false;
        auto ready = [&] { return job.index == index && (job.finished || job.progress.size() > seen); };
        for (;;) {
            if (!ready()) {
                job.builderWaiting = true;
                job.changed.wait(lock, ready);
                job.builderWaiting = false;
            }
            while (!stopped && seen < job.progress.size()) {
                const std::uint64_t bytes = job.progress[seen++];
                lock.unlock();
                stopped = progressStep(bytes);
                lock.lock();
            }
            if (stopped) {
                job.abandoned.store(true, std::memory_order_relaxed);
                // Whatever the pass made after the stop is not the builder's:
                // it ends as a stopped pass.
                job.builderWaiting = true;
                job.changed.wait(lock, [&] { return job.finished; });
                job.builderWaiting = false;
                job.status = stoppedError();
                job.supplied.clear();
                break;
            }
            if (job.finished && seen == job.progress.size()) break;
        }
        return job;
    }

    void release(std::size_t index) {
        consumed_.store(index + 1);
        // Waiting workers are woken in a batch, once half the window is free
        // (or nothing is left to take), not for every file.
        if (waitingWorkers_.load() == 0) return;
        const std::size_t claimed = next_.load();
        const bool worthWaking = claimed >= files_.size() || index + 1 + kWindow - claimed >= kWindow / 2;
        if (!worthWaking) return;
        {
            std::lock_guard lock(windowMutex_);
        }
        windowFree_.notify_all();
    }

private:
    static constexpr std::size_t kWindow = 256;
    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

    static fnd::Error stoppedError() {
        return fnd::Error::make(qs::kChecksumErrorDomain, qs::kChecksumErrorStopped, "The checksum pass was stopped");
    }

    static void start(Job& job, std::size_t index) {
        job.index = index;
        job.finished = false;
        job.abandoned.store(false, std::memory_order_relaxed);
        job.progress.clear();
        job.supplied.clear();
        job.status = {};
        job.url.clear();
        job.attributes.reset();
        job.changedWhileRead = false;
    }

    bool cancelled() const { return cancelFlag_ != nullptr && cancelFlag_->load(std::memory_order_acquire); }
    bool abandoned(const Job& job) const {
        return job.abandoned.load(std::memory_order_relaxed) || shuttingDown_.load(std::memory_order_relaxed);
    }

    // Claims the next file for a worker, waiting while the window is full.
    // False when there is nothing left or the pipeline is shutting down.
    bool claim(std::size_t& index) {
        for (;;) {
            if (shuttingDown_.load()) return false;
            std::size_t candidate = next_.load();
            if (candidate >= files_.size()) return false;
            if (candidate >= consumed_.load() + kWindow) {
                std::unique_lock lock(windowMutex_);
                waitingWorkers_.fetch_add(1);
                windowFree_.wait(lock, [&] {
                    const std::size_t claimed = next_.load();
                    return shuttingDown_.load() || claimed >= files_.size() || claimed < consumed_.load() + kWindow;
                });
                waitingWorkers_.fetch_sub(1);
                continue;
            }
            if (next_.compare_exchange_weak(candidate, candidate + 1)) {
                index = candidate;
                return true;
            }
        }
    }

    static void wakeBuilderIfWaiting(Job& job, std::unique_lock<std::mutex>& lock) {
        const bool waiting = job.builderWaiting;
        lock.unlock();
        if (waiting) job.changed.notify_one();
    }

    // One file's pass. With `inlineStep` the reports go straight to the
    // builder (there are no helpers); otherwise they are kept for it.
    void run(Job& job, const ProgressStep* inlineStep) {
        if (cancelled() || shuttingDown_.load()) {
            // A cancelled run opens no further file.
            job.status = stoppedError();
            return;
        }
        const FileSystemTreeNode& node = *files_[job.index];
        job.url = node.url();
        const std::filesystem::path& path = job.url;
        qs::ChecksummedFileStamp stamp;
        job.status = generator_.generateChecksumsForFile(
            path,
            [&](double, std::uint64_t bytesRead, bool& stop) {
                if (inlineStep != nullptr) {
                    job.progress.push_back(bytesRead);
                    if ((*inlineStep)(bytesRead)) stop = true;
                    return;
                }
                std::unique_lock lock(job.mutex);
                job.progress.push_back(bytesRead);
                wakeBuilderIfWaiting(job, lock);
                // A cancel is looked at after every read, not only when the
                // builder next takes this file's progress.
                if (abandoned(job) || cancelled()) stop = true;
            },
            [&](const std::string& checksum, ChecksumType algorithm) {
                job.supplied.push_back(ChecksumPair{checksum, algorithm});
            },
            stamp);
        if (!job.status.ok()) return;
        // A digest of a file that changed while it was read belongs to no
        // version of the file. The generator looked at the open file itself
        // before and after its reads.
        if (stamp.changedWhileRead) {
            job.changedWhileRead = true;
            return;
        }
        job.attributes = std::move(stamp.before);
    }

    void work() {
        std::size_t index = 0;
        while (claim(index)) {
            Job& job = slots_[index % kWindow];
            {
                std::lock_guard lock(job.mutex);
                start(job, index);
            }
            try {
                run(job, nullptr);
            } catch (const std::exception& error) {
                job.status = fnd::Error::make(qs::kChecksumErrorDomain, qs::kChecksumErrorRead,
                                              "The file could not be checksummed: " + job.url.native(), error.what());
            }
            std::unique_lock lock(job.mutex);
            job.finished = true;
            wakeBuilderIfWaiting(job, lock);
        }
    }

    const ChecksumGenerator& generator_;
    const std::vector<const FileSystemTreeNode*> files_;
    const std::atomic<bool>* cancelFlag_;
    std::array<Job, kWindow> slots_;
    std::atomic<std::size_t> next_{0};      // the next file a worker takes
    std::atomic<std::size_t> consumed_{0};  // files the builder is done with
    std::atomic<std::size_t> waitingWorkers_{0};
    std::atomic<bool> shuttingDown_{false};
    std::mutex windowMutex_;
    std::condition_variable windowFree_;  // workers wait here while the window is full
    std::vector<std::thread> threads_;
};

void ChecksumTreeBuilder::postorderCalculateChecksumsForTreeRootedAtURL(
    const FileSystemTreeNodePtr& node, const PercentCompleteBlock& percentCompleteBlock,
    const UpdateBlock& updateBlock) {
    if (!node || cancelled()) return;
    const std::vector<PostorderStep> steps = postorderSteps(node);
    std::vector<const FileSystemTreeNode*> files;
    for (const PostorderStep& step : steps) {
        if (!step.folder) files.push_back(step.node->get());
    }
    ChecksumFilePipeline pipeline(generator_, std::move(files), cancelFlag_);
    std::size_t fileIndex = 0;
    for (const PostorderStep& step : steps) {
        // A cancel ends the run between steps: no further file is taken and
        // no folder above gets a digest.
        if (cancelled()) return;
        if (step.folder) {
            checksumFolder(*step.node, updateBlock);
        } else {
            checksumFile(*step.node, fileIndex++, pipeline, percentCompleteBlock, updateBlock);
        }
    }
}

void ChecksumTreeBuilder::storeChecksum(const FileSystemTreeNodePtr& node, const ChecksumPair& pair,
                                        const UpdateBlock& updateBlock, bool& stop) {
    if (storeChecksumValues) {
        if (auto* checksumNode = dynamic_cast<ChecksumFileSystemTreeNode*>(node.get())) {
            checksumNode->checksumLookup[pair.algorithm] = pair.value;
        }
    }
    if (updateBlock) updateBlock(node, pair, stop);
}

void ChecksumTreeBuilder::checksumFile(const FileSystemTreeNodePtr& node, std::size_t fileIndex,
                                       ChecksumFilePipeline& pipeline,
                                       const PercentCompleteBlock& percentCompleteBlock,
                                       const UpdateBlock& updateBlock) {
    std::uint64_t fileBytes = 0;
    const std::uint64_t startingTotal = totalFileBytesChecksummed;
    auto& job = pipeline.take(fileIndex, [&](std::uint64_t bytesRead) {
        bool stopProgress = false;
        fileBytes = bytesRead;
        fileChecksumProgress = fractionOf(startingTotal + bytesRead);
        if (percentCompleteBlock) percentCompleteBlock(fileChecksumProgress, stopProgress);
        return stopProgress;
    });
    totalFileBytesChecksummed += fileBytes;

    if (!job.status.ok()) {
        if (job.status.error().code != qs::kChecksumErrorStopped) {
            flog::warning("Could not checksum {}: {}", job.url.native(), job.status.error().message());
        }
    } else if (job.changedWhileRead || !job.attributes) {
        flog::warning("{} changed while its checksum was computed; no checksum is kept", job.url.native());
    } else {
        if (auto* checksumNode = dynamic_cast<ChecksumFileSystemTreeNode*>(node.get())) {
            checksumNode->checksummedAttributes = ChecksummedAttributes{
                job.attributes->size, job.attributes->creationDate, job.attributes->modificationDate};
        }
        // Whatever the update callback sets here, the run goes on: a file's
        // checksums are all handed over.
        bool stopUpdate = false;
        storedFileURL_ = &job.url;
        for (const auto& pair : job.supplied) storeChecksum(node, pair, updateBlock, stopUpdate);
        storedFileURL_ = nullptr;
    }
    pipeline.release(fileIndex);
}

void ChecksumTreeBuilder::checksumFolder(const FileSystemTreeNodePtr& node, const UpdateBlock& updateBlock) {
    if (node->walkState() == WalkState::unlisted) {
        // Its entries are unknown, and the digest of an empty folder would
        // claim otherwise.
        flog::warning("{} could not be listed; it gets no folder checksum", node->url().native());
        return;
    }
    struct Entry {
        std::string key;
        const FileSystemTreeNode* child;
    };
    std::vector<Entry> entries;
    entries.reserve(node->children().size());
    for (const auto& child : node->children()) entries.push_back({nfcName(child->pathComponent()), child.get()});
    // Every child takes part, also two names that compose alike.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.child->pathComponent() < b.child->pathComponent();
    });

    bool stopFolder = false;
    for (std::size_t index = 0; index < checksumAlgorithms.size() && !stopFolder; ++index) {
        const ChecksumType algorithm = checksumAlgorithms[index];
        std::vector<std::uint8_t> bytes;
        bool complete = true;
        for (const auto& entry : entries) {
            const auto* checksumChild = dynamic_cast<const ChecksumFileSystemTreeNode*>(entry.child);
            std::optional<std::vector<std::uint8_t>> digest;
            if (checksumChild != nullptr) {
                auto it = checksumChild->checksumLookup.find(algorithm);
                if (it != checksumChild->checksumLookup.end()) digest = ChecksumGenerator::dataFromHexString(it->second);
            }
            if (!digest) {
                flog::warning("No checksum node or value was found where one should have existed");
                complete = false;
                continue;
            }
            bytes.insert(bytes.end(), digest->begin(), digest->end());
        }
        // A folder digest that leaves a child out would match a folder that
        // lacks that child: without every child's digest there is none.
        if (!complete) continue;
        std::vector<ChecksumPair> supplied;
        const auto status = folderGenerators_[index].generateChecksumForData(
            bytes, [](double, std::uint64_t, bool&) {},
            [&](const std::string& checksum, ChecksumType suppliedAlgorithm) {
                supplied.push_back(ChecksumPair{checksum, suppliedAlgorithm});
            });
        if (!status.ok()) continue;
        for (const auto& pair : supplied) storeChecksum(node, pair, updateBlock, stopFolder);
    }
}

json ChecksumTreeBuilder::encode() const {
    json out = json::object();
    out["progress"] = fileChecksumProgress;
    out["bytesChecksummed"] = totalFileBytesChecksummed;
    out["treeSize"] = totalTreeSize;
    out["rootNodeData"] = fnd::base64Encode(FileSystemTreeNode::archivedData(*rootNode));
    json algorithms = json::array();
    for (ChecksumType algorithm : checksumAlgorithms) algorithms.push_back(algorithm);
    out["algorithms"] = std::move(algorithms);
    return out;
}

fnd::Result<ChecksumTreeBuilderPtr> ChecksumTreeBuilder::decode(const json& object) {
    if (!object.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, 4864, "The checksum tree could not be read.",
                                "ChecksumTreeBuilder: not an object");
    }
    fnd::JsonReader reader(object, "ChecksumTreeBuilder");
    const double progress = reader.required<double>("progress");
    std::vector<ChecksumType> algorithms;
    if (auto list = reader.optional<fnd::Json>("algorithms"); list && list->is_array()) {
        bool valid = true;
        for (const auto& element : *list) {
            auto number = fnd::jsonValueAs<std::uint64_t>(element);
            if (!number) {
                valid = false;
                break;
            }
            algorithms.push_back(*number);
        }
        if (!valid) algorithms.clear();
    }
    const auto bytesChecksummed = reader.required<std::uint64_t>("bytesChecksummed");
    const auto treeSize = reader.required<std::uint64_t>("treeSize");
    const auto rootData = reader.required<fnd::Data>("rootNodeData");
    if (!reader.ok()) return reader.error();

    auto root = FileSystemTreeNode::unarchiveTree(rootData, ChecksumFileSystemTreeNode::kClassName);
    if (!root.ok()) return root.error();
    auto checksumRoot = std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(root.value());
    if (!checksumRoot) {
        return fnd::Error::make(fnd::kKeyedArchiveErrorDomain, 4864, "The checksum tree could not be read.",
                                "the archived root is no checksum tree node");
    }
    ChecksumTreeBuilderPtr builder(new ChecksumTreeBuilder(std::move(checksumRoot), std::move(algorithms)));
    builder->fileChecksumProgress = static_cast<float>(std::clamp(progress, 0.0, 1.0));
    builder->totalFileBytesChecksummed = bytesChecksummed;
    builder->totalTreeSize = treeSize;
    return builder;
}

}  // namespace sumwise
