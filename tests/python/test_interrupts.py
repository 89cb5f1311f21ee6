"""Interrupt routines as Python callables: the driver's interrupt thread only queues (in C), a Python
thread calls the routine with each event in order, and drops give one overflow marker."""
import ctypes
import threading

import pytest

import zorvel48
from zorvel48 import _library
from zorvel48.board import _QueueEvent

pytest_plugins = ["zorvel48.pytest_plugin"]

WAIT = 10.0  # seconds: a generous bound for another thread


class Collector:
    """A routine that keeps the events and the threads that ran it; ``hold`` keeps it inside a call."""

    def __init__(self):
        self.events = []
        self.threads = set()
        self.changed = threading.Condition()
        self.hold = threading.Event()
        self.hold.set()
        self.entered = threading.Event()

    def __call__(self, event):
        self.threads.add(threading.current_thread().name)
        self.entered.set()
        assert self.hold.wait(WAIT)
        with self.changed:
            self.events.append(event)
            self.changed.notify_all()

    def wait_for(self, count):
        with self.changed:
            assert self.changed.wait_for(lambda: len(self.events) >= count, WAIT), self.events
        return self.events


def rise(rig, k):
    """Input 0 rises with k in inputs 4 to 15, then falls: one event of the OR logic on input 0."""
    rig.set_inputs(0, (k << 4) | 1)
    rig.step_ms(1)
    rig.set_inputs(0, k << 4)
    rig.step_ms(1)


@pytest.fixture
def logic(rig):
    with zorvel48.Board(0) as board:
        board.init_digital_input_event_logic(0, 0x1, 0)
        board.start_digital_input_event_logic()
        yield board
        if board._reader is not None:
            board.reset_board_int_routine()


def event(k):
    return zorvel48.InterruptEvent(0, False, zorvel48.INT_SRC_EVENT_LOGIC, 0x1, (((k << 4) | 1) & 0xFFFF,))


def test_events_come_in_order_on_a_python_thread(rig, logic):
    routine = Collector()
    logic.set_board_int_routine(routine)
    for k in range(40):
        rise(rig, k)
    assert routine.wait_for(40) == [event(k) for k in range(40)]
    assert routine.threads == {"zorvel48-events-0"}
    logic.reset_board_int_routine()
    rise(rig, 41)
    assert rig.wait_idle()
    assert len(routine.events) == 40, "no routine after the reset"


def test_drops_give_one_marker_after_the_events_queued_before(rig, logic):
    routine = Collector()
    routine.hold.clear()
    logic.set_board_int_routine(routine, capacity=4)
    rise(rig, 0)
    assert routine.entered.wait(WAIT)  # the reader holds event 0 inside the routine
    for k in range(1, 10):
        rise(rig, k)  # 1 to 4 fill the queue, 5 to 9 are dropped
    routine.hold.set()
    marker = zorvel48.InterruptEvent(0, True, zorvel48.INT_SRC_EVENT_LOGIC, 0x1, ())
    assert routine.wait_for(6) == [event(0), event(1), event(2), event(3), event(4), marker]
    rise(rig, 10)  # the queue has room again
    assert routine.wait_for(7)[6] == event(10)
    assert logic.interrupt_routine_errors() == []


def test_a_routine_that_raises_keeps_the_reader_going(rig, logic):
    seen = []
    done = threading.Event()

    def routine(e):
        seen.append(e)
        if len(seen) == 2:
            done.set()
        raise RuntimeError("routine fault")

    logic.set_board_int_routine(routine)
    rise(rig, 1)
    rise(rig, 2)
    assert done.wait(WAIT)
    assert [e.values for e in seen] == [(0x11,), (0x21,)]
    assert [str(e) for e in logic.interrupt_routine_errors()] == ["routine fault", "routine fault"]


def test_a_routine_that_always_raises_is_counted_and_only_its_latest_errors_kept(rig, logic):
    calls = []

    def routine(e):
        calls.append(e)
        raise RuntimeError(f"fault {len(calls)}")

    logic.set_board_int_routine(routine)
    for k in range(100):
        rise(rig, k & 0xFFF)
    assert rig.wait_idle()  # all 100 are queued: the reset hands them over before its thread ends
    with pytest.warns(RuntimeWarning, match="raised 100 time.*RuntimeError: fault 100"):
        logic.reset_board_int_routine()
    assert len(calls) == 100
    # Every traceback kept would hold every event's frame: only the latest few are.
    assert [str(e) for e in logic.interrupt_routine_errors()] == [f"fault {n}" for n in range(93, 101)]
    assert logic.interrupt_routine_error_count() == 100, "still readable after the routine is removed"


def test_close_board_does_not_wait_for_ever_for_a_blocked_routine(rig, logic):
    release = threading.Event()
    entered = threading.Event()
    calls = []

    def routine(e):
        calls.append(e)
        entered.set()
        release.wait(WAIT * 3)

    logic.set_board_int_routine(routine)
    rise(rig, 1)
    assert entered.wait(WAIT)
    rise(rig, 2)  # queued behind the blocked call
    assert rig.wait_idle()
    reader = logic._reader
    closer = threading.Thread(target=lambda: logic.close_board(timeout=0.2))
    with pytest.warns(RuntimeWarning, match="still running after 0.2 s"):
        closer.start()
        closer.join(WAIT)
        assert not closer.is_alive(), "close_board waited for the routine"
    with pytest.raises(zorvel48.Zorvel48Error):
        logic.read_32_digital_inputs()  # the board is closed
    release.set()
    reader.join(WAIT)
    assert not reader.is_alive()
    assert len(calls) == 1, "nothing more is handed to a routine left behind"


# ---- The C queue alone, driven by calling its routine as the driver would (board 15: no board) ----

def queue():
    q = _library.platform()
    q.zorvel48_queue_routine.restype = None
    q.zorvel48_queue_routine.argtypes = [ctypes.c_uint64, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                         ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32]
    zorvel48.board._queue()
    return q


def take(q, handle, timeout_ms=0):
    e = _QueueEvent()
    got = q.zorvel48_queue_next(handle, ctypes.byref(e), timeout_ms)
    return None if got != 1 else (e.overflow, e.source, e.mask, e.value if e.value_count else None)


def test_queue_passes_the_driver_markers_and_counts_its_own_drops():
    q = queue()
    assert q.zorvel48_queue_reset(15, 3) == 0
    value = ctypes.c_uint32(0x1234)
    q.zorvel48_queue_routine(15, 0, 0x1, 0x28, ctypes.byref(value), 1)
    q.zorvel48_queue_routine(15, 1, 0x4, 0x2, None, 0)       # the driver's own marker
    q.zorvel48_queue_routine(15, 0, 0x8, 0x4, None, 0)
    q.zorvel48_queue_routine(15, 0, 0x2, 0x1, None, 0)       # dropped
    q.zorvel48_queue_routine(15, 0, 0x4, 0x3, None, 0)       # dropped: the marker names it
    assert q.zorvel48_queue_waiting(15) == 3
    assert take(q, 15) == (0, 0x1, 0x28, 0x1234)
    q.zorvel48_queue_routine(15, 0, 0x1, 0x5, ctypes.byref(value), 1)  # after the drops
    assert [take(q, 15) for _ in range(4)] == [(1, 0x4, 0x2, None), (0, 0x8, 0x4, None), (1, 0x4, 0x3, None),
                                               (0, 0x1, 0x5, 0x1234)]
    assert take(q, 15, 1) is None


@pytest.mark.parametrize("handle,capacity,answer", [(16, 0, -1), (0x10F, 0, 0), (0, 1025, -2), (0, 1024, 0)])
def test_queue_reset_checks(handle, capacity, answer):
    assert queue().zorvel48_queue_reset(handle, capacity) == answer


def test_queue_next_wakes_for_an_event_from_another_thread():
    q = queue()
    assert q.zorvel48_queue_reset(14, 0) == 0
    got = []
    reader = threading.Thread(target=lambda: got.append(take(q, 14, int(WAIT * 1000))))
    reader.start()
    q.zorvel48_queue_routine(14, 0, 0x8, 0x1, None, 0)
    reader.join(WAIT)
    assert got == [(0, 0x8, 0x1, None)]


def test_the_routine_belongs_to_the_board_not_to_one_reference(rig, logic):
    routine = Collector()
    logic.set_board_int_routine(routine)
    rise(rig, 1)
    assert routine.wait_for(1) == [event(1)]
    second = zorvel48.Board(0)  # a second reference to the same board
    try:
        with pytest.raises(zorvel48.Zorvel48Error) as raised:
            second.set_board_int_routine(lambda e: None)
        assert raised.value.status == -2
        rise(rig, 2)  # the refusal left the queue in use alone
        assert routine.wait_for(2) == [event(1), event(2)]
        logic.close_board()  # not the last reference: the routine stays
        rise(rig, 3)
        assert routine.wait_for(3)[2] == event(3)
    finally:
        second.close_board()  # the last: the driver removes the routine and its reader ends
    assert second._reader is None
