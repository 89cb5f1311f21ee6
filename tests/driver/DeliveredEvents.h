// Events handed to the caller's interrupt routine. The routine runs in the driver's interrupt
// thread; the test waits for the events on a condition with a generous bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

namespace zorvel48::test {

struct DeliveredEvent {
    uint32_t source;
    uint32_t mask;
    bool operator==(const DeliveredEvent&) const = default;
};

inline void PrintTo(const DeliveredEvent& e, std::ostream* os)
{
    *os << "source 0x" << std::hex << e.source << " mask 0x" << e.mask << std::dec;
}

class DeliveredEvents {
public:
    static void Routine(uint64_t, uint8_t, uint32_t source, uint32_t mask, uint32_t*, uint32_t)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({source, mask});
        arrived_.notify_all();
    }

    // The events so far, once at least `count` have arrived or the bound has passed.
    static std::vector<DeliveredEvent> WaitFor(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, bound, [count] { return events_.size() >= count; });
        return events_;
    }

    static std::vector<DeliveredEvent> Now() { return WaitFor(0); }

    static void Clear()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable arrived_;
    static inline std::vector<DeliveredEvent> events_;
};

}  // namespace zorvel48::test
