// A process on the rig named by ZORVEL48_RIG, for the process-fault tests: one that gets killed
// while it holds a board's locks, while its interrupt routine runs or while it opens and closes a
// board; the next process, which uses the board through every function family and prints what each
// step gave; one that only counts the boards, to show what a process makes of a rig that is not
// one of ours; one that reads the inputs until it is stopped (one board, or eight boards from a thread
// each), for the test that truncates its rig; one
// that stops itself inside a port access of board 0 and one that reads board 0.
//
//   reliability_RigProcess hold-locks | routine | asleep-on-1 | open-loop | next | count | read-loop | read-loop-threads |
//                          stop-in-access | read-board
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <zorvel48/RtApi.h>
#include <zorvel48/Zorvel48.h>
#include <zorvel48/Zorvel48Sim.h>

namespace {

const wchar_t* const kLockNames[] = {
    L"Zorvel48 API DRIVER DigitalOutput MUTEX0",
    L"Zorvel48 API DRIVER EventLogic MUTEX0",
    L"Zorvel48 API DRIVER Counter MUTEX0",
    L"Zorvel48 API DRIVER Timer MUTEX0",
};

// Unbuffered, so that the test sees each line the moment it is written and a kill loses nothing.
void Say(const std::string& line)
{
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(2);
}

[[noreturn]] void WaitForTheKill()
{
    for (;;) pause();
}

int Open()
{
    uint64_t handle = 0;
    const int16_t status = i_Zorvel48_OpenBoardViaIndex(0, &handle);
    Say("open " + std::to_string(status));
    return status;
}

// Holds every lock of board 0, as a process in the middle of its register work does.
[[noreturn]] void HoldLocks()
{
    if (Open() != 0) _exit(1);
    for (const wchar_t* name : kLockNames) {
        HANDLE lock = RtCreateMutexW(nullptr, FALSE, name);
        if (lock == nullptr || RtWaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) _exit(1);
    }
    Say("holding");
    WaitForTheKill();
}

// The routine never returns: the process dies inside it.
void BlockingRoutine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
{
    char line[64];
    std::snprintf(line, sizeof line, "in routine 0x%x 0x%x", source, mask);
    Say(line);
    WaitForTheKill();
}

[[noreturn]] void Routine()
{
    if (Open() != 0) _exit(1);
    Say("install " + std::to_string(i_Zorvel48_SetBoardIntRoutine(0, BlockingRoutine)));
    WaitForTheKill();
}

// Board 1 open with a routine installed: its dispatcher and the timer service sleep on the rig.
[[noreturn]] void AsleepOnBoard1()
{
    uint64_t handle = 0;
    Say("open " + std::to_string(i_Zorvel48_OpenBoardViaIndex(1, &handle)));
    Say("install " + std::to_string(i_Zorvel48_SetBoardIntRoutine(handle, BlockingRoutine)));
    WaitForTheKill();
}

[[noreturn]] void OpenLoop()
{
    Say("looping");
    for (unsigned cycle = 0;; ++cycle) {
        uint64_t handle = 0;
        if (i_Zorvel48_OpenBoardViaIndex(0, &handle) != 0 || i_Zorvel48_CloseBoard(handle) != 0) _exit(1);
        if (cycle % 16 == 0) Say("cycle");
    }
}

std::mutex g_mutex;
std::condition_variable g_arrived;
uint32_t g_source = 0, g_mask = 0;
bool g_delivered = false;

void RecordingRoutine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = source;
    g_mask = mask;
    g_delivered = true;
    g_arrived.notify_all();
}

// Every function family once, the interrupt path once, the close; then whether anything stayed.
int Next()
{
    if (Open() != 0) return 1;
    Say("timer " + std::to_string(i_Zorvel48_InitAndStartTimer(0, 1, 2, 4, 0)));
    Say("counter " + std::to_string(i_Zorvel48_InitAndStartCounter(0, 0, 1, 1, 10, 0)));
    Say("outputs " + std::to_string(i_Zorvel48_Set32DigitalOutputsOn(0, 0x5)));
    Say("event logic " + std::to_string(i_Zorvel48_InitDigitalInputEventLogic(0, 0, 0x1, 0)));
    Say(pc_Zorvel48_GetLastError(0));
    Say("outputs driven " + std::to_string(zorvel48::sim::Outputs(0)));
    Say("install " + std::to_string(i_Zorvel48_SetBoardIntRoutine(0, RecordingRoutine)));
    zorvel48::sim::SetPending(0, 2, 1);
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_arrived.wait_for(lock, std::chrono::seconds(10), [] { return g_delivered; })) Say("no event");
        else Say("event " + std::to_string(g_source) + " " + std::to_string(g_mask));
    }
    Say("remove " + std::to_string(i_Zorvel48_ResetBoardIntRoutine(0)));
    Say("stop " + std::to_string(i_Zorvel48_StopAndReleaseTimer(0, 1)) + " " +
        std::to_string(i_Zorvel48_StopAndReleaseCounter(0, 0)) + " " +
        std::to_string(i_Zorvel48_ReleaseDigitalInputEventLogic(0)));
    Say("close " + std::to_string(i_Zorvel48_CloseBoard(0)));
    const zorvel48::sim::LiveResources live = zorvel48::sim::Live();
    Say(live == zorvel48::sim::LiveResources{} ? "nothing left" : "resources left");
    return 0;
}

[[noreturn]] void ReadForever(uint64_t board)
{
    for (;;) {
        uint32_t inputs = 0;
        if (i_Zorvel48_Read32DigitalInputs(board, &inputs) != 0) _exit(1);
    }
}

[[noreturn]] void ReadLoop()
{
    if (Open() != 0) _exit(1);
    Say("reading");
    ReadForever(0);
}

// The same on eight boards at once, a thread each (no lock shared), so that several threads meet the
// truncated rig together.
[[noreturn]] void ReadLoopThreads()
{
    if (Open() != 0) _exit(1);
    // Every board opened before any thread reads: opening sets the board count that the calls check.
    uint64_t handles[8] = {};
    for (uint8_t b = 1; b < 8; ++b)
        if (i_Zorvel48_OpenBoardViaIndex(b, &handles[b]) != 0) _exit(1);
    for (uint8_t b = 1; b < 8; ++b) std::thread([handle = handles[b]] { ReadForever(handle); }).detach();
    Say("reading");
    ReadForever(0);
}

int Count()
{
    uint8_t boards = 0xFF;
    const int16_t status = i_Zorvel48_GetNumberOfBoards(&boards);
    Say("boards " + std::to_string(boards) + " status " + std::to_string(status));
    return 0;
}

}  // namespace

// Enables I/O range 3 of board 0; the port of its DI_VALUE register.
uint64_t InputPort()
{
    const uint64_t range = zorvel48::sim::Position(0).bar[3] & ~0x1ull;
    if (range == 0 || !RtEnablePortIo(range, 256)) _exit(1);
    return range + 0x00;
}

// Stops itself (SIGSTOP) inside a read of board 0, holding the board's lock; says so when it goes on.
int StopInAccess()
{
    const uint64_t port = InputPort();
    Say("stopping");
    zorvel48::sim::StopInNextPortAccess(0);
    RtReadPortUlong(port);
    Say("continued");
    return 0;
}

// One read of board 0, then a line: it comes only once the board's lock was had.
int ReadBoard()
{
    const uint64_t port = InputPort();
    Say("reading");
    Say("read " + std::to_string(RtReadPortUlong(port)));
    return 0;
}

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold-locks") HoldLocks();
    if (command == "routine") Routine();
    if (command == "asleep-on-1") AsleepOnBoard1();
    if (command == "open-loop") OpenLoop();
    if (command == "next") return Next();
    if (command == "count") return Count();
    if (command == "read-loop") ReadLoop();
    if (command == "read-loop-threads") ReadLoopThreads();
    if (command == "stop-in-access") return StopInAccess();
    if (command == "read-board") return ReadBoard();
    std::fprintf(stderr, "usage: reliability_RigProcess hold-locks | routine | asleep-on-1 | open-loop | next | count | read-loop | read-loop-threads | "
                         "stop-in-access | read-board\n");
    return 2;
}
