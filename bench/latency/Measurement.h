// The four arms of the latency tool and the board it measures: one block of samples of an arm at a
// time, each arm's samples kept in memory reserved before the run. A stop request (Ctrl-C, SIGTERM)
// ends the running block early, so the caller can give the rig back.
#pragma once

#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvel48::latency {

// A sanitized build locks no memory and takes no real-time priority for the tool's own threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The one-wake references stay first (the long-term target); the two-hop references, the design's
// own floor (a wake of a thread on the dispatcher's processor that hands off to a second thread), last.
constexpr int kArms = 6;
enum Arm { kTimerRef = 0, kTimer = 1, kInputRef = 2, kInput = 3, kTimerTwoHop = 4, kInputTwoHop = 5 };
extern const char* const kArmNames[kArms];

// The burst arm: every board of the rig gets the same input change at once.
constexpr uint32_t kMaxBoards = 16;

struct Options {
    uint32_t loops = 20000;          // samples per arm
    uint32_t block = 200;            // samples per block before the next arm takes over
    uint32_t intervalUs = 500;       // between two events of one arm
    int cpu = -1;                    // waiting side (references, dispatcher) pinned here; -1: nothing pinned
    int wakerCpu = -1;               // the thread that changes the inputs and wakes the futex
    int priority = 0;                // SCHED_FIFO for the tool's own threads (0: normal)
    bool dmaLatency = false;
    bool privateReference = false;   // two-hop references on private futexes (the platform's are shared)
    bool handoffFirst = false;       // timer two-hop: hand off before the next time-out is armed
    uint32_t boards = 0;             // burst arm over boards 0..boards-1 (0: no burst arm)
    bool spreadInstallers = false;   // each burst board's routine installed from a thread on its own processor
    bool burstTimer = false;         // the burst from every board's timer 0 instead of input changes
    uint32_t histogramMaxUs = 1000;
    std::string histogram;
    std::string plot;
    bool json = false;
    bool quiet = false;
};

struct Samples {
    std::vector<uint64_t> ns[kArms];
    // Per board, from its assert stamp to its routine's entry; written by that board's interrupt thread.
    std::vector<uint64_t> burst[kMaxBoards];
    // Per board, the burst's floor (input bursts only): a two-hop pair on the board's dispatcher
    // processor, from just before its wake to its second hop's.
    std::vector<uint64_t> burstTwoHop[kMaxBoards];
    // Per burst, from before the first board's change to after the last one's.
    std::vector<uint64_t> burstSpan;
};

// Where one burst board's threads ran.
struct BurstBoard {
    int dispatcherCpu = -1;
    std::string routineThreadCpus;   // the processors its interrupt thread may run on
    std::string ranOnCpus;           // the processors its routine was entered on while recording
};

// Async-signal-safe: asks the running block to end and wakes whoever waits for it.
void RequestStop();
bool StopRequested();

void Pin(int cpu);

// The board: opened with the routine installed and the event logic armed on input 0. Board 1 of the
// rig serves only to time the rig's own work.
class Bench {
public:
    explicit Bench(const Options& options);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Empty when the board is ready; otherwise the driver's reason.
    const std::string& Error() const { return error_; }
    // One block of every arm, `count` samples each; false (with Error()) when the driver refused.
    bool RunBlocks(uint32_t count);
    void DropSamples();
    const Samples& Taken() const;
    uint64_t ForeignEvents() const;
    // Where the platform placed the board's dispatcher (the processor that installed the routine).
    int DispatcherCpu() const { return dispatcherCpu_; }
    // The processors the platform lets the routine's thread run on ("0-14"), empty before it ran.
    std::string RoutineThreadCpus() const;
    // Median time of the rig's own work on an input change, which the input arm's stamp precedes.
    uint64_t RigInputWorkNs() const { return rigInputWorkNs_; }
    // The burst boards (empty without a burst arm).
    std::vector<BurstBoard> BurstBoards() const;

private:
    const Options& o_;
    uint64_t handle_ = 0;
    bool open_ = false;
    uint64_t burstHandles_[kMaxBoards] = {};   // [0] is handle_
    int burstDispatcherCpus_[kMaxBoards] = {};
    uint32_t burstOpen_ = 0;                   // boards 1..burstOpen_-1 opened for the burst
    bool OpenBurstBoards(const cpu_set_t& allowed);
    uint32_t inputs_[kMaxBoards] = {};          // what each board's inputs were last set to
    int dispatcherCpu_ = -1;
    uint64_t rigInputWorkNs_ = 0;
    void MeasureRigInputWork();
    std::string error_;
};

}  // namespace zorvel48::latency
