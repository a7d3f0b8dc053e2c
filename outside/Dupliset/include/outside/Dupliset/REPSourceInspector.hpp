#pragma once
// The inspection of a replication bundle's sources: it discovers every file
// below the dropped items, counts files and bytes, checksums the files when
// asked, makes their thumbnails while thumbnail generation is on, walks them
// for its callers and offers the result to the report manager. Inspection runs
// on the inspector's own queue; the walks run on the caller's thread and return
// after their last handler call.
//
// Thumbnails: the first walk makes them on a few threads of its own, running
// ahead of the walk; the walk hands a file to its handler once that file's
// thumbnail is made or known to be impossible, so the walk's progress follows
// the thumbnails too. prepareForReporting makes any that no walk made. They are
// kept with the file records as PNG data, at most kREPThumbnailPixelSize a side
// and kREPThumbnailMemoryBudget in all (beyond that no more are kept). A movie gets
// kREPThumbnailsPerClip of them while the setting kREPPreferencesGenerateMultipleThumbnails
// is on (read when thumbnail making starts), else only its first frame.
//
// Report location: the inspection makes one folder of its own directly inside
// the report-location root, holding one replication ".xml" that lists the
// sources and files. When asked to destroy it after reporting, the inspector
// removes only that file and, when then empty, that folder; nothing it did
// not make.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/Dupliset/REPReplicationBundle.hpp"
#include "outside/Paperlyn/RPTReportSource.hpp"
#include "outside/Thumbnailer/ThumbnailMaker.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace outside::foundation {
class UserDefaults;
}

namespace outside::Dupliset {

// One item found below a source.
struct REPFileRecord {
    std::filesystem::path filePath;
    // The dropped item the file belongs to, with the same path text as the item.
    std::filesystem::path rootURL;
    bool isFolder = false;
    std::uint64_t size = 0;
    std::optional<foundation::Date> modificationDate;
    // The first checksum computed, and its algorithm number (0: none).
    std::optional<std::string> checksumValue;
    std::uint64_t checksumType = 0;
    std::vector<QuillonSecurity::ChecksumPair> checksums;
    // The file's thumbnail, once one was made: a movie's first frame.
    std::shared_ptr<const Thumbnailer::Thumbnail> thumbnail;
    // With several thumbnails a clip, the movie's frames further into it, in order.
    std::vector<std::shared_ptr<const Thumbnailer::Thumbnail>> moreThumbnails;
};

inline constexpr int kREPThumbnailPixelSize = 128;
inline constexpr std::size_t kREPThumbnailMemoryBudget = 256u << 20;
// Thumbnails a movie gets while kREPPreferencesGenerateMultipleThumbnails is on, spread
// evenly over its length from its first frame; one (the first frame) while it is off.
inline constexpr int kREPThumbnailsPerClip = 4;

class REPSourceInspector : public Paperlyn::RPTReportSource, public std::enable_shared_from_this<REPSourceInspector> {
public:
    using CompletionBlock = std::function<void(const std::shared_ptr<REPSourceInspector>& inspector)>;
    using DiscoveryHandler = std::function<void(const std::filesystem::path& rootURL, const std::filesystem::path& fileURL,
                                                bool isFolder, bool& stop, double fraction)>;
    using UpdateHandler = std::function<void(double fraction)>;
    using FileHandler = std::function<void(const std::filesystem::path& rootURL, const std::filesystem::path& fileURL,
                                           const REPFileRecord* record, double fraction)>;

    // initWithReplicationBundle
    static std::shared_ptr<REPSourceInspector> create(std::shared_ptr<REPReplicationBundle> bundle);
    ~REPSourceInspector() override;

    // ORs an algorithm number into the checksums the walks compute; 0 adds none.
    void addChecksumType(std::uint64_t type);
    void setShouldRunThumbnailGeneration(bool value);
    void setGenerateUserReports(bool value);
    void setUseCommonLogFolder(bool value);
    void setCommonLogFolderLocation(const std::string& path);
    void setName(const std::string& name);
    void setReportFileName(const std::string& name);
    void setBypassCommonLogUniquenessCheck(bool value);
    void setDestroyReportLocationAfterReporting(bool value);
    void setTaskType(std::int64_t type);
    // The store the inspector reads its own settings from (hidden files, thumbnails a
    // clip); the standard one while none is set. It must outlive the inspection.
    void setUserDefaults(foundation::UserDefaults* defaults);

    // Starts the inspection on the inspector's queue; completion is called once,
    // there, when it is ready (also when it was cancelled or found nothing).
    // The drive block is not called: there are no targets to map.
    void replicatorInitalizeWithCompletionBlock(CompletionBlock completion, std::function<void()> driveRelationshipsMappedBlock);

    // Every folder and file, without checksums.
    void filePathDiscoveryWalkReplicationSource(const DiscoveryHandler& handler);
    // Checksums the files (when checksum types were added), reporting progress only.
    void walkReplicationSourceWithUpdate(const UpdateHandler& handler);
    // Checksums the files (when checksum types were added) and hands each over.
    void walkReplicationSource(const FileHandler& handler);

    // Makes the thumbnails no walk made (while thumbnail generation is on).
    void prepareForReporting();
    // Stops the inspection and the walks; block is called once the inspection
    // has stopped.
    void replicatorCancel(std::function<void()> block);
    bool isCancelled() const { return cancelled_.load(); }

    std::uint64_t totalFilesInReplicationStructure() const;
    // Files with a thumbnail.
    std::uint64_t totalFilesWithThumbnails() const;
    // Files with a thumbnail, as the report counts its media items.
    std::uint64_t thumbnailsGenerated() const;
    std::uint64_t bytesAtSource() const;
    std::uint64_t checksumTypes() const { return checksumTypes_.load(); }
    // The inspection's own folder, once the inspection has made it.
    std::optional<std::filesystem::path> reportLocation() const;
    std::vector<REPFileRecord> fileRecords() const;

    // The report manager's view.
    std::string reportName() const override;
    std::filesystem::path reportFolderLocation() const override;
    std::string reportFileName() const override;
    std::vector<Paperlyn::RPTReportFileRecord> reportFileRecords() const override;

    explicit REPSourceInspector(std::shared_ptr<REPReplicationBundle> bundle);

private:
    void inspect();
    void makeReportLocation();
    void checksumFiles(const std::function<void(std::size_t index, double fraction)>& afterEach);
    void destroyReportLocation();
    foundation::UserDefaults& defaults() const;
    struct ThumbnailWork;
    struct ThumbnailsJoined;
    // Starts making the missing thumbnails; null when generation is off or all are made.
    std::shared_ptr<ThumbnailWork> startThumbnails();
    // Returns once the record's thumbnail is settled, or the inspection was cancelled.
    void waitForThumbnail(ThumbnailWork& work, std::size_t index);
    void finishThumbnails(const std::shared_ptr<ThumbnailWork>& work);
    void keepThumbnails(std::size_t index, const std::filesystem::path& file, std::vector<Thumbnailer::Thumbnail> thumbnails);

    std::shared_ptr<REPReplicationBundle> bundle_;
    std::atomic<std::uint64_t> checksumTypes_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> inspecting_{false};

    mutable std::mutex mutex_;
    bool thumbnails_ = false;
    bool userReports_ = false;
    bool useCommonLogFolder_ = false;
    std::string commonLogFolder_;
    std::string name_;
    std::string reportFileName_;
    bool bypassUniqueness_ = false;
    bool destroyReportLocation_ = false;
    std::int64_t taskType_ = 0;
    foundation::UserDefaults* defaults_ = nullptr;
    std::vector<REPFileRecord> records_;
    bool checksummed_ = false;
    bool thumbnailsMade_ = false;
    bool thumbnailBudgetReached_ = false;
    std::size_t thumbnailBytes_ = 0;
    std::optional<std::filesystem::path> reportLocation_;
    std::optional<std::filesystem::path> replicationFile_;

    std::shared_ptr<foundation::SerialQueue> queue_;
};

}  // namespace outside::Dupliset
