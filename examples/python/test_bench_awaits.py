"""A test bench in coroutines on the rig's virtual clock: the code under test and the checks run side
by side, each waiting on edges and time as a hardware test bench does.

The code under test here is a small controller written against the driver (``zorvel48.Board``): it
answers each rise of input 4 by switching output 6 on for 3 ms.
"""
import asyncio

import zorvel48
from zorvel48.sim import TimedAction, TimedActionKind

pytest_plugins = ["zorvel48.pytest_plugin"]

MS = 1_000_000


async def controller(rig, board, presses):
    for _ in range(presses):
        await rig.rising_edge(0, 4, on="inputs")
        board.set_1_digital_output_on(6)
        await rig.timer(3, "ms")
        board.set_1_digital_output_off(6)


async def bench(rig, board):
    for at in (2, 10):   # input 4 pressed at 2 ms and at 10 ms, released 1 ms later
        rig.schedule_action(TimedAction(at * MS, TimedActionKind.Set, board=0, value=1 << 4))
        rig.schedule_action(TimedAction((at + 1) * MS, TimedActionKind.Clear, board=0, value=1 << 4))
    pulses = []
    for _ in range(2):
        on = await rig.rising_edge(0, 6, timeout="20ms")
        off = await rig.falling_edge(0, 6, timeout="5ms")
        pulses.append((on.time_ns, off.time_ns - on.time_ns))
    return pulses


def test_each_press_gives_one_pulse_of_3_ms(rig):
    with zorvel48.Board(0) as board:
        board.set_digital_output_memory_on()

        async def main():
            return await asyncio.gather(bench(rig, board), controller(rig, board, presses=2))
        pulses, _ = asyncio.run(main())
    assert pulses == [(2 * MS, 3 * MS), (10 * MS, 3 * MS)]
