#pragma once
// The per-user application folder, its sub folders, the naming rules for new
// output files, file sizes and JSON encoding. No state of their own; any queue
// may call them. Failures are logged once and answer an empty value.
//
// Output never replaces an existing file: uniqueFileURL and availableOutputURLs
// only pick names (another process may take one before the caller writes), so a
// writer should create its file with createUniqueFile, which claims the name
// with O_CREAT|O_EXCL|O_NOFOLLOW and moves on to the next "-N" name on a clash.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

// <Application Support>/QuillonWorks/Sumwise, created when missing; nothing when
// it cannot be found or created (logged). An item of any kind already at the
// path counts as the folder.
std::optional<std::filesystem::path> sumwiseApplicationSupportFolder();

// The application folder joined with a relative path of one or more components
// ("Reports/SumwiseReport-..."), created with any missing folders above it;
// nothing when it cannot be created (logged).
std::optional<std::filesystem::path> sumwiseApplicationSupportSubFolderWithPath(const std::string& path);

// The wanted path when nothing (file, folder, dangling link) is there; otherwise
// "<dir>/<base>-<n><.ext>" for the first free n from 2, where only the last
// extension is split off (archive.tar.gz -> archive.tar-2.gz).
std::filesystem::path uniqueFileURL(const std::filesystem::path& wanted);

// The name of candidate n for a wanted path (n = 1 is the wanted path itself).
std::filesystem::path numberedFileURL(const std::filesystem::path& wanted, std::int64_t n);

// One free path per extension, all sharing one name: "<base>.<ext>", else
// "<base>-<n>.<ext>" for the first n from 2 at which none of them is taken.
// An empty list gives an empty map; a repeated extension gives one entry.
std::map<std::string, std::filesystem::path> availableOutputURLs(const std::filesystem::path& in,
                                                                 const std::string& baseName,
                                                                 const std::vector<std::string>& extensions);

// An open file descriptor with its path; closes the descriptor when destroyed.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ExclusiveFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who then closes it.
    int release();
    // Writes all bytes; an error describes what failed.
    outside::foundation::Status write(const std::string& bytes);
    // Closes now; an error when the close reports one (data may not have reached disk).
    outside::foundation::Status close();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates a new, empty file at the wanted path or, when something is there, at
// the next free "-N" name by the uniqueFileURL rule; never opens or replaces an
// existing file and never follows a link. Errors other than a taken name (a
// missing folder, say) are answered as they are.
outside::foundation::Result<ExclusiveFile> createUniqueFile(const std::filesystem::path& wanted);

// The item's size in bytes (links followed); nothing when its attributes cannot
// be read (logged). A folder gives the size of its own entry.
std::optional<std::uint64_t> sizeOfFileAtPath(const std::filesystem::path& path);

// Compact UTF-8 JSON of a value; nothing when it cannot be encoded.
std::optional<outside::foundation::Data> jsonEncodedData(const outside::foundation::Json& json);

// The same for any value with a `Json toJson() const` member.
template <class T>
    requires requires(const T& value) {
        { value.toJson() } -> std::convertible_to<outside::foundation::Json>;
    }
std::optional<outside::foundation::Data> jsonEncodedData(const T& value) {
    return jsonEncodedData(outside::foundation::Json(value.toJson()));
}

}  // namespace sumwise
