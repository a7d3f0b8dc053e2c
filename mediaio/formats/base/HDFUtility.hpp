#pragma once
// The base of every format utility. A utility describes one camera card layout,
// clip folder or file kind, and answers questions about one file or folder: its
// role in a recording (node type), what of it can be played (playback level), its
// metadata, the files that belong to the same clip and its start timecode. This
// class answers every question with a neutral default, so the format aggregate can
// put any utility in any ordered list and ask it anything; each family overrides what
// its format needs.
//
// Every utility class keeps one process-wide instance (sharedInstance). A class that
// declares no sharedInstance of its own answers with its nearest ancestor's instance,
// as C++ name lookup does. Two utilities are equal exactly when they are of the same
// class; list operations of the aggregate rely on that.
//
// Paths stand for the file URLs of the operations; an empty path stands for no URL.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/base/HDFEnumerations.hpp"
#include "formats/base/MetadataValue.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::QuillonAVMediaFoundation {
class AVMVideoMediaEssence;
class AVMAudioMediaEssence;
}  // namespace outside::QuillonAVMediaFoundation

namespace mediorb {

class HDFUtility;
using HDFUtilityPtr = std::shared_ptr<HDFUtility>;

class HDFUtility : public std::enable_shared_from_this<HDFUtility> {
public:
    using LevelHandler = std::function<void(std::uint64_t)>;
    using MetadataHandler = std::function<void(MetadataDictionary)>;
    using SidecarBlock = std::function<void(const std::filesystem::path& url, bool& stop)>;

    HDFUtility();
    virtual ~HDFUtility() = default;
    HDFUtility(const HDFUtility&) = delete;
    HDFUtility& operator=(const HDFUtility&) = delete;

    // The class's name as archives carry it under "$class" ("HDFRedUtility").
    virtual std::string className() const { return "HDFUtility"; }

    // Identity. The name is also the value stored under kHDFMediaMetadataMediaFormat
    // and the name the aggregate looks utilities up by.
    const std::string& name() const { return name_; }
    std::string displayMask() const;
    void setDisplayMask(std::string displayMask);
    std::uint64_t nativePlaybackEngine() const { return nativePlaybackEngine_; }
    std::uint64_t manufacturer() const { return manufacturer_; }
    std::uint64_t mediaFileFormat() const { return mediaFileFormat_; }

    // Same class, whatever the state.
    bool isEqualToUtility(const HDFUtility& other) const;
    friend bool operator==(const HDFUtility& a, const HDFUtility& b) { return a.isEqualToUtility(b); }

    // --- Questions about one item, with their defaults ---

    // The item's role in this format; 0: none.
    virtual std::uint64_t nodeTypeOfFileAtURL(const std::filesystem::path& url) const;
    // Which node-type bits of the item this utility can play. The handler is called
    // exactly once; the default calls it at once, on the calling thread, with 0.
    virtual void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                        LevelHandler completionHandler) const;
    // The item's role, reported once through the handler; the default reports 0 at once.
    virtual void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                                   LevelHandler completionHandler) const;
    // Yes when the path names an existing item that is no folder.
    virtual bool itemAtURLExistsAndIsAFile(const std::filesystem::path& url) const;
    // Packed BCD; kInvalidBCDTimecode when there is none.
    virtual std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const;
    virtual std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const;
    // The files that together make up the item's clip, in order; empty by default.
    virtual std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const;
    // The files that continue the same recording, in recording order; empty by default.
    virtual std::vector<std::filesystem::path> orderedSpanURLsForVideoFile(const std::filesystem::path& url) const;
    virtual std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaEssence>
    videoMediaEssenceForMediaFileAtURL(const std::filesystem::path& url) const;
    virtual std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAudioMediaEssence>
    audioMediaEssenceForMediaFileAtURL(const std::filesystem::path& url) const;

    // Loads allMetadataKeys() on the global queue and calls the handler there.
    void loadMetadataValuesAsynchronuslyForFileAtURL(const std::filesystem::path& url,
                                                     MetadataHandler completionHandler) const;
    // Computes metadataDictionaryForFileAtURL on the global queue and calls the
    // handler (required) there with the result. Keeps the utility alive meanwhile.
    void loadMetadataValuesAsynchronuslyForFileAtURL(const std::filesystem::path& url,
                                                     std::vector<std::string> keysToLoad,
                                                     MetadataHandler completionHandler) const;

    // Path, URL, size and the two dates of the item; empty when its attributes
    // cannot be read. Dates are written as "YYYY-MM-DD HH:MM:SS +0000" (UTC); a
    // file system that keeps no birth time gives the unknown marker as creation date.
    virtual MetadataDictionary fileSystemMetadataForFileAtURL(const std::filesystem::path& url) const;
    // The empty dictionary, the media format (this utility's name; the unknown marker
    // for a plain HDFUtility), then the file-system entries. The default ignores the keys.
    virtual MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                              const std::vector<std::string>& keysToLoad) const;
    // Frame-rate code of the media base layer; 0 when not known.
    virtual std::uint64_t videoFrameRateForFileAtURL(const std::filesystem::path& url) const;
    // Highest priority first: for each key the value of the first dictionary that
    // knows it; an unknown value never replaces a known one.
    MetadataDictionary mergeMetadataDictionariesInListOrderedByPriority(
        const std::vector<MetadataDictionary>& dictionaries) const;
    // Path fragments that mark the root of the format's folders on a card; none by default.
    virtual std::optional<std::vector<std::string>> volumeRootsList() const;

    // The sidecar files of a media file; empty (none) by default.
    virtual std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& url) const;
    // Calls the block for each sidecar in order until it sets the stop flag.
    void enumerateSidecarURLsForMediaFile(const std::filesystem::path& url, const SidecarBlock& block) const;
    // Stores the sidecar paths under kHDFMediaSidecarFiles when there is at least one.
    void addExistingSidecarPathsToMetadata(MetadataDictionary& metadata, const std::filesystem::path& url) const;
    virtual std::optional<MetadataDictionary> sidecarFileMetadataForMediaFile(const std::filesystem::path& url) const;

    // --- Class operations ---

    static std::shared_ptr<HDFUtility> sharedInstance();
    // A new instance of the base class, shared with nobody.
    static std::shared_ptr<HDFUtility> utility();
    // The eleven keys every metadata dictionary starts with.
    static const std::vector<std::string>& allMetadataKeys();
    // Every key of allMetadataKeys mapped to the unknown marker.
    static MetadataDictionary emptyMetadataDictionary();
    // Sidecar search with the media file's name without its extension as the
    // pattern; the media file itself is left out. Empty when nothing is left.
    static std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& mediaURL,
                                                                      const std::filesystem::path& rootDirectory);
    static std::vector<std::filesystem::path> sidecarURLsForMediaFile(const std::filesystem::path& mediaURL,
                                                                      const std::string& patternToMatch,
                                                                      const std::filesystem::path& rootDirectory);
    // Every file in the root or in a folder directly inside it (the card's own folders:
    // CLIP, AUDIO, CLIPINF and the like) whose path relative to the root contains the
    // pattern, ignoring case (folder names count); folders themselves are never returned.
    // The search goes no deeper, so a clip-like file high in a home folder costs one
    // listing of two levels, never a walk of the tree. Links to folders are not entered.
    // In the order the listings give them; empty when none.
    static std::vector<std::filesystem::path> urlsMatchingPattern(const std::string& pattern,
                                                                  const std::filesystem::path& rootDirectory);

    // --- Archive: "name", "mask", "engine", "manu", "mediaFormat" beside "$class" ---

    nlohmann::json archiveObject() const;
    // The utility an archive object names, resolved to the shared instance of its
    // class (a new instance for the classes that have none of their own). Refuses
    // objects of no utility class and values of the wrong kind.
    static outside::foundation::Result<HDFUtilityPtr> utilityFromArchiveObject(const nlohmann::json& archived);
    // The "$class" names of every utility class.
    static const std::set<std::string>& archiveClassNames();

protected:
    // Subclass initialisers set their identity after the base class's.
    void setIdentity(std::string name, std::string displayMask, std::uint64_t engine, std::uint64_t manufacturer,
                     std::uint64_t mediaFileFormat);
    // The name, and a display name equal to it.
    void setIdentity(std::string name, std::uint64_t engine, std::uint64_t manufacturer,
                     std::uint64_t mediaFileFormat) {
        std::string display = name;
        setIdentity(std::move(name), std::move(display), engine, manufacturer, mediaFileFormat);
    }

    // One instance per class, made on first use, safe against concurrent first calls.
    template <class T>
    static std::shared_ptr<T> sharedInstanceOf() {
        static const std::shared_ptr<T> instance = std::make_shared<T>();
        return instance;
    }

private:
    std::string name_;
    mutable std::mutex displayMaskMutex_;
    std::string displayMask_;
    std::uint64_t nativePlaybackEngine_ = 0;
    std::uint64_t manufacturer_ = 0;
    std::uint64_t mediaFileFormat_ = 0;
};

}  // namespace mediorb
