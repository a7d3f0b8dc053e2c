#include "outside/Paperlyn/RPTReportMHLBuilder.hpp"

#include <climits>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include <pugixml.hpp>

#include "Internal.hpp"
#include "outside/Paperlyn/RPTOutputFile.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;
namespace QS = QuillonSecurity;
namespace log = foundation::log;

namespace {

// MHL 1.1 names; it has no element for the SHA-2 family.
const char* mhlElementName(std::uint64_t algorithm) {
    switch (algorithm) {
        case QS::kChecksumTypeMD5: return "md5";
        case QS::kChecksumTypeSHA1: return "sha1";
        case QS::kChecksumTypeXXHash64: return "xxhash64be";
        default: return nullptr;
    }
}

std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "unknown";
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    return "localhost";
}

void textChild(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

}  // namespace

RPTReportMHLBuilder::RPTReportMHLBuilder(fs::path rootPath) : rootPath_(std::move(rootPath)) {}

std::shared_ptr<RPTReportMHLBuilder> RPTReportMHLBuilder::builderForRootPath(const fs::path& rootPath, int version) {
    if (version != 1) return nullptr;
    std::error_code ec;
    if (rootPath.empty() || !fs::is_directory(rootPath, ec)) return nullptr;
    return std::shared_ptr<RPTReportMHLBuilder>(new RPTReportMHLBuilder(rootPath));
}

void RPTReportMHLBuilder::writeMHLHeader(const RPTReportMHLHeader& header) { header_ = header; }

bool RPTReportMHLBuilder::addEntry(const fs::path& path, const std::optional<std::string>& checksum,
                                   const std::optional<std::uint64_t>& wrappedAlgorithm) {
    const auto leaveOut = [&](std::string reason) {
        log::error("MHL of '{}': '{}' is left out: {}", rootPath_.string(), path.string(), reason);
        leftOut_.push_back({path, std::move(reason)});
        return false;
    };
    const auto rel = detail::relativePathBelow(rootPath_, path);
    if (!rel) return leaveOut("it is not inside the folder");
    if (detail::leadsOutside(rootPath_, path)) return leaveOut("it leads out of the folder through a link");
    if (!detail::isValidXMLText(*rel))
        return leaveOut("its name is not valid UTF-8 XML text, which an MHL file cannot hold");
    auto attributes = foundation::attributesOfItem(path, true);
    if (!attributes.ok() || attributes->type != foundation::FileType::regular)
        return leaveOut("it is no readable regular file");
    // MHL 1.1 sizes are positive integers: an empty file has no valid entry.
    if (attributes->size == 0) return leaveOut("it is empty, and MHL 1.1 cannot list empty files");
    Entry entry;
    entry.path = path;
    entry.size = attributes->size;
    entry.modificationDate = attributes->modificationDate;
    entry.creationDate = attributes->creationDate;
    entry.hashDate = detail::currentDate();
    if (checksum && wrappedAlgorithm) {
        const char* element = mhlElementName(*wrappedAlgorithm);
        auto hex = detail::normalisedHex(*checksum, detail::hexLengthOfAlgorithm(*wrappedAlgorithm));
        if (!element) {
            if (!warnedAboutSHA2_)
                log::warning("MHL of '{}': MHL 1.1 has no element for algorithm {}; entries are listed without checksum",
                             rootPath_.string(), *wrappedAlgorithm);
            warnedAboutSHA2_ = true;
        } else if (!hex) {
            log::warning("MHL of '{}': the checksum of '{}' is not a valid digest; the entry is listed without one",
                         rootPath_.string(), path.string());
        } else {
            entry.checksum = std::move(*hex);
            entry.algorithm = *wrappedAlgorithm;
        }
    }
    entries_.push_back(std::move(entry));
    return true;
}

std::optional<fs::path> RPTReportMHLBuilder::generateMHLToSealPath(const fs::path& sealPath) {
    std::error_code ec;
    writeError_.reset();
    const auto failWith = [&](foundation::Error error) -> std::optional<fs::path> {
        log::error("No MHL file written into '{}': {}", sealPath.string(), error.message());
        writeError_ = std::move(error);
        return std::nullopt;
    };
    if (!fs::is_directory(sealPath, ec))
        return failWith(detail::paperlynError(kPaperlynErrorWriteFailed, "The folder to seal into is not a folder"));
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node hashlist = doc.append_child("hashlist");
    hashlist.append_attribute("version") = "1.1";

    const foundation::Date now = detail::currentDate();
    textChild(hashlist, "creationdate", detail::xmlDateTime(now));
    pugi::xml_node creator = hashlist.append_child("creatorinfo");
    if (!header_.reportName().empty() && detail::isValidXMLText(header_.reportName()))
        textChild(creator, "name", header_.reportName());
    textChild(creator, "username", userName());
    textChild(creator, "hostname", hostName());
    textChild(creator, "tool", header_.toolName().empty() || !detail::isValidXMLText(header_.toolName())
                                   ? std::string("Paperlyn")
                                   : header_.toolName());
    textChild(creator, "startdate", detail::xmlDateTime(header_.startDate().value_or(now)));
    textChild(creator, "finishdate", detail::xmlDateTime(header_.endDate().value_or(now)));

    std::size_t written = 0;
    for (const Entry& entry : entries_) {
        const auto rel = detail::relativePathBelow(sealPath, entry.path);
        if (!rel) {
            log::error("MHL sealed into '{}': '{}' is outside that folder and is left out", sealPath.string(),
                       entry.path.string());
            leftOut_.push_back({entry.path, "it is not inside the folder the MHL file seals"});
            continue;
        }
        pugi::xml_node hash = hashlist.append_child("hash");
        textChild(hash, "file", *rel);
        textChild(hash, "size", std::to_string(entry.size));
        if (entry.creationDate) textChild(hash, "creationdate", detail::xmlDateTime(*entry.creationDate));
        textChild(hash, "lastmodificationdate", detail::xmlDateTime(entry.modificationDate));
        if (entry.checksum) textChild(hash, mhlElementName(entry.algorithm), *entry.checksum);
        else hash.append_child("null");
        textChild(hash, "hashdate", detail::xmlDateTime(entry.hashDate));
        ++written;
    }
    if (written == 0) {
        // A hash list needs at least one entry; an empty one would be no valid MHL.
        return failWith(detail::paperlynError(kPaperlynErrorNoEntries, "The MHL file would list no file"));
    }

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    // A raw CR in text is read back as LF (XML's end-of-line rule), so a name
    // holding one would no longer name its file: every CR is written as a
    // character reference. The markup itself holds none.
    std::string bytes;
    {
        const std::string raw = out.str();
        bytes.reserve(raw.size());
        for (const char c : raw) {
            if (c == '\r') bytes += "&#13;";
            else bytes.push_back(c);
        }
    }

    std::string folderName = sealPath.filename().string();
    if (folderName.empty() || folderName == "." ) folderName = fs::absolute(sealPath, ec).lexically_normal().filename().string();
    if (folderName.empty()) folderName = "root";
    auto file = RPTOutputFile::begin(sealPath);
    if (!file.ok()) return failWith(file.error());
    (void)file->write(bytes);
    auto published = file->publish(
        RPTOutputFile::dashedNames(sealPath, folderName + "_" + detail::fileNameStamp(now), ".mhl"));
    if (!published.ok()) return failWith(published.error());
    return published.value();
}

}  // namespace outside::Paperlyn
