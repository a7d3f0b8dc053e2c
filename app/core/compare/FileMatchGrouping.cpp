/*
 * Sorts files into buckets of equal ones and turns the buckets that hold a source file into match
 * groups. groupMatchingFiles fills the buckets by attributes or by checksum text; buildGroup then
 * makes or extends a group from one bucket, through a map from source path to group that is shared
 * across buckets. checksumAttributes is separate and computes checksums only when equal sizes
 * leave the question open or the caller forces it.
 */
#include "compare/FileMatchGrouping.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using outside::QuillonSecurity::ChecksumGenerator;

namespace {

using Bucket = std::vector<FileComparisonAttributesPtr>;

struct PathSets {
    std::unordered_set<std::string> sources;
    std::unordered_set<std::string> targets;
};

// Paths compare exactly: on this system two spellings that differ in letter
// case are two files.
void buildGroup(const Bucket& bucket, const PathSets& paths, std::vector<FileComparisonAttributesGroupPtr>& result,
                std::unordered_map<std::string, FileComparisonAttributesGroupPtr>& groupBySource,
                bool includeAllBucketMembers) {
    auto sourceIt = std::find_if(bucket.begin(), bucket.end(), [&](const FileComparisonAttributesPtr& item) {
        return paths.sources.count(item->url().native()) > 0;
    });
    // A bucket of targets alone makes no group. A second source in a bucket heads nothing there
    // and joins only as a target or when all members are taken.
    if (sourceIt == bucket.end()) return;
    const FileComparisonAttributesPtr& source = *sourceIt;
    const std::string& sourcePath = source->url().native();

    FileComparisonAttributesGroupPtr group;
    // One source can lead several buckets, since a file enters one bucket per checksum supplied.
    // With two algorithms the second bucket finds the group made for the first and adds to it.
    if (auto it = groupBySource.find(sourcePath); it != groupBySource.end()) {
        group = it->second;
    } else {
        group = std::make_shared<FileComparisonAttributesGroup>(source);
        groupBySource.emplace(sourcePath, group);
        result.push_back(group);
    }
    // A path in both lists has two objects. With source a and targets a and b, all equal, the
    // group of a lists the second a and b. A repeat among the sources only is left out unless all
    // members are taken.
    const bool sourceIsTarget = paths.targets.count(sourcePath) > 0;
    for (const auto& item : bucket) {
        if (item == source) continue;
        if (includeAllBucketMembers) {
            group->matchingAttributes.push_back(item);
            continue;
        }
        const std::string& path = item->url().native();
        if (path == sourcePath && !sourceIsTarget) continue;
        if (paths.targets.count(path) > 0) group->matchingAttributes.push_back(item);
    }
}

outside::foundation::Status generatorChecksum(const ChecksumGenerator& generator, const fs::path& file,
                                              const ChecksumGenerator::ProgressBlock& progress,
                                              const ChecksumGenerator::SupplyBlock& supply) {
    return generator.generateChecksumsForFile(file, progress, supply);
}

}  // namespace

std::vector<FileComparisonAttributesGroupPtr> groupMatchingFiles(
    const std::vector<fs::path>& sourceFiles, const std::vector<fs::path>& targetFiles,
    const std::optional<std::vector<ChecksumType>>& checksumAlgorithms, FileEqualityAttributes equalityAttributes,
    bool includeAllBucketMembers, const GroupingProgressBlock& progress, const ChecksumFileFunction& checksumFile) {
    // Sources go first so that they open the buckets and targets are then measured against them.
    std::vector<fs::path> allFiles = sourceFiles;
    allFiles.insert(allFiles.end(), targetFiles.begin(), targetFiles.end());
    PathSets paths;
    for (const auto& file : sourceFiles) paths.sources.insert(file.native());
    for (const auto& file : targetFiles) paths.targets.insert(file.native());

    std::vector<Bucket> buckets;
    if (!checksumAlgorithms) {
        for (const auto& file : allFiles) {
            auto item = std::make_shared<FileComparisonAttributes>(file);
            item->equalityAttributes = equalityAttributes;
            // Only the front file is compared, so members agree with it but were not compared with
            // each other. By size alone, files of 10, 10 and 20 bytes give two buckets. The path
            // test lets a repeated file join its own bucket even when its attributes cannot be
            // read, because unknown values count as different.
            auto home = std::find_if(buckets.begin(), buckets.end(), [&](Bucket& bucket) {
                FileComparisonAttributes& first = *bucket.front();
                return first.url() == item->url() || first.differences(*item).isEmpty();
            });
            if (home != buckets.end()) {
                home->push_back(std::move(item));
            } else {
                buckets.push_back(Bucket{std::move(item)});
            }
        }
    } else {
        // Sizes weigh the progress; a file of unknown size weighs nothing.
        std::vector<std::optional<std::uint64_t>> sizes;
        sizes.reserve(allFiles.size());
        std::uint64_t total = 0;
        for (const auto& file : allFiles) {
            sizes.push_back(sizeOfFileAtPath(file));
            if (sizes.back()) total += *sizes.back();
        }
        // Buckets keep the order in which their checksum text first came, so
        // the groups (and the reports made of them) come out the same each run.
        std::unordered_map<std::string, std::size_t> bucketIndex;
        float overall = 0.0f;
        bool stop = false;
        const ChecksumGenerator generator(*checksumAlgorithms);
        for (std::size_t index = 0; index < allFiles.size(); ++index) {
            auto item = std::make_shared<FileComparisonAttributes>(allFiles[index]);
            const bool sized = sizes[index].has_value();
            // Files of 300 and 100 bytes get shares of 0.75 and 0.25, so halfway through the
            // second the overall value is 0.75 + 0.125 = 0.875. The test on total avoids dividing
            // by zero when all files are empty.
            const float share = sized && total > 0
                                    ? static_cast<float>(static_cast<long double>(*sizes[index]) /
                                                         static_cast<long double>(total))
                                    : 0.0f;
            auto progressBlock = [&](double fraction, std::uint64_t, bool& generatorStop) {
                if (!sized) return;
                if (progress) {
                    const float value = std::clamp(overall + static_cast<float>(fraction) * share, 0.0f, 1.0f);
                    progress(value, stop);
                }
                if (stop) generatorStop = true;
            };
            auto supplyBlock = [&](const std::string& text, ChecksumType algorithm) {
                item->checksumLookup[algorithm] = text;
                // The current count is the index the new bucket is about to get, so the append
                // must follow at once. An index stays valid when the vector grows, which a pointer
                // to a bucket would not.
                auto [it, inserted] = bucketIndex.emplace(text, buckets.size());
                if (inserted) buckets.emplace_back();
                buckets[it->second].push_back(item);
            };
            // A pass that was stopped or could not read supplies nothing, and
            // the file then stays out of every bucket.
            if (checksumFile) {
                (void)checksumFile(allFiles[index], progressBlock, supplyBlock);
            } else {
                (void)generatorChecksum(generator, allFiles[index], progressBlock, supplyBlock);
            }
            overall = std::min(1.0f, overall + share);
        }
        // Files of unknown size add nothing and float sums round, so the total can end below 1;
        // with no size known it is still 0 here.
        if (progress && overall < 1.0f) {
            overall = 1.0f;
            progress(1.0f, stop);
        }
    }

    std::vector<FileComparisonAttributesGroupPtr> result;
    std::unordered_map<std::string, FileComparisonAttributesGroupPtr> groupBySource;
    for (const auto& bucket : buckets) buildGroup(bucket, paths, result, groupBySource, includeAllBucketMembers);
    return result;
}

std::vector<FileComparisonAttributesPtr> checksumAttributes(const std::vector<fs::path>& files,
                                                            const std::vector<ChecksumType>& algorithms,
                                                            bool force, const GroupingProgressBlock& progress) {
    std::vector<FileComparisonAttributesPtr> objects;
    std::set<std::uint64_t> distinctSizes;
    bool anyUnknown = false;
    for (const auto& file : files) {
        auto item = std::make_shared<FileComparisonAttributes>(file);
        item->equalityAttributes = FileEqualityAttributes::size;
        if (auto size = item->size()) {
            distinctSizes.insert(*size);
        } else {
            anyUnknown = true;
        }
        objects.push_back(std::move(item));
    }
    const bool sameSize = !anyUnknown && distinctSizes.size() == 1;
    // Files of 10, 10 and 12 bytes already differ, so they come back without checksums unless
    // force is set. Returning on an empty list also keeps the division below from having a zero
    // divisor.
    if (!(sameSize || force) || objects.empty()) return objects;

    const ChecksumGenerator generator(algorithms);
    // Files weigh the same here whatever their size: with four, halfway through the third is 0.5 +
    // 0.125 = 0.625.
    const float step = 1.0f / static_cast<float>(objects.size());
    float done = 0.0f;
    bool stop = false;
    for (auto& item : objects) {
        (void)generator.generateChecksumsForFile(
            item->url(),
            [&](double fraction, std::uint64_t, bool& generatorStop) {
                if (progress) progress(std::clamp(done + static_cast<float>(fraction) * step, 0.0f, 1.0f), stop);
                if (stop) generatorStop = true;
            },
            [&](const std::string& text, ChecksumType algorithm) { item->checksumLookup[algorithm] = text; });
        // The progress callback sets the flag during the pass. Leaving the loop keeps the later
        // files at size comparison, and the objects are still returned.
        if (stop) {
            item->equalityAttributes = FileEqualityAttributes::size;
            break;
        }
        item->equalityAttributes = FileEqualityAttributes(9);
        done += step;
    }
    return objects;
}

}  // namespace sumwise
