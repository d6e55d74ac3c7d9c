// Helpers shared by the mail tests: environment settings
// that are undone at the end of a scope, and reading files back.
#ifndef ORVAK_TESTS_MAIL_SUPPORT_H
#define ORVAK_TESTS_MAIL_SUPPORT_H

#include "process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mailtest {

using ::TempFolder;

// Sets (or, with a null value, removes) environment variables and puts the
// earlier values back when it goes out of scope.
class Environment {
  public:
    Environment() = default;
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first)
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void Set(const std::string &name, const char *value) {
        const char *old = std::getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    void Set(const std::string &name, const std::string &value) { Set(name, value.c_str()); }

  private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

inline bool FileExists(const std::string &path) {
    return std::filesystem::exists(path);
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace mailtest

#endif
