// Console output and process operations. Output is captured from a child process, whose standard
// output is a pipe: what RtWprintf writes must come out as UTF-8, in order with printf.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "PrivateRig.h"
#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::test {
namespace {

// Runs body in a forked child with standard output redirected into a pipe, and returns the bytes
// the child wrote. Changes body makes to variables stay in the child; only its output comes back.
template <class Body>
std::string OutputOf(Body&& body)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // Text still buffered here would be copied by the fork and turn up in the child's captured
    // output.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        body();
        // _exit does not flush stdio, so the buffer has to be emptied by hand. _exit is used so
        // that the child skips the test process's exit handlers.
        std::fflush(stdout);
        _exit(0);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // not finish.
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    // Reaped only after the pipe is drained; waiting first could deadlock with a child blocked on
    // a full pipe.
    waitpid(pid, nullptr, 0);
    return out;
}

struct WideCase {
    const char* what;
    std::string (*run)();
    const char* expected;
};

const WideCase kWideCases[] = {
    {"wide %s and %X as the driver's attach error",
     [] {
         // %s takes a wide string here, whereas standard wprintf expects a narrow one for it.
         return OutputOf([] {
             RtWprintf(L"Error: %s (0x%X)\n", L"Could not attach to the interrupt for this device.", 0x10DFu);
         });
     },
     "Error: Could not attach to the interrupt for this device. (0x10DF)\n"},
    {"narrow %hs", [] { return OutputOf([] { RtWprintf(L"[%hs|%5d]", "narrow", 42); }); }, "[narrow|   42]"},
    {"non-ASCII as UTF-8", [] { return OutputOf([] { RtWprintf(L"%s \u00B5s %lc", L"\u00C4", L'\u20AC'); }); },
     "\xC3\x84 \xC2\xB5s \xE2\x82\xAC"},
    {"in order with printf and RtPrintf",
     [] {
         // Byte and wide calls alternate on one stream, so separate buffers for the two would
         // break the order.
         return OutputOf([] {
             std::printf("a");
             RtWprintf(L"b");
             RtPrintf("%c", 'c');
             RtWprintf(L"%s", L"d");
             std::printf("e\n");
         });
     },
     "abcde\n"},
    {"percent sign", [] { return OutputOf([] { RtWprintf(L"100%% %c", L'x'); }); }, "100% x"},
};

TEST(Console, WideFormatsComeOutAsUtf8InOrder)
{
    for (const WideCase& c : kWideCases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(Console, RtWprintfReturnsTheCharactersWritten)
{
    // Three characters are counted although they take four bytes in UTF-8. The inner call runs
    // first, so its text precedes the number.
    std::string out = OutputOf([] { std::printf("%d", RtWprintf(L"%s", L"\u00C4bc")); });
    // The literal is split because b and c are hex digits and would otherwise be absorbed into the
    // \x84 escape.
    EXPECT_EQ(out, "\xC3\x84" "bc3");
}

TEST(Process, IdentityLastErrorAndVersion)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
    uint32_t otherThreadId = 0;
    std::thread([&] { otherThreadId = GetCurrentThreadId(); }).join();
    EXPECT_NE(otherThreadId, GetCurrentThreadId());
    SetLastError(1234);
    uint32_t otherThread = 0;
    // The new thread starts after 1234 was set and must still read 0, so the value is not
    // inherited either.
    std::thread([&] { otherThread = GetLastError(); }).join();
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(otherThread, 0u) << "the last error belongs to its thread";
    uint32_t v[4] = {};
    ASSERT_EQ(RtGetRuntimeVersionEx(&v[0], &v[1], &v[2], &v[3]), TRUE);
    EXPECT_EQ(v[0], 4u);
    EXPECT_EQ(v[3], 19u);
}

TEST(Process, ExitProcessFlushesStdoutAndEndsWithTheCode)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        // Neither newline nor flush follows, so these bytes reach the pipe only if ExitProcess
        // flushes stdout.
        std::printf("pending");
        ExitProcess(7);
    }
    // With the parent's write end closed, a child that writes nothing makes read return 0 instead
    // of blocking.
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "pending");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace zorvel48::test
