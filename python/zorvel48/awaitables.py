"""Waiting on rig time from ``asyncio`` coroutines, as a test bench waits on edges and timers.

On a rig with a virtual clock, ``Rig`` offers::

    async def check(rig: Rig) -> None:
        rig.schedule_action(TimedAction(3_000_000, TimedActionKind.Set, board=0, value=1 << 4))
        edge, _ = await asyncio.gather(rig.rising_edge(0, 4, on="inputs", timeout="10ms"),
                                       rig.timer(5, "ms"))
        assert edge.time_ns == 3_000_000 and rig.now_ns() == 5_000_000

    asyncio.run(check(rig))

``rising_edge`` and ``falling_edge`` give the ``sim.Event`` of the edge; ``timer``, ``wait_until``
and ``interrupt`` (sources that raised their pending bits) the rig time at which they ended. Each call makes its wait at once and returns an ``asyncio.Future``,
so waits passed to ``asyncio.gather`` all count from the moment of the call. A wait that runs out
raises ``WaitTimeout``, which names what was waited for, since when and the rig time.

How time moves: one clock task per rig and event loop, started by the first wait and ended when no
wait is left, is the only one that steps the clock; a coroutine never steps it while it waits.
Before each step the clock task lets the loop run until a whole pass of it makes no change the
clock task can see (no wait made or ended, no task started or ended), so every coroutine that was
woken has run on to its next wait, and reads the events they made, which may end waits at this very
time. It then steps to the nearest of: the waits' ends (a timer's end, a time-out), the next timed
action and, while an edge or a condition is awaited, the wait resolution on (1 ms unless
``set_wait_resolution`` says otherwise). A timer and a time-out thus end exactly at their rig time,
an edge a timed action makes is seen exactly at the action's time, and any other edge (one a
program under test makes) at most a resolution after it happened; the event itself carries its
exact rig time. The order of the passes is the loop's own and no real time enters it, so a bench
ends at the same rig times on an idle machine and a loaded one. Only the waits hold the clock: a
coroutine that awaits something else (real time, a pipe) is not waited for, and while nothing is
awaited nobody steps the clock.

How the waits share one event reader: one cursor serves all of them. Whenever a wait is made, and
before and after every step, the events since the last read are read once and handed, in the rig's
order (rig time, board, sequence), to every wait made before the read, in the order the waits were
made; each edge wait takes the first event that matches it. A wait therefore sees exactly the edges
that happened after it was made, however many waits there are, and an edge at the very end of a
time-out counts as in time. A reader that falls more than a ring behind loses events: the wait then
fails with ``RigError`` naming how many.

Conditions of ``wait_until`` are called once when the wait is made and again after every read of
events; an exception the condition raises ends that wait with it.
"""
from __future__ import annotations

import asyncio
from fractions import Fraction
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple, Union, cast

if TYPE_CHECKING:
    from .sim import Event, EventCursor, Rig

Duration = Union[int, str]
"""A rig-time span: an int of nanoseconds or a text such as ``"10ms"``, ``"2.5s"``, ``"500us"``."""

_UNITS = {"s": 1_000_000_000, "ms": 1_000_000, "us": 1_000, "ns": 1}
_DEFAULT_RESOLUTION_NS = 1_000_000
_LINES = {"inputs": 1, "outputs": 2}   # the event kinds Input and Output of the rig's ring


class WaitTimeout(TimeoutError):
    """A wait on rig time that ran out: ``what`` was awaited from ``since_ns`` to ``now_ns``."""

    def __init__(self, what: str, since_ns: int, now_ns: int) -> None:
        super().__init__(f"{what}: not by t={_seconds(now_ns)} (waited {_span(now_ns - since_ns)} "
                         f"from t={_seconds(since_ns)})")
        self.what = what
        self.since_ns = since_ns
        self.now_ns = now_ns


def _seconds(ns: int) -> str:
    return f"{ns // 1_000_000_000}.{ns % 1_000_000_000:09d} s"


def _span(ns: int) -> str:
    for unit in ("s", "ms", "us"):
        if ns and ns % _UNITS[unit] == 0:
            return f"{ns // _UNITS[unit]} {unit}"
    return f"{ns} ns"


def nanoseconds(value: Union[int, float, str, Fraction], unit: str = "ns") -> int:
    """``value`` in ``unit`` (s, ms, us, ns) as whole nanoseconds; a text carries its own unit."""
    if isinstance(value, str):
        text = value.strip()
        for suffix in ("ms", "us", "ns", "s"):
            if text.endswith(suffix):
                text, unit = text[:-len(suffix)].strip(), suffix
                break
        else:
            raise ValueError(f"duration {value!r} has no unit (s, ms, us, ns)")
        try:
            amount = Fraction(text)
        except ValueError:
            raise ValueError(f"duration {value!r} is not a number with a unit") from None
    elif isinstance(value, bool) or not isinstance(value, (int, float, Fraction)):
        raise TypeError(f"duration must be a number or a text, not {type(value).__name__}")
    else:
        # A float as written (0.1, not the binary number nearest to it), so that 0.1 ms is 100 us.
        amount = Fraction(repr(value)) if isinstance(value, float) else Fraction(value)
    if unit not in _UNITS:
        raise ValueError(f"unit {unit!r} is not one of s, ms, us, ns")
    ns = amount * _UNITS[unit]
    if ns.denominator != 1:
        raise ValueError(f"duration {value!r} {unit} is not a whole number of nanoseconds")
    if ns < 0:
        raise ValueError(f"duration {value!r} is negative")
    return int(ns)


class _Wait:
    """One pending wait: its future, what it names, and its end (None: none). A plain wait is a
    timer: its end is its result; the others fail with ``WaitTimeout`` there."""

    times_out = False

    def __init__(self, future: "asyncio.Future[Any]", what: str, since_ns: int, end_ns: Optional[int]) -> None:
        self.future = future
        self.what = what
        self.since_ns = since_ns
        self.end_ns = end_ns

    def offer(self, event: "Event") -> bool:
        """Takes the event if it ends the wait."""
        return False

    def check(self) -> bool:
        """Ends the wait if its condition holds now."""
        return False

    @property
    def watches(self) -> bool:
        """Needs the clock to stop often (an edge or a condition), not only at its end."""
        return False


class _EdgeWait(_Wait):
    times_out = True

    def __init__(self, future: "asyncio.Future[Any]", what: str, since_ns: int, end_ns: Optional[int],
                 kind: int, board: int, mask: int, edge: int) -> None:
        super().__init__(future, what, since_ns, end_ns)
        self.kind, self.board, self.mask, self.edge = kind, board, mask, edge

    def offer(self, event: "Event") -> bool:
        if (int(event.kind), event.board, event.edge) == (self.kind, self.board, self.edge) and \
                event.lines & self.mask:
            self.future.set_result(event)
            return True
        return False

    @property
    def watches(self) -> bool:
        return True


class _ConditionWait(_Wait):
    times_out = True

    def __init__(self, future: "asyncio.Future[Any]", what: str, since_ns: int, end_ns: Optional[int],
                 condition: Callable[[], object], clock: Callable[[], int]) -> None:
        super().__init__(future, what, since_ns, end_ns)
        self.condition, self.clock = condition, clock

    def check(self) -> bool:
        try:
            held = bool(self.condition())
        except Exception as error:   # the condition's own fault ends its wait, not the others
            self.future.set_exception(error)
            return True
        if held:
            self.future.set_result(self.clock())
        return held

    @property
    def watches(self) -> bool:
        return True


class _Bench:
    """The waits of one rig in one event loop, their shared event reader and their clock task."""

    def __init__(self, rig: "Rig", loop: asyncio.AbstractEventLoop) -> None:
        self.rig = rig
        self.loop = loop
        self.cursor: "EventCursor" = rig.event_cursor()
        self.waits: List[_Wait] = []
        self.changes = 0
        self.clock_task: Optional["asyncio.Task[None]"] = None

    def add(self, wait: _Wait) -> "asyncio.Future[Any]":
        self.read()          # what happened before the wait is not its business
        if not wait.check():
            self.waits.append(wait)
        self.changes += 1
        if self.clock_task is None or self.clock_task.done():
            self.clock_task = self.loop.create_task(self.run())
        return wait.future

    def read(self) -> None:
        """Reads the events since the last read and hands them to the waits, then checks conditions."""
        missed = self.cursor.missed
        events = self.rig.read_events(self.cursor)
        live = [w for w in self.waits if not w.future.done()]
        if self.cursor.missed != missed:
            from .sim import RigError
            lost = self.cursor.missed - missed
            for wait in live:
                if wait.watches:
                    wait.future.set_exception(RigError(
                        f"{wait.what}: {lost} events were overwritten before they could be read"))
        for event in events:
            for wait in live:
                if not wait.future.done() and wait.offer(event):
                    self.changes += 1
        for wait in live:
            if not wait.future.done() and wait.check():
                self.changes += 1
        self.waits = [w for w in self.waits if not w.future.done()]

    async def settle(self) -> None:
        """Returns once a pass of the loop has run with no wait made or ended and no task started or ended."""
        while True:
            seen = (self.changes, asyncio.all_tasks(self.loop))
            await asyncio.sleep(0)
            self.waits = [w for w in self.waits if not w.future.done()]
            if (self.changes, asyncio.all_tasks(self.loop)) == seen:
                return

    def next_stop(self, now: int) -> int:
        ends = [w.end_ns for w in self.waits if w.end_ns is not None]
        if any(w.watches for w in self.waits):
            ends.append(now + self.rig._wait_resolution_ns)
            ends.extend(a.at_ns for a in self.rig.scheduled_actions() if a.at_ns > now)
        return max(now, min(ends))

    def end_due(self, now: int) -> None:
        for wait in self.waits:
            if wait.end_ns is not None and wait.end_ns <= now and not wait.future.done():
                if wait.times_out:
                    wait.future.set_exception(WaitTimeout(wait.what, wait.since_ns, now))
                else:
                    wait.future.set_result(now)
                self.changes += 1
        self.waits = [w for w in self.waits if not w.future.done()]

    async def run(self) -> None:
        try:
            while True:
                await self.settle()
                # What the coroutines did since the last read (an output set, an input driven) ends
                # waits at this time, before the clock moves on.
                changes = self.changes
                self.read()
                if self.changes != changes:
                    continue
                if not self.waits:
                    return
                now = self.rig.now_ns()
                stop = self.next_stop(now)
                if stop > now:
                    self.rig.step(stop - now)
                    if self.rig.now_ns() < stop:
                        from .sim import RigError
                        raise RigError(f"the clock stopped at t={_seconds(self.rig.now_ns())}, short of "
                                       f"t={_seconds(stop)}")
                self.read()
                self.end_due(self.rig.now_ns())
        except Exception as error:
            # A step or a read that failed ends every wait with its reason rather than leaving it hanging.
            for wait in self.waits:
                if not wait.future.done():
                    wait.future.set_exception(error)
            self.waits = []
        except BaseException:
            for wait in self.waits:
                wait.future.cancel()
            self.waits = []
            raise


def _bench(rig: "Rig") -> _Bench:
    if not rig.clock_is_virtual():
        from .sim import RigError
        raise RigError(f"rig {rig.name!r} has a monotonic clock: waits on rig time need a virtual one")
    loop = asyncio.get_running_loop()
    if rig._wait_benches is None:
        rig._wait_benches = {}
    per_loop = rig._wait_benches
    for other in [o for o in per_loop if o.is_closed()]:
        del per_loop[other]
    bench = per_loop.get(loop)
    if bench is None:
        bench = per_loop[loop] = _Bench(rig, loop)
    return bench


def _board_line(rig: "Rig", board: int, line: int, on: str) -> Tuple[int, int]:
    rig._board(board)
    if on not in _LINES:
        raise ValueError(f"on={on!r} is neither 'inputs' nor 'outputs'")
    if isinstance(line, bool) or not isinstance(line, int) or not 0 <= line < 32:
        raise ValueError(f"line {line!r} is not 0..31")
    return _LINES[on], 1 << line


_CLOCK_STOP_NS = 1 << 63   # the virtual clock goes no further


def _end(now: int, span: Optional[Duration], what: str) -> Optional[int]:
    if span is None:
        return None
    end = now + nanoseconds(span)
    if end > _CLOCK_STOP_NS:
        raise ValueError(f"{what} would end at {end} ns, past where the virtual clock stops ({_CLOCK_STOP_NS} ns)")
    return end


class RigAwaitables:
    """The awaitables of ``sim.Rig`` (it inherits them); each must be called in a running event loop."""

    _wait_benches: Optional[Dict[asyncio.AbstractEventLoop, _Bench]] = None
    _wait_resolution_ns = _DEFAULT_RESOLUTION_NS

    def _edge(self, board: int, line: int, on: str, timeout: Optional[Duration],
              edge: int, name: str) -> "asyncio.Future[Event]":
        rig = cast("Rig", self)
        kind, mask = _board_line(rig, board, line, on)
        bench = _bench(rig)
        now = rig.now_ns()
        what = f"{name} edge of {on[:-1]} {line} on board {board}"
        future: asyncio.Future[Event] = bench.loop.create_future()
        bench.add(_EdgeWait(future, what, now, _end(now, timeout, what), kind, board, mask, edge))
        return future

    def rising_edge(self, board: int, line: int, *, on: str = "outputs",
                    timeout: Optional[Duration] = None) -> "asyncio.Future[Event]":
        """The next rise of output ``line`` (``on="inputs"``: input line) of the board, as its event;
        ``WaitTimeout`` when none comes within ``timeout`` of rig time (None: no bound)."""
        return self._edge(board, line, on, timeout, 1, "rising")

    def falling_edge(self, board: int, line: int, *, on: str = "outputs",
                     timeout: Optional[Duration] = None) -> "asyncio.Future[Event]":
        """``rising_edge`` for the next fall of the line."""
        return self._edge(board, line, on, timeout, 2, "falling")

    def timer(self, value: Union[int, float, str, Fraction], unit: str = "ns") -> "asyncio.Future[int]":
        """Ends when ``value`` ``unit`` (s, ms, us, ns) of rig time have passed, with the rig time then."""
        rig = cast("Rig", self)
        span = nanoseconds(value, unit)
        bench = _bench(rig)
        now = rig.now_ns()
        what = f"timer of {_span(span)}"
        future: asyncio.Future[int] = bench.loop.create_future()
        bench.add(_Wait(future, what, now, _end(now, span, what)))
        return future

    def wait_until(self, condition: Callable[[], object], *, timeout: Duration,
                   what: Optional[str] = None) -> "asyncio.Future[int]":
        """Ends with the rig time at which ``condition()`` is first true (it is tried now and after every
        read of the rig's events); ``WaitTimeout`` naming ``what`` (default: the condition's name) when it
        is still false ``timeout`` of rig time from now."""
        rig = cast("Rig", self)
        bench = _bench(rig)
        now = rig.now_ns()
        name = what or f"condition {getattr(condition, '__qualname__', repr(condition))}"
        end = _end(now, timeout, name)
        future: asyncio.Future[int] = bench.loop.create_future()
        bench.add(_ConditionWait(future, name, now, end, condition, rig.now_ns))
        return future

    def interrupt(self, board: int, sources: int, *, timeout: Duration) -> "asyncio.Future[int]":
        """Ends with the rig time by which every source in ``sources`` (bit 0 event logic, 1 output fault,
        2 and 3 timer 0 and 1, 4 to 6 counter 0 to 2) has raised its pending bit on the board since
        the call; ``WaitTimeout`` when one has not within ``timeout`` of rig time."""
        rig = cast("Rig", self)
        rig._board(board)
        if isinstance(sources, bool) or not isinstance(sources, int) or not 0 < sources < 1 << 7:
            raise ValueError(f"sources {sources!r} is not a mask of 0x01..0x7f")
        before = [c.raised for c in rig.interrupt_source_counts(board)]
        bits = [k for k in range(7) if sources >> k & 1]

        def raised() -> bool:
            now = rig.interrupt_source_counts(board)
            return all(now[k].raised > before[k] for k in bits)
        return self.wait_until(raised, timeout=timeout, what=f"interrupt of board {board} from sources {sources:#04x}")

    def set_wait_resolution(self, value: Union[int, float, str, Fraction], unit: str = "ns") -> None:
        """How far the clock may step at most while an edge or a condition is awaited (default 1 ms):
        an edge no timed action makes is seen at most this long after it happened."""
        span = nanoseconds(value, unit)
        if span == 0:
            raise ValueError("the resolution must be at least 1 ns")
        self._wait_resolution_ns = span
