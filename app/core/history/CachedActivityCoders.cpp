#include "history/CachedActivityCoders.hpp"

#include <exception>
#include <utility>

#include "checksum/ChecksumActivity.hpp"
#include "compare/ComparisonBasis.hpp"
#include "compare/ComparisonDecoders.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "progress/ProgressViewModel.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "verify/FileVerificationActivity.hpp"

namespace sumwise {

namespace fnd = outside::foundation;

namespace {
constexpr std::size_t kSlotCount = static_cast<std::size_t>(CachedActivitySlot::directoryContainsComparison) + 1;

CachedActivityCoder checksumCoder() {
    CachedActivityCoder coder;
    coder.encode = [](const SumwiseActivity& activity) -> std::optional<fnd::Json> {
        const auto* checksum = dynamic_cast<const ChecksumActivity*>(&activity);
        if (!checksum) return std::nullopt;
        return checksum->encode();
    };
    coder.decode = [](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        auto decoded = ChecksumActivity::decode(json);
        if (!decoded) return decoded.error();
        return std::shared_ptr<SumwiseActivity>(std::move(decoded.value()));
    };
    return coder;
}
template <class Activity>
std::optional<fnd::Json> plainJsonOf(const SumwiseActivity& activity) {
    const auto* typed = dynamic_cast<const Activity*>(&activity);
    if (!typed) return std::nullopt;
    return typed->toJson();
}

template <class Activity>
std::optional<fnd::Json> checkedJsonOf(const SumwiseActivity& activity) {
    const auto* typed = dynamic_cast<const Activity*>(&activity);
    if (!typed) return std::nullopt;
    auto json = typed->toJson();
    if (!json) return std::nullopt;
    return json.value();
}

template <class Activity>
fnd::Result<std::shared_ptr<SumwiseActivity>> decodeAs(const fnd::Json& json) {
    auto decoded = Activity::fromJson(json);
    if (!decoded) return decoded.error();
    return std::shared_ptr<SumwiseActivity>(std::move(decoded.value()));
}

// The comparison area keeps its own ordered decoder list (a class may fill
// its entry later), so each slot asks that list at decoding time.
CachedActivityCoder::Decode comparisonDecoderNamed(std::string className) {
    return [className](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        for (const auto& entry : comparisonDecoders()) {
            if (entry.className == className && entry.decode) return entry.decode(json);
        }
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError, className + " has no decoder");
    };
}

}  // namespace

CachedActivityCoders::CachedActivityCoders()
    : coders_(kSlotCount), titles_(kSlotCount), descriptions_(kSlotCount) {
    auto slot = [this](CachedActivitySlot s) -> CachedActivityCoder& { return coders_[static_cast<std::size_t>(s)]; };
    slot(CachedActivitySlot::checksum) = checksumCoder();

    auto& verification = slot(CachedActivitySlot::fileVerification);
    verification.encode = &plainJsonOf<FileVerificationActivity>;
    verification.decode = &decodeAs<FileVerificationActivity>;
    titles_[static_cast<std::size_t>(CachedActivitySlot::fileVerification)] = [](const SumwiseActivity& activity) -> std::optional<std::string> {
        const auto* verify = dynamic_cast<const FileVerificationActivity*>(&activity);
        if (!verify) return std::nullopt;
        // The kind of list is named: an MHL, an ASC MHL history or a checksum list.
        return verificationListKindName(verify->listKind()) + " of " + verify->verifyFilePath().filename().string();
    };

    descriptions_[static_cast<std::size_t>(CachedActivitySlot::fileVerification)] =
        [](const SumwiseActivity& activity) -> std::optional<std::string> {
        const auto* verify = dynamic_cast<const FileVerificationActivity*>(&activity);
        if (!verify) return std::nullopt;
        // The card (the list's folder, or the folder an ASC MHL history seals)
        // and the list, then what the run found.
        std::filesystem::path card = verify->verifyFilePath().parent_path();
        if (verify->listKind() == VerificationListKind::ascMHL) card = card.parent_path();
        return "Card " + card.string() + ", list " + verify->verifyFilePath().string() + ": " +
               verify->accountDescription();
    };
    // One description serves every comparison class.
    descriptions_[static_cast<std::size_t>(CachedActivitySlot::directoryEqualsComparison)] =
        [](const SumwiseActivity& activity) -> std::optional<std::string> {
        auto basis = comparisonBasisDescription(activity);
        if (!basis) return std::nullopt;
        return comparedSentence(*basis);
    };

    auto& report = slot(CachedActivitySlot::reportGeneration);
    report.encode = &plainJsonOf<ReportGenerationActivity>;
    report.decode = &decodeAs<ReportGenerationActivity>;

    slot(CachedActivitySlot::singleFileComparison) = {&plainJsonOf<FileSystemSingleFileComparisonActivity>,
                                                      comparisonDecoderNamed("FileSystemSingleFileComparisonActivity")};
    slot(CachedActivitySlot::multiFileComparison) = {&plainJsonOf<FileSystemMultiFileComparisonActivity>,
                                                     comparisonDecoderNamed("FileSystemMultiFileComparisonActivity")};
    slot(CachedActivitySlot::fileLocationComparison) = {{}, comparisonDecoderNamed("FileSystemFileLocationComparisonActivity")};
    slot(CachedActivitySlot::directoryEqualsComparison) = {
        &checkedJsonOf<FileSystemDirectoryEqualsComparisonActivity>,
        comparisonDecoderNamed("FileSystemDirectoryEqualsComparisonActivity")};
    slot(CachedActivitySlot::directoryCommonFilesComparison) = {
        &plainJsonOf<FileSystemDirectoryCommonFilesActivity>,
        comparisonDecoderNamed("FileSystemDirectoryCommonFilesActivity")};
}

CachedActivityCoders& CachedActivityCoders::shared() {
    // Never destroyed: activities may still be written while the process exits.
    static auto* coders = new CachedActivityCoders();
    return *coders;
}

void CachedActivityCoders::registerCoder(CachedActivitySlot slot, CachedActivityCoder coder) {
    std::lock_guard lock(mutex_);
    coders_.at(static_cast<std::size_t>(slot)) = std::move(coder);
}

bool CachedActivityCoders::hasCoder(CachedActivitySlot slot) const {
    std::lock_guard lock(mutex_);
    const auto& coder = coders_.at(static_cast<std::size_t>(slot));
    return coder.encode || coder.decode;
}

std::vector<CachedActivityCoder> CachedActivityCoders::snapshot() const {
    std::lock_guard lock(mutex_);
    return coders_;
}

std::optional<fnd::Json> CachedActivityCoders::encode(const SumwiseActivity& activity) const {
    for (const auto& coder : snapshot()) {
        if (!coder.encode) continue;
        try {
            if (auto json = coder.encode(activity)) return json;
        } catch (const std::exception&) {
            // A coder that throws counts as one that cannot encode.
        }
    }
    return std::nullopt;
}

void CachedActivityCoders::registerTitle(CachedActivitySlot slot, CachedActivityTitle title) {
    std::lock_guard lock(mutex_);
    titles_.at(static_cast<std::size_t>(slot)) = std::move(title);
}

std::optional<std::string> CachedActivityCoders::title(const SumwiseActivity& activity) const {
    std::vector<CachedActivityTitle> titles;
    {
        std::lock_guard lock(mutex_);
        titles = titles_;
    }
    for (const auto& title : titles) {
        if (!title) continue;
        try {
            if (auto text = title(activity)) return text;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

void CachedActivityCoders::registerDescription(CachedActivitySlot slot, CachedActivityDescription description) {
    std::lock_guard lock(mutex_);
    descriptions_.at(static_cast<std::size_t>(slot)) = std::move(description);
}

std::string CachedActivityCoders::description(const SumwiseActivity& activity) const {
    std::vector<CachedActivityDescription> descriptions;
    {
        std::lock_guard lock(mutex_);
        descriptions = descriptions_;
    }
    for (const auto& description : descriptions) {
        if (!description) continue;
        try {
            if (auto text = description(activity)) return *text;
        } catch (const std::exception&) {
        }
    }
    return {};
}

std::shared_ptr<SumwiseActivity> CachedActivityCoders::decode(const fnd::Json& json) const {
    for (const auto& coder : snapshot()) {
        if (!coder.decode) continue;
        try {
            auto decoded = coder.decode(json);
            if (decoded && decoded.value()) return decoded.value();
        } catch (const std::exception&) {
            // Malformed input must never end the program; try the next class.
        }
    }
    return nullptr;
}

}  // namespace sumwise
