#pragma once
// A report, list or CSV file that appears at its name only when it is whole.
// The bytes go to a file beside the name (an unnamed O_TMPFILE where the file
// system has one, else a hidden ".partial-..." file), are flushed to disk, and
// the file is then linked in under the first free name without ever replacing
// what is there. A write that fails (a full disk, a file-size limit) leaves the
// old file, or nothing, at the name: never a truncated report.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "outside/foundation/Error.hpp"

namespace outside::Paperlyn {

class RPTOutputFile {
public:
    // Answers the n-th name to try (n = 0, 1, ...), or an empty path when there is
    // no further name to try.
    using Namer = std::function<std::filesystem::path(int n)>;

    // Opens the file beside the names to come, in folder.
    static foundation::Result<RPTOutputFile> begin(const std::filesystem::path& folder);

    RPTOutputFile() = default;
    ~RPTOutputFile();
    RPTOutputFile(RPTOutputFile&& other) noexcept;
    RPTOutputFile& operator=(RPTOutputFile&& other) noexcept;
    RPTOutputFile(const RPTOutputFile&) = delete;
    RPTOutputFile& operator=(const RPTOutputFile&) = delete;

    // The descriptor to write to (for writers that stream, such as cairo).
    int fd() const { return fd_; }
    // Writes every byte; the first failure is kept and every later write fails.
    foundation::Status write(std::string_view bytes);
    // Records a failure of a writer that wrote through fd() itself.
    void fail(foundation::Error error);
    bool failed() const { return failure_.has_value(); }
    // The hidden name the bytes are written under, where the file system has
    // no unnamed files; empty otherwise. A walk of the folder skips it.
    const std::filesystem::path& temporaryPath() const { return tempPath_; }

    // Flushes the file to disk and links it in at the first name the namer
    // gives that nothing holds. Nothing is at any of the names when it fails.
    foundation::Result<std::filesystem::path> publish(const Namer& namer);
    // The same at one name.
    foundation::Result<std::filesystem::path> publish(const std::filesystem::path& name);
    // Drops the bytes written; nothing is left beside the names.
    void discard();

    // "<base><ext>", "<base>-1<ext>", "<base>-2<ext>" ... in folder.
    static Namer dashedNames(const std::filesystem::path& folder, const std::string& base, const std::string& ext);

private:
    foundation::Status flushAndClose();

    std::filesystem::path folder_;
    std::filesystem::path tempPath_;  // empty for an unnamed file
    int fd_ = -1;
    std::optional<foundation::Error> failure_;
};

}  // namespace outside::Paperlyn
