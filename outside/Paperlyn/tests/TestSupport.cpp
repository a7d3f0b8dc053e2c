#include "TestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace paperlyn_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "paperlyn-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

CommandResult runIn(const std::filesystem::path& folder, const std::string& commandLine, bool withErrors) {
    const std::string full = "cd " + quoted(folder.string()) + " && " + commandLine + (withErrors ? " 2>&1" : " 2>/dev/null");
    CommandResult result;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string toolChecksum(const std::string& tool, const std::filesystem::path& file) {
    const auto result = runIn(file.parent_path(), tool + " " + quoted("./" + file.filename().string()), false);
    std::string out = result.output;
    if (!out.empty() && out.front() == '\\') out.erase(0, 1);
    return out.substr(0, out.find(' '));
}

}  // namespace paperlyn_test
