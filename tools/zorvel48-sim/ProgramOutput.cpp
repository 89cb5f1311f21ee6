/*
 * Copies what a program writes into a pipe to standard output and keeps it both as raw bytes and
 * as lines. The order is Open, hand WriteEnd to the program, Start, then Finish; Drain may take
 * what is waiting in between. The reader thread sleeps in poll and shares TakeLocked with Drain
 * and Finish under mutex_, while an eventfd wakes it to stop.
 */
#include "ProgramOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zorvel48::tool {

ProgramOutput::~ProgramOutput()
{
    // The reader must be joined before its descriptors are closed and its std::thread is
    // destroyed.
    Finish();
    for (int* fd : {&read_, &write_, &wake_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool ProgramOutput::Open()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_ = fds[0];
    write_ = fds[1];
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return false;
    // TakeLocked reads until the pipe is empty while holding the mutex; a blocking read would wait
    // there with the lock held.
    fcntl(read_, F_SETFL, fcntl(read_, F_GETFL) | O_NONBLOCK);
    return true;
}

void ProgramOutput::Start()
{
    // The pipe cannot report its end while this process still holds a write end.
    if (write_ >= 0) close(write_);
    write_ = -1;
    reader_ = std::thread([this] { Read(); });
}

bool ProgramOutput::TakeLocked()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(read_, buffer, sizeof buffer);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        bytes_.append(buffer, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                partial_ += buffer[i];
                continue;
            }
            lines_.push_back(std::move(partial_));
            partial_.clear();
        }
        std::fflush(stdout);
    }
}

void ProgramOutput::Read()
{
    for (;;) {
        pollfd fds[2] = {{read_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_ || !TakeLocked()) return;
    }
}

void ProgramOutput::Drain()
{
    if (read_ < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    TakeLocked();
}

void ProgramOutput::Finish()
{
    if (read_ < 0 || finished_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TakeLocked();
        finished_ = true;
        if (!partial_.empty()) lines_.push_back(partial_), partial_.clear();
    }
    // Joined outside the lock, because the reader may be waiting for that mutex before it can see
    // finished_.
    if (reader_.joinable()) {
        const uint64_t one = 1;
        if (write(wake_, &one, sizeof one) < 0) {
        }
        reader_.join();
    }
}

std::string ProgramOutput::Bytes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::vector<std::string> ProgramOutput::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace zorvel48::tool
