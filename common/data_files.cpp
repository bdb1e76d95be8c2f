/*
 * Builds the folder list afresh on each call and probes it front to back, so a file shipped beside
 * the running program hides a system-wide one.
 */
#include "common/data_files.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tavrin {

namespace fs = std::filesystem;

std::vector<std::string> dataDirectories() {
    std::vector<std::string> dirs;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two levels up: /opt/x/bin/app gives /opt/x/share.
        dirs.push_back((exe.parent_path().parent_path() / "share").string());
    }
#ifdef TAVRIN_INSTALL_DATADIR
    dirs.emplace_back(TAVRIN_INSTALL_DATADIR);
#endif
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string_view list = (env && *env) ? env : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        // Empty and relative entries are skipped: "/a::b:/c" adds /a and /c.
        if (!dir.empty() && dir.front() == '/') {
            dirs.emplace_back(dir);
        }
        if (colon == std::string_view::npos) {
            // The last entry must leave here: npos + 1 wraps to 0, which would remove nothing and
            // loop for ever.
            break;
        }
        list.remove_prefix(colon + 1);
    }
    return dirs;
}

std::string findDataFile(std::string_view relative) {
    for (const auto& dir : dataDirectories()) {
        const fs::path candidate = fs::path(dir) / relative;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            return candidate.string();
        }
    }
    return {};
}

} // namespace tavrin
