#include "common/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text; what it took is dropped from the front and the
        // loop sends the rest.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

std::string describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool acceptable(const struct stat& info, const FileRules& rules) {
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > rules.maxBytes) {
        return false;
    }
    // 022 covers the write bits of group and others: 0664 & 022 is 020 and is refused, 0644 & 022
    // is 0 and passes.
    return !rules.ownedByUser || (info.st_uid == ::geteuid() && (info.st_mode & 022) == 0);
}

// "file" gives ".", "/file" gives "/", and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::optional<std::string> readFileText(const std::string& path, const FileRules& rules) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> result;

    struct stat info {};

    if (::fstat(fd, &info) == 0 && acceptable(info, rules)) {
        std::string text;
        char chunk[4096];
        // The file may grow while it is read; the limit holds all the same.
        while (text.size() <= rules.maxBytes) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                text.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                // Set only at the end of the file, so a read error or a file that grew past the
                // limit leaves the result empty rather than cut short.
                result = std::move(text);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

bool makeFolders(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no folder given";
        return false;
    }
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" tries "/a", then "/a/b". At the
        // last part find returns npos, which makes substr take the whole path and ends the loop.
        pos = folder.find('/', pos + 1);
        const std::string path = folder.substr(0, pos);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = describe("cannot create", path);
            return false;
        }
    }
    return true;
}

bool makePrivateFolder(const std::string& folder, std::string& error) {
    if (!makeFolders(folder, error)) {
        return false;
    }

    struct stat info {};

    // lstat: a link could point anywhere, another user's folder among them.
    if (::lstat(folder.c_str(), &info) != 0) {
        error = describe("cannot look at", folder);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error = folder + " is not a folder of this user's own; move it away and start again";
        return false;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        error = describe("cannot make private", folder);
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view text, mode_t mode,
                         std::string& error) {
    const std::string folder = folderOf(path);
    if (!makeFolders(folder, error)) {
        return false;
    }
    const std::size_t slash = path.rfind('/');
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // For /x/f.json it is /x/.f.json. plus six generated characters.
    std::string temp =
        folder + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = describe("cannot write in", folder);
        return false;
    }
    // mkostemp creates the file with mode 0600; fchmod then sets the wanted mode exactly, without
    // the umask.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text);
    // The call stands before "&& ok" here and in the next step, so both run even after a failure
    // and the descriptor is closed either way.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = describe("cannot write", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace tavrin
