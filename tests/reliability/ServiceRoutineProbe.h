// The driver's attachments with a probe in front of its service routine. A test linked with
// -Wl,--wrap=RtAttachInterrupt defines ProbeServiceRoutine, which calls DriverServiceRoutine(), and
// includes this header in one source.
#pragma once

#include <atomic>
#include <cstdint>

#include <zorvel48/RtApi.h>

namespace zorvel48::test {

int ProbeServiceRoutine(void* context);

inline std::atomic<RT_ISR_ROUTINE> g_driverServiceRoutine{nullptr};
// The processor mask of the latest attachment, so that a test can see where its interrupt is bound.
inline std::atomic<uint64_t> g_attachedProcessorMask{0};

// The routine the driver attached; runs at interrupt level.
inline int DriverServiceRoutine(void* context)
{
    return g_driverServiceRoutine.load(std::memory_order_relaxed)(context);
}

}  // namespace zorvel48::test

extern "C" HANDLE __real_RtAttachInterrupt(const RT_ATTACH_PARAMETERS* parameters);

extern "C" HANDLE __wrap_RtAttachInterrupt(const RT_ATTACH_PARAMETERS* parameters)
{
    using namespace zorvel48::test;
    RT_ATTACH_PARAMETERS probed = *parameters;
    RT_ISR_ROUTINE& routine = probed.kind == RT_ATTACH_MESSAGE_SIGNALLED ? probed.u.message.serviceRoutine
                                                                          : probed.u.line.serviceRoutine;
    g_driverServiceRoutine.store(routine);
    g_attachedProcessorMask.store(probed.kind == RT_ATTACH_MESSAGE_SIGNALLED ? probed.u.message.processorMask
                                                                             : probed.u.line.processorMask);
    routine = ProbeServiceRoutine;
    return __real_RtAttachInterrupt(&probed);
}
