/*
 * Builds a table that pairs register offsets in the board's range with names. The single blocks
 * are listed by hand; the timer and counter entries come from loops over TIMER_COUNT and
 * COUNTER_COUNT. Entries stay in insertion order, as nothing here sorts them by offset.
 */
#include "RegisterNames.h"

#include "Registers.h"

namespace zorvel48::tool {

const std::vector<std::pair<uint32_t, std::string>>& RegisterNames()
{
    // Filled once, on the first call; the language makes that initialisation thread-safe, and
    // later calls return the same vector.
    static const std::vector<std::pair<uint32_t, std::string>> names = [] {
        std::vector<std::pair<uint32_t, std::string>> n = {
            {DI_BLOCK + DI_VALUE, "DI_VALUE"},
            {DI_BLOCK + EVL_MASK1, "EVL_MASK1"},
            {DI_BLOCK + EVL_MASK2, "EVL_MASK2"},
            {DI_BLOCK + EVL_STATUS, "EVL_STATUS"},
            {DI_BLOCK + EVL_CTRL, "EVL_CTRL"},
            {DO_BLOCK + DO_VALUE, "DO_VALUE"},
            {DO_BLOCK + DO_IRQ_ENABLE, "DO_IRQ_ENABLE"},
            {DO_BLOCK + DO_FAULT_STATUS, "DO_FAULT_STATUS"},
            {DO_BLOCK + DO_IRQ_STATUS, "DO_IRQ_STATUS"},
            {IRQ_BLOCK + IRQ_ENABLE, "IRQ_ENABLE"},
        };
        for (uint32_t t = 0; t < TIMER_COUNT; ++t) {
            const std::string p = "TIM" + std::to_string(t) + "_";
            // The first element names std::pair so that the list's type can be deduced. With t =
            // 1, the CTRL entry is "TIM1_CTRL" at TimerBlock(1) + TIM_CTRL.
            for (const auto& [offset, name] : {std::pair{TIM_VALUE, "VALUE"}, {TIM_RELOAD, "RELOAD"}, {TIM_TIMEBASE, "TIMEBASE"},
                                               {TIM_CTRL, "CTRL"}, {TIM_STATUS, "STATUS"}, {TIM_IRQ_STATUS, "IRQ_STATUS"}})
                n.emplace_back(TimerBlock(t) + offset, p + name);
        }
        for (uint32_t c = 0; c < COUNTER_COUNT; ++c) {
            const std::string p = "CNT" + std::to_string(c) + "_";
            for (const auto& [offset, name] :
                 {std::pair{CNT_VALUE, "VALUE"}, {CNT_RELOAD, "RELOAD"}, {CNT_CTRL, "CTRL"}, {CNT_IRQ_STATUS, "IRQ_STATUS"}})
                n.emplace_back(CounterBlock(c) + offset, p + name);
        }
        return n;
    }();
    return names;
}

}  // namespace zorvel48::tool
