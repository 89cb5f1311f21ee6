"""zorvel48.sim: the rig's event ring, time shared by the processes on a rig, and timed actions."""
import os
import subprocess
import sys

import pytest

import zorvel48
from zorvel48 import sim
from zorvel48.sim import EDGE_FALLING, EDGE_RISING, EventKind, TimedAction, TimedActionKind

pytest_plugins = ["zorvel48.pytest_plugin"]

RISING, FALLING = 1, 2


@pytest.mark.parametrize("words,expected", [
    # (inputs set one after the other), [(edge, lines, value)] of the Input events they give
    ([0x5], [(RISING, 0x5, 0x5)]),
    ([0x5, 0x6], [(RISING, 0x5, 0x5), (RISING, 0x2, 0x6), (FALLING, 0x1, 0x6)]),
    ([0x80000000, 0x80000000, 0], [(RISING, 0x80000000, 0x80000000), (FALLING, 0x80000000, 0)]),
    ([0], []),
])
@pytest.mark.zorvel48_rig(topology="2*bridge")
def test_input_edges_are_events_in_sequence(rig, words, expected):
    cursor = rig.event_cursor()
    start = cursor.next(1)
    assert start == rig.next_event_sequence(1)
    now = rig.now_ns()
    for word in words:
        rig.set_inputs(1, word)
    events = rig.read_events(cursor)
    assert [(e.kind, e.board, e.edge, e.lines, e.value) for e in events] == [
        (EventKind.Input, 1, edge, lines, value) for edge, lines, value in expected]
    assert [e.sequence for e in events] == list(range(start, start + len(expected)))
    assert {(e.pid, e.time_ns) for e in events} <= {(os.getpid(), now)}
    assert cursor.next(1) == start + len(expected) and cursor.missed == 0
    assert rig.read_events(cursor) == []


def test_the_edge_names_are_the_rig_edges():
    assert (EDGE_RISING, EDGE_FALLING) == (1, 2)
    assert (int(EventKind.Input), int(EventKind.PortAccess)) == (1, 14)


def test_a_limited_read_leaves_the_rest_for_the_next(rig):
    cursor = rig.event_cursor()
    for word in (1, 0, 1, 0):
        rig.set_inputs(0, word)
    first = rig.read_events(cursor, limit=3)
    rest = rig.read_events(cursor, limit=3)
    assert [e.edge for e in first + rest] == [RISING, FALLING, RISING, FALLING]
    assert len(first) == 3 and rest[0].sequence == first[-1].sequence + 1


def test_port_accesses_are_events_while_switched_on(rig):
    rig.set_inputs(0, 0x81)
    with zorvel48.Board(0) as board:
        assert not rig.port_access_events()
        cursor = rig.event_cursor()
        rig.set_port_access_events(True)
        assert rig.port_access_events()
        assert board.read_32_digital_inputs() == 0x81
        rig.set_port_access_events(False)
        assert not rig.port_access_events()
        assert board.read_32_digital_inputs() == 0x81
    events = rig.read_events(cursor)
    # DI_VALUE, offset 0 of I/O range 3 at 0x2200
    assert [(e.kind, e.board, e.port, e.unit, e.value, e.write, e.pid) for e in events] == [
        (EventKind.PortAccess, 0, 0x2200, 0x0, 0x81, False, os.getpid())]


@pytest.mark.zorvel48_rig(topology="2*bridge")
def test_a_reader_that_fell_behind_is_told_how_many_it_missed_per_board(rig):
    capacity = rig.event_ring_capacity()
    assert capacity == 16384
    cursor = rig.event_cursor()
    start = cursor.next(0)
    rig.set_inputs(1, 1)
    for k in range(capacity + 10):
        rig.set_inputs(0, (k & 1) ^ 1)
    events = rig.read_events(cursor)
    assert cursor.missed == 10 and cursor.missed_of(0) == 10 and cursor.missed_of(1) == 0
    assert len(events) == capacity + 1
    # All at one rig time: board 0's oldest kept, then board 1's
    assert events[0].board == 0 and events[0].sequence == start + 10 and events[-1].board == 1
    assert cursor.next(0) == start + capacity + 10


@pytest.mark.zorvel48_rig(topology="2*bridge")
def test_a_cursor_at_a_sequence_starts_every_board_there_and_the_boards_come_by_rig_time(rig):
    now = rig.now_ns()
    rig.step(1000)
    rig.set_inputs(1, 1)
    rig.step(1000)
    rig.set_inputs(0, 1)
    rig.set_inputs(1, 0)
    events = rig.read_events(rig.event_cursor(0))
    assert [(e.time_ns - now, e.board, e.sequence) for e in events] == [(1000, 1, 0), (2000, 0, 0), (2000, 1, 1)]
    assert rig.read_events(rig.event_cursor(1)) == events[2:]
    with pytest.raises(OverflowError):
        rig.event_cursor(1 << 64)
    with pytest.raises(ValueError):
        rig.event_cursor().next(32)


def test_timed_actions_are_applied_when_the_clock_comes_to_them(rig):
    now = rig.now_ns()
    rig.schedule_action(TimedAction(now + 2_000_000, TimedActionKind.Set, board=0, value=0x10))
    rig.schedule_action(TimedAction(now + 1_000_000, TimedActionKind.Inputs, board=0, value=0x3))
    assert rig.scheduled_actions() == [
        TimedAction(now + 1_000_000, TimedActionKind.Inputs, 0, 0, 0x3, 0.0),
        TimedAction(now + 2_000_000, TimedActionKind.Set, 0, 0, 0x10, 0.0)]
    cursor = rig.event_cursor()
    rig.step(1_500_000)
    assert rig.inputs(0) == 0x3 and len(rig.scheduled_actions()) == 1
    assert [(e.kind, e.edge, e.lines, e.time_ns) for e in rig.read_events(cursor)] == [
        (EventKind.Input, RISING, 0x3, now + 1_000_000)]
    rig.step(1_000_000)
    assert rig.inputs(0) == 0x13 and rig.scheduled_actions() == []


def test_cancelled_actions_are_not_applied(rig):
    rig.schedule_action(TimedAction(rig.now_ns() + 1_000_000, TimedActionKind.Inputs, value=0xFF))
    rig.schedule_action(TimedAction(rig.now_ns() + 1_000_000, TimedActionKind.Pulses, counter=1, value=4))
    rig.cancel_scheduled_actions()
    assert rig.scheduled_actions() == []
    rig.step(2_000_000)
    assert rig.inputs(0) == 0


@pytest.mark.parametrize("action,reason", [
    (TimedAction(0, TimedActionKind.Inputs, board=1), "board 1"),
    (TimedAction(0, 99), "unknown action"),
    (TimedAction(0, TimedActionKind.Pulses, counter=7), "counter"),
    (TimedAction(0, TimedActionKind.Signal, hertz=-1.0), "frequency"),
])
def test_a_timed_action_that_cannot_be_applied_says_why(rig, action, reason):
    with pytest.raises(sim.RigError, match=reason):
        rig.schedule_action(action)
    assert rig.scheduled_actions() == []


@pytest.mark.zorvel48_rig(clock="monotonic")
def test_timed_actions_need_a_virtual_clock(rig):
    with pytest.raises(sim.RigError, match="virtual clock"):
        rig.schedule_action(TimedAction(rig.now_ns(), TimedActionKind.Inputs, value=1))


def test_the_table_of_timed_actions_is_full_at_64(rig):
    later = rig.now_ns() + 1_000_000_000
    for k in range(64):
        rig.schedule_action(TimedAction(later + k, TimedActionKind.Toggle, value=1))
    with pytest.raises(sim.RigError, match="64"):
        rig.schedule_action(TimedAction(later, TimedActionKind.Toggle, value=1))
    assert len(rig.scheduled_actions()) == 64 == sim.MAX_TIMED_ACTIONS
    rig.cancel_scheduled_actions()


def test_a_process_is_on_the_rig_while_it_is_attached(rig):
    assert rig.process_on_rig(os.getpid())
    rig.hold_time(True)
    rig.hold_time(False)
    assert rig.wait_rig_idle()
    # The child attaches, says so and waits for its standard input to close.
    child = subprocess.Popen(
        [sys.executable, "-c",
         "import sys\nfrom zorvel48 import sim\nsim.use_rig(sys.argv[1])\nprint('on', flush=True)\nsys.stdin.read()",
         rig.name],
        env=rig.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "on\n"
        assert rig.process_on_rig(child.pid)
    finally:
        child.stdin.close()
        assert child.wait(timeout=60) == 0
    assert not rig.process_on_rig(child.pid)


def test_a_participant_waiting_outside_lets_another_process_move_time(rig):
    # Holding time once makes this process take part: its thread keeps time still whenever it is
    # outside the platform, unless it says that it waits.
    rig.hold_time(True)
    rig.hold_time(False)
    start = rig.now_ns()
    child = subprocess.Popen(
        [sys.executable, "-c",
         "import sys\nfrom zorvel48 import sim\nsim.use_rig(sys.argv[1])\nsim.api.step(1_000_000_000)", rig.name],
        env=rig.env())
    try:
        with pytest.raises(subprocess.TimeoutExpired):
            child.wait(timeout=0.5)
        assert rig.now_ns() == start
        with rig.waiting_outside():
            assert child.wait(timeout=30) == 0
    finally:
        child.kill()
        child.wait()
    assert rig.now_ns() == start + 1_000_000_000
