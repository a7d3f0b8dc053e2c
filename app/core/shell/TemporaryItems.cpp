#include "shell/TemporaryItems.hpp"

#include <system_error>

#include "outside/foundation/Log.hpp"
#include "outside/foundation/Paths.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace log = outside::foundation::log;

fs::path sumwiseTemporaryItemsDirectory() { return outside::foundation::temporaryItemsDirectory("Sumwise"); }

bool clearTempFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log::error("Could not clear temp directory: {}", ec.message());
        return false;
    }
    ec.clear();
    if (fs::exists(status)) {
        // remove_all removes a link itself (or a link inside) and never what it leads to.
        fs::remove_all(folder, ec);
        if (ec) {
            log::error("Could not clear temp directory: {}", ec.message());
            return false;
        }
    }
    fs::create_directories(folder, ec);
    if (ec) {
        log::error("Could not clear temp directory: {}", ec.message());
        return false;
    }
    // Someone may have planted something between the removal and the creation.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        log::error("Could not clear temp directory: {} is not a folder", folder.string());
        return false;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

}  // namespace sumwise
