// Fault injection: a chosen call of a platform operation fails the way the platform would. Rules come
// from tests (FailCall) and, for whole programs, from ZORVEL48_FAULTS, read once at load.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Decimal.h"
#include "Faults.h"
#include "Fork.h"
#include "Settings.h"
#include <zorvel48/Zorvel48Sim.h>
#include <zorvel48/RtApi.h>

namespace zorvel48::platform {
namespace {

constexpr const char* kOperationNames[] = {
    "RtGetBusDataByOffset", "RtMapMemory",       "RtUnmapMemory",      "RtEnablePortIo",        "RtDisablePortIo",
    "RtCreateMutexW",       "RtWaitForSingleObject", "RtReleaseMutex", "RtCreateTimer",         "RtSetTimerRelative",
    "RtDeleteTimer",        "RtAttachInterrupt",  "RtReleaseInterrupt", "RtQueryPciMsiCapability", "RtGetRuntimeVersionEx",
};
static_assert(sizeof kOperationNames / sizeof kOperationNames[0] == static_cast<size_t>(Operation::Count));

constexpr int kMaxRules = 64;

struct Rule {
    Operation operation;
    uint64_t first;   // call number, counted from the start of the process
    uint64_t count;
    uint32_t error;
};

constexpr int kOperations = static_cast<int>(Operation::Count);

// Calls are counted in shards, one per thread while there are no more threads than shards: a
// process-wide counter would be a cache line that every lock and release of every thread moves.
constexpr int kCallShards = 64;
struct alignas(64) CallShard {
    std::atomic<uint64_t> calls[kOperations];
};
CallShard g_callShards[kCallShards];
std::atomic<unsigned> g_nextShard{0};

std::atomic<uint64_t>* OwnCalls()
{
    thread_local const unsigned shard = g_nextShard.fetch_add(1, std::memory_order_relaxed) % kCallShards;
    return g_callShards[shard].calls;
}

uint64_t CallsSoFar(int operation)
{
    uint64_t sum = 0;
    for (const CallShard& shard : g_callShards) sum += shard.calls[operation].load();
    return sum;
}

std::atomic<int> g_ruleCount{0};
std::mutex g_rulesMutex;
Rule g_rules[kMaxRules];

__attribute__((constructor)) void RegisterFork() { RegisterForkLock(g_rulesMutex, ForkRank::Faults); }

int OperationIndex(const std::string& name)
{
    for (int i = 0; i < static_cast<int>(Operation::Count); ++i)
        if (name == kOperationNames[i]) return i;
    return -1;
}

bool AddRule(int operation, uint64_t first, uint64_t count, uint32_t error)
{
    std::lock_guard<std::mutex> lock(g_rulesMutex);
    const int n = g_ruleCount.load();
    if (n >= kMaxRules) return false;
    g_rules[n] = {static_cast<Operation>(operation), first, count, error};
    g_ruleCount.store(n + 1);
    return true;
}

constexpr uint64_t kMaxCall = 1000000000;
// A function, not a constant: the rules are read by a load-time constructor.
std::string RuleForm()
{
    return "Op@N or Op@N*K, either followed by =CODE; N and K decimal 1 to " + std::to_string(kMaxCall) +
           ", CODE decimal 0 to " + std::to_string(UINT32_MAX);
}

std::string OperationList()
{
    std::string names;
    for (const char* name : kOperationNames) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

enum class Item { Added, BadForm, UnknownOperation, TableFull };

// "Op@N", "Op@N*K", each optionally "=code": fail calls N .. N+K-1 of Op.
Item ParseItem(const std::string& item)
{
    const size_t at = item.find('@');
    if (at == std::string::npos) return Item::BadForm;
    const int operation = OperationIndex(item.substr(0, at));
    if (operation < 0) return Item::UnknownOperation;
    std::string rest = item.substr(at + 1);
    uint64_t code = 0, count = 1, nth = 0;
    const size_t equals = rest.find('=');
    if (equals != std::string::npos) {
        if (!rig::ParseDecimal(rest.substr(equals + 1), 0, UINT32_MAX, &code)) return Item::BadForm;
        rest = rest.substr(0, equals);
    }
    const size_t star = rest.find('*');
    if (star != std::string::npos) {
        if (!rig::ParseDecimal(rest.substr(star + 1), 1, kMaxCall, &count)) return Item::BadForm;
        rest = rest.substr(0, star);
    }
    if (!rig::ParseDecimal(rest, 1, kMaxCall, &nth)) return Item::BadForm;
    return AddRule(operation, nth, count, static_cast<uint32_t>(code)) ? Item::Added : Item::TableFull;
}

// The first rule refused at load, for a caller that checks the settings before a program runs. Plain
// data: the load-time constructor may run before the file's other initialisers.
char g_faultsRefused[1024];

__attribute__((constructor)) void ReadFaultEnvironment()
{
    const char* text = std::getenv("ZORVEL48_FAULTS");
    if (text == nullptr) return;
    std::string list(text);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        // A rule that cannot be read is left out; the others apply.
        const Item result = item.empty() ? Item::Added : ParseItem(item);
        if (result == Item::TableFull) {
            // A well-formed rule with no room: the list is too long, not wrong.
            std::fprintf(stderr, "zorvel48: ZORVEL48_FAULTS: more than %d rules; '%s' and the rules after it are left out\n",
                         kMaxRules, item.c_str());
            return;
        }
        if (result != Item::Added) {
            const std::string form = result == Item::UnknownOperation ? "Op is one of " + OperationList() : RuleForm();
            const std::string line = RefusedSetting("ZORVEL48_FAULTS", item, form);
            std::fprintf(stderr, "zorvel48: %s\n", line.c_str());
            if (g_faultsRefused[0] == '\0') std::snprintf(g_faultsRefused, sizeof g_faultsRefused, "%s", line.c_str());
        }
        start = comma + 1;
    }
}

}  // namespace

std::string RefusedFaultSetting() { return g_faultsRefused; }

bool InjectedFailure(Operation operation, uint32_t plausibleError)
{
    const int index = static_cast<int>(operation);
    if (g_ruleCount.load(std::memory_order_acquire) == 0) {
        OwnCalls()[index].fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // With rules armed the calls are numbered one at a time, so that each has a number of its own.
    std::lock_guard<std::mutex> lock(g_rulesMutex);
    OwnCalls()[index].fetch_add(1);
    const uint64_t call = CallsSoFar(index);
    for (int i = 0; i < g_ruleCount.load(); ++i) {
        const Rule& r = g_rules[i];
        if (r.operation == operation && call >= r.first && call - r.first < r.count) {
            SetLastError(r.error != 0 ? r.error : plausibleError);
            return true;
        }
    }
    return false;
}

}  // namespace zorvel48::platform

namespace zorvel48::sim {

bool FailCall(const std::string& operation, unsigned nth, unsigned count, uint32_t errorCode)
{
    using namespace zorvel48::platform;
    const int index = OperationIndex(operation);
    if (index < 0 || nth == 0 || count == 0) return false;
    return AddRule(index, CallsSoFar(index) + nth, count, errorCode);
}

void ClearFaults()
{
    using namespace zorvel48::platform;
    std::lock_guard<std::mutex> lock(g_rulesMutex);
    g_ruleCount.store(0);
}

uint64_t CallCount(const std::string& operation)
{
    using namespace zorvel48::platform;
    const int index = OperationIndex(operation);
    return index < 0 ? 0 : CallsSoFar(index);
}

}  // namespace zorvel48::sim
