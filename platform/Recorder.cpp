// The port access recorder: a fixed ring filled from the port path without allocation; the last
// kCapacity accesses are kept.
#include <mutex>
#include <vector>

#include "Fork.h"
#include "Recorder.h"
#include "Threads.h"
#include <zorvel48/Zorvel48Sim.h>

namespace zorvel48::platform {
namespace {

constexpr size_t kCapacity = 1 << 16;

struct Recorded {
    uint64_t port;
    uint64_t thread;
    uint32_t value;
    bool write;
};

std::mutex g_recorderMutex;
Recorded g_ring[kCapacity];
// Counts accesses since the last StartRecording and is never wrapped to the ring size; the slot is
// taken modulo kCapacity. Guarded by g_recorderMutex, like the ring.
uint64_t g_recordedCount = 0;

__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_recorderMutex, ForkRank::Recorder); }

}  // namespace

std::atomic<bool> g_recording{false};

void RecordPortAccess(uint64_t port, uint32_t value, bool write)
{
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    // Decided under the mutex, so a call that waited while StopRecording cleared the flag adds
    // nothing. Relaxed is enough because both stores to the flag are made under the same mutex.
    if (!g_recording.load(std::memory_order_relaxed)) return;
    g_ring[g_recordedCount % kCapacity] = {port, ThreadId(), value, write};
    ++g_recordedCount;
}

}  // namespace zorvel48::platform

namespace zorvel48::sim {

void StartRecording()
{
    using namespace zorvel48::platform;
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    // Resetting the count discards the earlier accesses; the ring itself needs no clearing.
    g_recordedCount = 0;
    g_recording.store(true);
}

// The count is left as it is, so a second call without a StartRecording between returns the same
// accesses again.
std::vector<PortAccess> StopRecording()
{
    using namespace zorvel48::platform;
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    g_recording.store(false);
    std::vector<PortAccess> out;
    // After 65540 accesses first is 4: the loop reads slots 4 to 65535, then 0 to 3, oldest first.
    const uint64_t first = g_recordedCount > kCapacity ? g_recordedCount - kCapacity : 0;
    out.reserve(static_cast<size_t>(g_recordedCount - first));
    for (uint64_t i = first; i < g_recordedCount; ++i) {
        const Recorded& r = g_ring[i % kCapacity];
        PortAccess a;
        a.port = r.port;
        a.value = r.value;
        a.write = r.write;
        a.thread = r.thread;
        out.push_back(a);
    }
    return out;
}

}  // namespace zorvel48::sim
