// A file written whole or not at all: the text goes to a new file beside the target, which is renamed
// over it only once every byte is on disk. The target is never opened, so a symbolic link or a FIFO
// planted in its place is neither followed nor written: anything but a regular file is refused and
// left as it is, and a failed write leaves the old file whole.
#pragma once

#include <string>
#include <string_view>

namespace zorvel48::tool {

class ReplaceFile {
public:
    ReplaceFile() = default;
    ~ReplaceFile();   // an unfinished file is removed
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Empty when `target` may be replaced (absent, or a regular file), else why not.
    static std::string Refusal(const std::string& target);
    // The folder the target is in ("." for a bare name).
    static std::string FolderOf(const std::string& target);

    // Creates the new file beside `target`; false with Error().
    bool Open(const std::string& target);
    // Buffered; false once a write failed.
    bool Put(std::string_view text);
    // Writes out, syncs and renames over the target; false with Error() (the target untouched).
    bool Commit();
    const std::string& Error() const { return error_; }

private:
    bool Flush();
    bool Fail(const std::string& what, int error);
    void Discard();

    std::string target_, temporary_;
    int fd_ = -1;
    std::string buffer_;
    std::string error_;
};

}  // namespace zorvel48::tool
