// Counters of live platform resources, so that a test can prove that nothing leaks.
#pragma once

#include <atomic>

namespace zorvel48::platform {

struct LiveCounters {
    std::atomic<int> mappings{0}, portRanges{0}, mutexHandles{0}, timers{0}, attachments{0};
};
extern LiveCounters g_live;

}  // namespace zorvel48::platform
