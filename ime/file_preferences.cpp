#include "ime/file_preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/support_folder.h"

namespace tavrin::ime {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Creates `dir` and its missing parents, 0700 like other per-user configuration folders.
bool makeFolders(const std::string& dir) {
    if (dir.empty())
        return true;

    struct stat st {};

    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeFolders(parentOf(dir)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

FilePreferences::FilePreferences(std::string path) : path_(std::move(path)) {
    load();
}

std::string FilePreferences::defaultPath() {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored, as the XDG base directory rules
    // say.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/TavrinIME/defaults.json";
    const std::string home = tavrin::homeFolder();
    if (home.empty())
        return {};
    return home + "/.config/TavrinIME/defaults.json";
}

std::optional<nlohmann::json> FilePreferences::value(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

void FilePreferences::setValue(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
    save();
}

void FilePreferences::load() {
    if (path_.empty())
        return;
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return; // no file yet: nothing stored
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Starting empty is right, but the next save would overwrite what the user had: keep it.
    std::rename(path_.c_str(), (path_ + ".corrupt").c_str());
}

bool FilePreferences::save() const {
    if (path_.empty())
        return false;
    const std::string dir = parentOf(path_);
    if (!makeFolders(dir))
        return false;
    // Invalid UTF-8 that reached a value is written as U+FFFD rather than failing the whole file.
    const std::string bytes =
        values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string temp = path_ + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace tavrin::ime
