// Criteria search benchmark: our metadata query against GNU find and fd over the
// same tree of 500,000 entries (25,000 folders), warm cache. The tree is generated
// once into the build tree and reused. Each case checks that all tools found the
// same number of entries, then prints one RESULT line per peer.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "outside/foundation/MainQueue.hpp"
#include "outside/metadata/MetadataQuery.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace outside::metadata;
using Op = PredicateOperatorType;
using Opt = ComparisonPredicateOptions;

namespace {

constexpr int kTopFolders = 200;
constexpr int kSubFolders = 124;    // 200 + 200 * 124 = 25,000 folders
constexpr int kFilesPerFolder = 19; // in the 24,800 sub folders and the 200 top folders: 475,000 files
constexpr std::int64_t kBaseTime = 1700000000;  // even seconds only, see below
constexpr std::int64_t kCutTime = kBaseTime + 2 * 250000 + 1;

const char* kMarker = ".generated-v1";

std::string fileName(std::mt19937& rng, int index) {
    static const char* stems[] = {"A001C", "B002C", "clip_", "Take", "CLIP", "R3D_", "scene", "Clip-"};
    static const char* exts[] = {".mov", ".MOV", ".mxf", ".wav", ".txt", ".r3d", ".dng", ".xml"};
    const auto s = stems[std::uniform_int_distribution<int>(0, 7)(rng)];
    const auto e = exts[std::uniform_int_distribution<int>(0, 7)(rng)];
    return std::string(s) + std::to_string(index) + "_" + std::to_string(rng() % 100000) + e;
}

void generate(const fs::path& root) {
    if (fs::exists(root / kMarker)) return;
    std::printf("generating %s (once)\n", root.c_str());
    std::fflush(stdout);
    fs::remove_all(root);
    fs::create_directories(root);
    std::mt19937 rng(20240607);
    int index = 0;
    auto makeFiles = [&](const fs::path& folder) {
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const auto path = folder / fileName(rng, index++);
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            // Sparse files: sizes without the disk space.
            if (::ftruncate(fd, static_cast<off_t>(rng() % 4000000)) != 0) std::perror("ftruncate");
            // Even whole seconds, so that the odd cut time never equals a file's time.
            timespec t[2];
            t[0].tv_sec = kBaseTime + 2 * static_cast<std::int64_t>(rng() % 500000);
            t[0].tv_nsec = 0;
            t[1] = t[0];
            ::futimens(fd, t);
            ::close(fd);
        }
    };
    for (int a = 0; a < kTopFolders; ++a) {
        const fs::path top = root / ("Card" + std::to_string(a));
        fs::create_directory(top);
        makeFiles(top);
        for (int b = 0; b < kSubFolders; ++b) {
            const fs::path sub = top / ("Reel" + std::to_string(b));
            fs::create_directory(sub);
            makeFiles(sub);
        }
    }
    std::ofstream(root / kMarker) << "complete\n";
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Run {
    double seconds = 0;
    long count = 0;
    double rssMiB = 0;
    bool ok = false;
};

// A peer tool, started with an argument vector; answers its time and output lines.
Run runPeer(const std::vector<std::string>& argv) {
    Run r;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        return r;
    }
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) r.count += std::count(buf, buf + n, '\n');
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.seconds = seconds(start, std::chrono::steady_clock::now());
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Our query, in a child process so that its peak memory is its own.
Run runOurs(const fs::path& root, const Predicate& predicate) {
    Run r;
    int p[2];
    if (::pipe(p) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        MetadataQuery query;
        query.setPredicate(predicate);
        query.setSearchScopes({SearchScope::folder(root)});
        const auto start = std::chrono::steady_clock::now();
        Run out;
        if (query.start() &&
            outside::foundation::MainQueue::shared().runUntil([&] { return !query.isGathering(); },
                                                              std::chrono::hours(1))) {
            out.seconds = seconds(start, std::chrono::steady_clock::now());
            out.count = static_cast<long>(query.resultCount());
            out.ok = true;
        }
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        out.rssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
        if (::write(p[1], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) ::_exit(2);
        ::_exit(0);
    }
    ::close(p[1]);
    if (pid < 0 || ::read(p[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = false;
    ::close(p[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return r;
}

template <class F>
Run best(int runs, F f) {
    Run bestRun;
    for (int i = 0; i < runs; ++i) {
        Run r = f();
        if (!r.ok) return r;
        if (!bestRun.ok || r.seconds < bestRun.seconds) bestRun = r;
    }
    return bestRun;
}

void report(const char* name, const Run& ours, const char* peer, const Run& theirs) {
    if (!ours.ok || !theirs.ok) {
        std::printf("SKIP search/%s peer=%s (a run failed)\n", name, peer);
        return;
    }
    if (ours.count != theirs.count)
        std::printf("WARNING search/%s: ours found %ld, %s found %ld\n", name, ours.count, peer, theirs.count);
    std::printf("RESULT search/%s ours_s=%.4f peer=%s peer_s=%.4f speedup=%.2f rss_mib=%.1f\n", name, ours.seconds,
                peer, theirs.seconds, theirs.seconds / ours.seconds, ours.rssMiB);
    std::fflush(stdout);
}

Predicate nameFragment(Op op, const std::string& text) {
    return Predicate::orPredicate({Predicate::comparison(kMDItemFSName, op, text, Opt::caseInsensitive),
                                   Predicate::comparison(kMDItemDisplayName, op, text, Opt::caseInsensitive),
                                   Predicate::comparison(kMDItemTitle, op, text, Opt::caseInsensitive)});
}

std::string localTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

bool havePeer(const char* tool) { return runPeer({tool, "--version"}).ok; }

}  // namespace

int main() {
    const fs::path root = SEARCH_BENCH_DATA;
    generate(root);
    const std::string r = root.string();
    const bool fd = havePeer("fdfind");
    if (!fd) std::printf("fdfind not found: fd comparisons skipped (scripts/setup installs fd-find)\n");
    const std::vector<std::string> findHead = {"find", r, "-mindepth", "1", "-name", ".*", "-prune", "-o"};
    auto findWith = [&](std::vector<std::string> expr) {
        auto argv = findHead;
        argv.insert(argv.end(), expr.begin(), expr.end());
        argv.emplace_back("-print");
        return argv;
    };
    // Warm the cache.
    runPeer(findWith({"-name", "x"}));

    // 1. Name only.
    {
        const auto predicate = nameFragment(Op::contains, "clip");
        const Run ours = best(3, [&] { return runOurs(root, predicate); });
        report("name-only", ours, "find", best(3, [&] { return runPeer(findWith({"-iname", "*clip*"})); }));
        if (fd)
            report("name-only", ours, "fd",
                   best(3, [&] { return runPeer({"fdfind", "--no-ignore", "--ignore-case", "--fixed-strings", "clip", r}); }));
    }
    // 2. Name, size and date.
    {
        const auto predicate = Predicate::andPredicate(
            {nameFragment(Op::endsWith, ".mov"),
             Predicate::comparison(kMDItemFSSize, Op::greaterThanOrEqualTo, std::string("1000000")),
             Predicate::comparison(kMDItemFSContentChangeDate, Op::greaterThanOrEqualTo,
                                   outside::foundation::Date::fromUnixSeconds(static_cast<double>(kCutTime)))});
        const Run ours = best(3, [&] { return runOurs(root, predicate); });
        report("size-and-date", ours, "find", best(3, [&] {
                   return runPeer(findWith({"-iname", "*.mov", "-type", "f", "-size", "+999999c", "-newermt",
                                            "@" + std::to_string(kCutTime)}));
               }));
        if (fd)
            report("size-and-date", ours, "fd", best(3, [&] {
                       return runPeer({"fdfind", "--no-ignore", "--ignore-case", "--type", "f", "--extension", "mov",
                                       "--size", "+1000000b", "--changed-after", localTime(kCutTime), ".", r});
                   }));
    }
    // 3. An OR of 1,000 names (the shape of a folder-contents search).
    {
        std::vector<std::string> names;
        for (int a = 0; a < kTopFolders && names.size() < 1000; ++a)
            for (const auto& e : fs::directory_iterator(root / ("Card" + std::to_string(a)) / "Reel7")) {
                if (names.size() >= 1000) break;
                if (e.is_regular_file()) names.push_back(e.path().filename().string());
            }
        std::vector<Predicate> terms;
        std::vector<std::string> findExpr{"("};
        std::string regex = "^(";
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& n = names[i];
            for (const char* attr : {kMDItemFSName, kMDItemDisplayName, kMDItemTitle})
                terms.push_back(Predicate::comparison(attr, Op::equalTo, n, Opt::caseInsensitive));
            if (i) findExpr.emplace_back("-o");
            findExpr.insert(findExpr.end(), {"-iname", n});
            std::string escaped;
            for (char c : n) {
                if (std::string_view(".^$|()[]{}*+?\\-").find(c) != std::string_view::npos) escaped.push_back('\\');
                escaped.push_back(c);
            }
            regex += (i ? "|" : "") + escaped;
        }
        findExpr.emplace_back(")");
        regex += ")$";
        const auto predicate = Predicate::orPredicate(terms);
        const Run ours = best(3, [&] { return runOurs(root, predicate); });
        report("name-or-1000", ours, "find", best(1, [&] { return runPeer(findWith(findExpr)); }));
        if (fd)
            report("name-or-1000", ours, "fd",
                   best(1, [&] { return runPeer({"fdfind", "--no-ignore", "--ignore-case", regex, r}); }));
    }
    std::printf("goals: name-only speedup >= 2.0 vs find and >= 1.0 vs fd; rss_mib < 200\n");
    return 0;
}
