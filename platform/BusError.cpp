// A rig's object can be truncated by its owner while processes have it mapped; their next access to
// a page past the new end is a bus error. The handler says in one line which rig it was, then lets
// the signal end the process as it would have. A bus error anywhere else goes to the handler that
// was there before.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "BusError.h"
#include "Rig.h"

namespace zorvel48::platform {
namespace {

constexpr int kMaxWatched = 8;
constexpr size_t kMaxLine = 256;

struct Watched {
    std::atomic<uintptr_t> base{0};
    char prefix[kMaxLine];   // the line up to the offset, written when the mapping is watched
    size_t length = 0;
};

std::mutex g_watchMutex;
Watched g_watched[kMaxWatched];
unsigned g_nextVictim = 0;   // when every entry is taken, the oldest gives way to the new rig
struct sigaction g_previous;
std::once_flag g_installed;
// Several threads may fault on the truncated rig at once: the process says it once, and no thread
// lets the signal end the process before the line is out (0: not said, 1: being said, 2: said).
std::atomic<int> g_said{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
constexpr int kSaidWaitMs = 1000;

void Write(const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Only async-signal-safe calls: write(2), nanosleep(2) and sigaction(2).
void OnBusError(int signal, siginfo_t* info, void* context)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Watched& w : g_watched) {
        const uintptr_t base = w.base.load(std::memory_order_acquire);
        if (base == 0 || address < base || address - base >= sizeof(rig::RigShared)) continue;
        char line[kMaxLine + 64];
        std::memcpy(line, w.prefix, w.length);
        size_t n = w.length;
        char digits[16];
        int count = 0;
        uintptr_t offset = address - base;
        do {
            digits[count++] = "0123456789abcdef"[offset & 0xF];
            offset >>= 4;
        } while (offset != 0);
        while (count > 0) line[n++] = digits[--count];
        const char tail[] = "): the process ends\n";
        std::memcpy(line + n, tail, sizeof tail - 1);
        n += sizeof tail - 1;
        int before = 0;
        if (g_said.compare_exchange_strong(before, 1)) {
            Write(line, n);
            g_said.store(2);
        } else {
            // nanosleep is async-signal-safe; a writer stopped for good is not waited for long.
            const timespec ms{0, 1000000};
            for (int i = 0; i < kSaidWaitMs && g_said.load() != 2; ++i) nanosleep(&ms, nullptr);
        }
        // Back to the default action: returning runs the access again, and the signal ends the process.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigaction(SIGBUS, &fallback, nullptr);
        return;
    }
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    sigaction(SIGBUS, &g_previous, nullptr);
}

void Install()
{
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

void WatchRigMapping(const rig::RigShared* rig, const std::string& name)
{
    if (rig == nullptr) return;
    std::call_once(g_installed, Install);
    std::lock_guard<std::mutex> lock(g_watchMutex);
    for (Watched& w : g_watched) {
        if (w.base.load() == reinterpret_cast<uintptr_t>(rig)) return;
    }
    Watched* entry = nullptr;
    for (Watched& w : g_watched)
        if (entry == nullptr && w.base.load() == 0) entry = &w;
    if (entry == nullptr) entry = &g_watched[g_nextVictim++ % kMaxWatched];
    entry->base.store(0, std::memory_order_release);
    const std::string prefix =
        "zorvel48: rig '" + name.substr(0, 120) + "' was truncated while this process used it (bus error at offset 0x";
    entry->length = prefix.size() < kMaxLine ? prefix.size() : kMaxLine;
    std::memcpy(entry->prefix, prefix.data(), entry->length);
    entry->base.store(reinterpret_cast<uintptr_t>(rig), std::memory_order_release);
}

void ForgetRigMapping(const rig::RigShared* rig)
{
    std::lock_guard<std::mutex> lock(g_watchMutex);
    for (Watched& w : g_watched)
        if (w.base.load() == reinterpret_cast<uintptr_t>(rig)) w.base.store(0, std::memory_order_release);
}

}  // namespace zorvel48::platform
