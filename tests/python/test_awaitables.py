"""Coroutines that wait on the rig's edges, timers and conditions on its virtual clock."""
import asyncio

import pytest

import zorvel48
from zorvel48.awaitables import WaitTimeout, nanoseconds
from zorvel48.sim import RigError, TimedAction, TimedActionKind

pytest_plugins = ["zorvel48.pytest_plugin"]

MS = 1_000_000


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, timeout=60))


@pytest.mark.parametrize("value,unit,ns", [
    (10, "ms", 10 * MS), ("2.5s", "ns", 2_500_000_000), ("500us", "ns", 500_000), ("100 ns", "s", 100),
    (0.25, "ms", 250_000), (0.1, "ms", 100_000), (1e-9, "s", 1), (7, "ns", 7), (0, "s", 0),
])
def test_durations_are_exact_nanoseconds(value, unit, ns):
    assert nanoseconds(value, unit) == ns


@pytest.mark.parametrize("value,unit,error", [
    ("10", "ns", ValueError), ("1.5ns", "ns", ValueError), ("-1ms", "ns", ValueError), (3, "min", ValueError),
    ("fast ms", "ns", ValueError), (None, "ns", TypeError), (True, "ms", TypeError),
])
def test_a_bad_duration_is_refused(value, unit, error):
    with pytest.raises(error):
        nanoseconds(value, unit)


def test_a_timer_ends_exactly_at_its_rig_time(rig):
    async def bench():
        start = rig.now_ns()
        ended = await rig.timer(10, "ms")
        assert ended == rig.now_ns() == start + 10 * MS
        assert await rig.timer(0) == start + 10 * MS
        assert await rig.timer("1.5ms") == start + 11_500_000
    run(bench())


@pytest.mark.parametrize("kind,edge", [(TimedActionKind.Set, "rising_edge"), (TimedActionKind.Clear, "falling_edge")])
def test_an_input_edge_is_seen_at_the_time_of_the_action_that_made_it(rig, kind, edge):
    rig.set_inputs(0, 0 if kind == TimedActionKind.Set else 0xFFFF)

    async def bench():
        rig.schedule_action(TimedAction(rig.now_ns() + 3 * MS, TimedActionKind.Set, board=0, value=1 << 5))
        rig.schedule_action(TimedAction(rig.now_ns() + 7 * MS, kind, board=0, value=1 << 4))
        event = await getattr(rig, edge)(0, 4, on="inputs", timeout="10ms")
        assert (event.board, event.lines & 0x10, event.time_ns) == (0, 0x10, 7 * MS)
        assert rig.now_ns() == 7 * MS
    assert rig.now_ns() == 0
    run(bench())


@pytest.mark.parametrize("edge,name", [("rising_edge", "rising"), ("falling_edge", "falling")])
@pytest.mark.zorvel48_rig(topology="2*bridge")
def test_an_edge_that_does_not_come_times_out_naming_it_and_the_rig_time(rig, edge, name):
    async def bench():
        await rig.timer(2, "ms")
        rig.schedule_action(TimedAction(3 * MS, TimedActionKind.Toggle, board=0, value=1 << 3))   # other board
        rig.schedule_action(TimedAction(4 * MS, TimedActionKind.Toggle, board=1, value=1 << 2))   # other line
        with pytest.raises(WaitTimeout) as raised:
            await getattr(rig, edge)(1, 3, on="inputs", timeout="10ms")
        assert str(raised.value) == (f"{name} edge of input 3 on board 1: not by t=0.012000000 s "
                                     "(waited 10 ms from t=0.002000000 s)")
        assert (raised.value.since_ns, raised.value.now_ns, rig.now_ns()) == (2 * MS, 12 * MS, 12 * MS)
    run(bench())


def test_gathered_waits_count_from_their_call_and_resume_in_rig_time_order(rig):
    order = []

    async def after(span):
        order.append((span, await rig.timer(span, "ms")))

    async def bench():
        return await asyncio.gather(rig.timer(5, "ms"), after(3), after(1), rig.timer(3, "ms"))
    assert run(bench()) == [5 * MS, None, None, 3 * MS]
    assert order == [(1, 1 * MS), (3, 3 * MS)]
    assert rig.now_ns() == 5 * MS


def test_an_output_the_bench_drives_between_waits_ends_the_edge_waits_of_both_readers(rig):
    with zorvel48.Board(0) as board:
        board.set_digital_output_memory_on()

        async def drive():
            await rig.timer(2, "ms")
            board.set_1_digital_output_on(6)
            await rig.timer(3, "ms")
            board.set_1_digital_output_off(6)

        async def bench():
            return await asyncio.gather(rig.rising_edge(0, 6, timeout="10ms"), rig.rising_edge(0, 6, timeout="10ms"),
                                        rig.falling_edge(0, 6, timeout="10ms"), drive())
        rose, rose_too, fell, _ = run(bench())
    assert rose == rose_too and (rose.time_ns, rose.value) == (2 * MS, 0x40)
    assert (fell.time_ns, fell.value) == (5 * MS, 0)


def test_a_wait_made_after_an_edge_does_not_see_it(rig):
    async def bench():
        rig.set_inputs(0, 1)
        with pytest.raises(WaitTimeout):
            await rig.rising_edge(0, 0, on="inputs", timeout="1ms")
        waiting = rig.rising_edge(0, 0, on="inputs", timeout="1ms")
        rig.set_inputs(0, 0)
        rig.set_inputs(0, 1)
        return await waiting
    event = run(bench())
    assert event.time_ns == 1 * MS and rig.now_ns() == 1 * MS


def test_an_edge_no_action_announces_is_seen_within_the_resolution(rig):
    rig.set_wait_resolution(100, "us")
    rig.toggle_inputs_every(0, 1 << 2, 250_000)

    async def bench():
        return await rig.rising_edge(0, 2, on="inputs", timeout="1ms")
    event = run(bench())
    rig.toggle_inputs_every(0, 0, 0)
    assert event.time_ns == 250_000
    assert rig.now_ns() == 300_000


def test_wait_until_ends_when_the_condition_first_holds(rig):
    async def bench():
        assert await rig.wait_until(lambda: True, timeout="1ms") == 0
        rig.schedule_action(TimedAction(6 * MS, TimedActionKind.Inputs, board=0, value=0x30))
        return await rig.wait_until(lambda: rig.inputs(0) & 0x20, timeout="10ms")
    assert run(bench()) == 6 * MS == rig.now_ns()


def test_wait_until_times_out_naming_what_and_the_rig_time(rig):
    async def bench():
        with pytest.raises(WaitTimeout) as named:
            await rig.wait_until(lambda: rig.outputs(0) == 0x40, timeout="2ms", what="outputs 0x40")
        assert str(named.value) == "outputs 0x40: not by t=0.002000000 s (waited 2 ms from t=0.000000000 s)"

        def input_7_high():
            return rig.inputs(0) & 0x80
        with pytest.raises(WaitTimeout, match=r"^condition .*input_7_high: not by t=0.005000000 s "):
            await rig.wait_until(input_7_high, timeout="3ms")
    run(bench())


def test_a_condition_that_raises_ends_its_own_wait_only(rig):
    def broken():
        if rig.now_ns() >= 2 * MS:
            raise KeyError("sensor")
        return False

    async def bench():
        return await asyncio.gather(rig.wait_until(broken, timeout="5ms"), rig.timer(4, "ms"),
                                    return_exceptions=True)
    failed, ended = run(bench())
    assert isinstance(failed, KeyError) and ended == 4 * MS


@pytest.mark.zorvel48_rig(clock="monotonic")
def test_a_monotonic_rig_refuses_waits_on_rig_time(rig):
    async def bench():
        with pytest.raises(RigError, match="monotonic clock"):
            rig.timer(1, "ms")
    run(bench())


def test_bad_arguments_are_refused_before_waiting(rig):
    async def bench():
        for call, error in [(lambda: rig.rising_edge(1, 0), IndexError), (lambda: rig.rising_edge(0, 32), ValueError),
                            (lambda: rig.falling_edge(0, 1, on="leds"), ValueError),
                            (lambda: rig.timer(-1), ValueError), (lambda: rig.timer((1 << 63) + 1), ValueError),
                            (lambda: rig.wait_until(lambda: False, timeout=1 << 64), ValueError)]:
            with pytest.raises(error):
                call()
        assert rig.now_ns() == 0
    run(bench())


def test_edges_lost_to_a_full_ring_fail_the_edge_waits_instead_of_passing_unseen(rig):
    rig.set_wait_resolution(40, "ms")
    rig.toggle_inputs_every(0, 1 << 1, 1_000)   # 40,000 edges in one step: more than a ring holds

    async def bench():
        return await asyncio.gather(rig.rising_edge(0, 9, on="inputs", timeout="1s"), rig.timer(50, "ms"),
                                    return_exceptions=True)
    lost, ended = run(bench())
    rig.toggle_inputs_every(0, 0, 0)
    assert isinstance(lost, RigError) and "rising edge of input 9 on board 0: " in str(lost)
    assert "events were overwritten before they could be read" in str(lost)
    assert ended == 50 * MS


@pytest.mark.parametrize("sources,ended", [
    (0x04, 2 * MS),     # timer 0
    (0x24, 4 * MS),     # timer 0 and counter 1: when the second has come too
    (0x0C, None),       # timer 1 raised only before the wait
])
def test_an_interrupt_wait_ends_when_every_source_has_raised(rig, sources, ended):
    rig.set_pending(0, 2, 1)

    async def raise_sources():
        await rig.timer(2, "ms")
        rig.set_pending(0, 2, 0)
        await rig.timer(2, "ms")
        rig.set_pending(0, 3, 1)

    async def bench():
        return await asyncio.gather(rig.interrupt(0, sources, timeout="5ms"), raise_sources(),
                                    return_exceptions=True)
    result, _ = run(bench())
    if ended is None:
        assert isinstance(result, WaitTimeout)
        assert str(result) == ("interrupt of board 0 from sources 0x0c: not by t=0.005000000 s "
                               "(waited 5 ms from t=0.000000000 s)")
    else:
        assert result == ended


def test_tasks_a_woken_coroutine_starts_make_their_waits_before_the_clock_moves(rig):
    async def leaf():
        return await rig.timer(1, "ms")

    async def branch(depth):
        if depth == 0:
            return [await leaf()]
        deeper, mine = await asyncio.gather(branch(depth - 1), leaf())
        return deeper + [mine]

    async def tree():
        await rig.timer(1, "ms")
        return await branch(3)

    async def bench():   # the long timer keeps the clock task going meanwhile
        return await asyncio.gather(tree(), rig.timer(10, "ms"))
    assert run(bench()) == [[2 * MS, 2 * MS, 2 * MS, 2 * MS], 10 * MS]
