// Fault injection for whole programs: ZORVEL48_FAULTS, read at the first platform call, in the form
// the Linux platform reads it ("Op@N" or "Op@N*K", either followed by "=CODE", comma-separated).
#include <string>

#include "Decimal.h"
#include "Rtss.h"
#include <zorvel48/RtApi.h>

namespace zorvel48::rtss {
namespace {

constexpr const char* kOperationNames[] = {
    "RtGetBusDataByOffset", "RtMapMemory",       "RtUnmapMemory",      "RtEnablePortIo",        "RtDisablePortIo",
    "RtCreateMutexW",       "RtWaitForSingleObject", "RtReleaseMutex", "RtCreateTimer",         "RtSetTimerRelative",
    "RtDeleteTimer",        "RtAttachInterrupt",  "RtReleaseInterrupt", "RtQueryPciMsiCapability", "RtGetRuntimeVersionEx",
};
constexpr int kOperations = static_cast<int>(Operation::Count);
static_assert(sizeof kOperationNames / sizeof kOperationNames[0] == kOperations);

constexpr int kMaxRules = 64;
constexpr uint64_t kMaxCall = 1000000000;
constexpr size_t kSettingSize = 4096;

struct Rule {
    int operation;
    uint64_t first, count;
    uint32_t error;
};

HostLock g_lock;
bool g_read = false;
int g_ruleCount = 0;
Rule g_rules[kMaxRules];
uint64_t g_calls[kOperations];

int OperationIndex(const std::string& name)
{
    for (int i = 0; i < kOperations; ++i)
        if (name == kOperationNames[i]) return i;
    return -1;
}

bool ParseItem(const std::string& item, bool* unknownOperation)
{
    const size_t at = item.find('@');
    if (at == std::string::npos) return false;
    const int operation = OperationIndex(item.substr(0, at));
    if (operation < 0) {
        *unknownOperation = true;
        return false;
    }
    std::string rest = item.substr(at + 1);
    uint64_t code = 0, count = 1, nth = 0;
    const size_t equals = rest.find('=');
    if (equals != std::string::npos) {
        if (!rig::ParseDecimal(rest.substr(equals + 1), 0, UINT32_MAX, &code)) return false;
        rest = rest.substr(0, equals);
    }
    const size_t star = rest.find('*');
    if (star != std::string::npos) {
        if (!rig::ParseDecimal(rest.substr(star + 1), 1, kMaxCall, &count)) return false;
        rest = rest.substr(0, star);
    }
    if (!rig::ParseDecimal(rest, 1, kMaxCall, &nth) || g_ruleCount >= kMaxRules) return false;
    g_rules[g_ruleCount++] = {operation, nth, count, static_cast<uint32_t>(code)};
    return true;
}

// Under g_lock, once.
void ReadRules()
{
    g_read = true;
    char buffer[kSettingSize];
    if (!Environment("ZORVEL48_FAULTS", buffer, sizeof buffer)) return;
    const std::string list(buffer);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        // A rule that cannot be read is left out; the others apply.
        bool unknownOperation = false;
        if (!item.empty() && !ParseItem(item, &unknownOperation)) {
            std::string form;
            if (unknownOperation) {
                form = "Op is one of ";
                for (int i = 0; i < kOperations; ++i) form += (i == 0 ? "" : ", ") + std::string(kOperationNames[i]);
            } else {
                form = "Op@N or Op@N*K, either followed by =CODE; N and K decimal 1 to " + std::to_string(kMaxCall) +
                       ", CODE decimal 0 to " + std::to_string(UINT32_MAX);
            }
            RefuseSetting("ZORVEL48_FAULTS", item.c_str(), form.c_str());
        }
        start = comma + 1;
    }
}

}  // namespace

bool InjectedFailure(Operation operation, uint32_t plausibleError)
{
    const int index = static_cast<int>(operation);
    HostGuard guard(g_lock);
    if (!g_read) ReadRules();
    const uint64_t call = ++g_calls[index];
    for (int i = 0; i < g_ruleCount; ++i) {
        const Rule& r = g_rules[i];
        if (r.operation == index && call >= r.first && call - r.first < r.count) {
            SetThreadError(r.error != 0 ? r.error : plausibleError);
            return true;
        }
    }
    return false;
}

void RefuseSetting(const char* variable, const char* value, const char* allowed)
{
    const std::string line = std::string("zorvel48: ") + variable + ": cannot use '" + value + "' (" + allowed + ")\n";
    WriteErr(line.data(), line.size());
}

}  // namespace zorvel48::rtss

namespace zorvel48::rtss {

bool AddFailure(const std::string& operation, uint64_t nth, uint64_t count, uint32_t error)
{
    const int index = OperationIndex(operation);
    HostGuard guard(g_lock);
    if (!g_read) ReadRules();
    if (index < 0 || nth == 0 || count == 0 || g_ruleCount >= kMaxRules) return false;
    g_rules[g_ruleCount++] = {index, g_calls[index] + nth, count, error};
    return true;
}

void ClearFailures()
{
    HostGuard guard(g_lock);
    g_read = true;
    g_ruleCount = 0;
}

uint64_t CallsMade(const std::string& operation)
{
    const int index = OperationIndex(operation);
    HostGuard guard(g_lock);
    return index < 0 ? 0 : g_calls[index];
}

}  // namespace zorvel48::rtss
