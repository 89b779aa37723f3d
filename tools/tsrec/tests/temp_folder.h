// A folder of its own for each test, removed afterwards.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tsrec::test {

// What the system says when a write finds the disk full, without the
// final full stop.
inline std::string diskFullMessage() {
#ifdef _WIN32
    std::string text = std::system_category().message(112);  // ERROR_DISK_FULL
#else
    std::string text = std::generic_category().message(ENOSPC);
#endif
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

class TempFolder {
public:
    TempFolder() {
        const auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            path_ = base / ("tsrec-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(i));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // UTF-8, in and out, as tsrec's names are.
    std::string file(const std::string &name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of this statement, so the text can be read back as
    // soon as the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// `path` is UTF-8, as tsrec's own names are.
inline std::string readFile(const std::string &path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> readBytes(const std::string &path) {
    const std::string text = readFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace tsrec::test
