#include "compare/ComparisonDecoders.hpp"

#include <mutex>

#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

namespace {

template <class Activity>
ComparisonDecoder decoderOf() {
    return [](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        auto decoded = Activity::fromJson(json);
        if (!decoded.ok()) return decoded.error();
        return std::shared_ptr<SumwiseActivity>(decoded.value());
    };
}

std::mutex& decodersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<NamedComparisonDecoder>& decoderList() {
    static std::vector<NamedComparisonDecoder> list{
        {"FileSystemSingleFileComparisonActivity", decoderOf<FileSystemSingleFileComparisonActivity>()},
        {"FileSystemMultiFileComparisonActivity", decoderOf<FileSystemMultiFileComparisonActivity>()},
        {"FileSystemFileLocationComparisonActivity", {}},
        {"FileSystemDirectoryEqualsComparisonActivity", decoderOf<FileSystemDirectoryEqualsComparisonActivity>()},
        {"FileSystemDirectoryCommonFilesActivity", decoderOf<FileSystemDirectoryCommonFilesActivity>()},
    };
    return list;
}

}  // namespace

std::vector<NamedComparisonDecoder> comparisonDecoders() {
    std::lock_guard lock(decodersMutex());
    return decoderList();
}

void registerFileLocationComparisonDecoder(ComparisonDecoder decoder) {
    std::lock_guard lock(decodersMutex());
    decoderList()[2].decode = std::move(decoder);
}

fnd::Result<std::shared_ptr<SumwiseActivity>> decodeComparisonActivity(const fnd::Json& json) {
    fnd::Error last = fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                                       "The comparison could not be read.", "no comparison decoder accepted it");
    for (const auto& entry : comparisonDecoders()) {
        if (!entry.decode) continue;
        auto activity = entry.decode(json);
        if (activity.ok()) return activity;
        last = activity.error();
    }
    return last;
}

}  // namespace sumwise
