// The rig tool running beside the test, as a user leaves gpiomon running in another terminal: its
// standard output and error collected as they come, waited on with bounds, stopped by a signal.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace zorvel48::test {

class BackgroundTool {
public:
    BackgroundTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    {
        if (pipe2(out_, O_CLOEXEC) != 0 || pipe2(err_, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_ = SpawnTool(args, env, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(out_[1]);
        close(err_[1]);
    }
    ~BackgroundTool()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_[0]);
        close(err_[0]);
    }
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& Out() const { return out_text_; }
    const std::string& Err() const { return err_text_; }
    // The tool's peak resident size, once Finish has reaped it.
    long MaxResidentKb() const { return maxResidentKb_; }

    // Reads until `done()` holds, the bound passes or both pipes closed.
    template <typename Condition>
    bool ReadUntil(Condition done, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return done();
        }
        return true;
    }
    bool WaitForLines(size_t lines, std::chrono::milliseconds bound)
    {
        return ReadUntil([&] { return Lines(out_text_) >= lines; }, bound);
    }
    bool WaitForErr(const std::string& text, std::chrono::milliseconds bound)
    {
        return ReadUntil([&] { return err_text_.find(text) != std::string::npos; }, bound);
    }
    // Sends the signal (0: none) and reads to the end; the exit status, or -1 past the bound.
    int Finish(int signal, std::chrono::milliseconds bound)
    {
        if (pid_ <= 0) return -1;
        if (signal != 0) kill(pid_, signal);
        ReadUntil([] { return false; }, bound);
        int status = 0;
        for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
            rusage usage{};
            if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                reaped_ = true;
                maxResidentKb_ = usage.ru_maxrss;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    // False when both pipes have closed or the wait ran out.
    bool ReadSome(int waitMs)
    {
        pollfd fds[2] = {{out_[0], POLLIN, 0}, {err_[0], POLLIN, 0}};
        std::string* text[2] = {&out_text_, &err_text_};
        if (open_[0]) fds[0].fd = out_[0]; else fds[0].fd = -1;
        if (open_[1]) fds[1].fd = err_[0]; else fds[1].fd = -1;
        if (!open_[0] && !open_[1]) return false;
        if (poll(fds, 2, waitMs) <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) text[i]->append(buffer, static_cast<size_t>(n));
            else open_[i] = false;
        }
        return true;
    }

    int out_[2] = {-1, -1}, err_[2] = {-1, -1};
    bool open_[2] = {true, true};
    pid_t pid_ = -1;
    bool reaped_ = false;
    long maxResidentKb_ = 0;
    std::string out_text_, err_text_;
};

}  // namespace zorvel48::test
