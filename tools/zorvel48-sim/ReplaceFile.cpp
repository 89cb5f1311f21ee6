/*
 * Writes a file through a temporary one in the same folder and renames it over the target at the
 * end. Open picks the temporary name and mode, Put gathers text that Flush writes out, and Commit
 * syncs, closes and renames. An fd_ of 0 or more means the temporary file is still unfinished and
 * Discard, also run by the destructor, will remove it.
 */
#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvel48::tool {
namespace {

constexpr size_t kBuffer = 1 << 16;

const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

}  // namespace

std::string ReplaceFile::FolderOf(const std::string& target)
{
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

std::string ReplaceFile::Refusal(const std::string& target)
{
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
        // A missing target is fine, since the rename will create it. lstat looks at the name
        // itself, so a link to a regular file still counts as a link.
        if (errno == ENOENT) return "";
        return "cannot write '" + target + "': " + std::strerror(errno);
    }
    if (S_ISREG(st.st_mode)) return "";
    return "will not write '" + target + "': it is " + std::string(KindOf(st.st_mode)) + " (left as it is)";
}

ReplaceFile::~ReplaceFile() { Discard(); }

void ReplaceFile::Discard()
{
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    unlink(temporary_.c_str());
}

bool ReplaceFile::Fail(const std::string& what, int error)
{
    // Only the first failure's message is kept. The error code comes in by value, so the close and
    // unlink in Discard cannot change it.
    if (error_.empty()) error_ = what + ": " + std::strerror(error) + "; '" + target_ + "' is left as it was";
    Discard();
    return false;
}

bool ReplaceFile::Open(const std::string& target)
{
    target_ = target;
    if (std::string refusal = Refusal(target); !refusal.empty()) {
        error_ = refusal;
        return false;
    }
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // "out/run.txt" gives "out/.run.txt.XXXXXX", and mkostemp writes the real suffix into
    // temporary_. It must be the same folder because rename cannot cross file systems.
    temporary_ = folder + "/." + base + ".XXXXXX";
    // O_EXCL (mkostemp's own) and O_NOFOLLOW: a name planted meanwhile is never opened.
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        const int error = errno;
        error_ = "cannot write in '" + folder + "': " + std::strerror(error);
        return false;
    }
    // The mode a new file would have had, or the old file's.
    struct stat old;
    mode_t mode;
    if (lstat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkostemp creates the file with mode 0600, and fchmod sets the bits without applying the
    // umask.
    if (fchmod(fd_, mode) != 0) return Fail("cannot write '" + temporary_ + "'", errno);
    buffer_.reserve(kBuffer);
    return true;
}

bool ReplaceFile::Flush()
{
    const char* p = buffer_.data();
    size_t size = buffer_.size();
    while (size != 0) {
        const ssize_t n = write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part: 40000 of 65536 bytes leaves 25536 for the next turn. A
        // return of 0 sets no errno, so it is reported as EIO.
        if (n <= 0) return Fail("cannot write '" + target_ + "'", n == 0 ? EIO : errno);
        p += n;
        size -= static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool ReplaceFile::Put(std::string_view text)
{
    if (fd_ < 0) return false;
    buffer_.append(text);
    return buffer_.size() < kBuffer || Flush();
}

bool ReplaceFile::Commit()
{
    if (fd_ < 0 || !Flush()) return false;
    // Every byte on disk before the name moves: a full disk or a failing device is told here.
    if (fsync(fd_) != 0) return Fail("cannot write '" + target_ + "'", errno);
    const int fd = fd_;
    // From here Discard does nothing. A failed close therefore unlinks the file itself, and a
    // later refusal or failed rename leaves the finished file in place.
    fd_ = -1;
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporary_.c_str());
        return Fail("cannot write '" + target_ + "'", error);
    }
    // Planted while the trace ran: still not followed, and the finished trace is kept under its own name.
    if (std::string refusal = Refusal(target_); !refusal.empty()) {
        error_ = refusal + "; the trace is in '" + temporary_ + "'";
        return false;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        error_ = "cannot write '" + target_ + "': " + std::strerror(error) + "; the trace is in '" + temporary_ + "'";
        return false;
    }
    return true;
}

}  // namespace zorvel48::tool
