#pragma once
// Shared helpers: small fixture files, running a query to its end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/foundation/MainQueue.hpp"
#include "outside/metadata/MetadataQuery.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace metadata_test {

namespace fs = std::filesystem;

using testsupport::TemporaryFolder;

inline void writeFile(const fs::path& p, std::size_t size, char fill = 'x') {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(size, fill);
}

inline void setModificationSeconds(const fs::path& p, std::int64_t unixSeconds) {
    timespec times[2];
    times[0].tv_sec = unixSeconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Starts the query and drains the main queue until gathering ends.
inline void runToEnd(outside::metadata::MetadataQuery& query) {
    ASSERT_TRUE(query.start()) << query.lastError();
    ASSERT_TRUE(outside::foundation::MainQueue::shared().runUntil([&] { return !query.isGathering(); },
                                                                  std::chrono::minutes(5)));
}

inline std::vector<std::string> resultPaths(const outside::metadata::MetadataQuery& query) {
    std::vector<std::string> out;
    for (const auto& item : query.results()) out.push_back(item.path());
    return out;
}

inline std::vector<std::string> search(const outside::metadata::Predicate& predicate,
                                       std::vector<outside::metadata::SearchScope> scopes, unsigned threads = 0) {
    outside::metadata::MetadataQuery query;
    query.setPredicate(predicate);
    query.setSearchScopes(std::move(scopes));
    query.setThreadCount(threads);
    runToEnd(query);
    return resultPaths(query);
}

}  // namespace metadata_test
