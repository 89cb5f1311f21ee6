"""Recordings of a rig and waits on its virtual clock.

``rig.record(path, program)`` runs ``zorvel48-sim record`` on the rig: the program runs while rig
time follows real time, and every action from outside it is kept with its rig time in the scenario
``path``; ``rig.replay(path, program)`` runs that scenario on a fresh rig of the same topology and
gives its exit status, the program's output and the report.

Awaitables on the virtual clock, as a cocotb test bench waits on edges and timers::

    async def bench(rig):
        edge = await rig.rising_edge(0, 6)          # an output line of board 0 rose: the Event
        await rig.timer(10, "ms")                   # 10 ms of rig time later
        await rig.wait_until(lambda: rig.outputs(0) == 0, timeout=(1, "s"))

    asyncio.run(bench(rig))                          # also with asyncio.gather(...)

One clock keeps them all: when every coroutine waits, it moves rig time to the earliest timer (or a
millisecond on, when only edges and conditions are waited for), reads the boards' events and wakes
what came due. An edge is found in the events at its exact rig time (``Event.time_ns``); the clock
may be up to that millisecond past it. A condition is looked at after each move.
"""
from __future__ import annotations

import asyncio
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Sequence, Tuple, Union

from . import sim

_UNITS = {"ns": 1, "us": 1_000, "ms": 1_000_000, "s": 1_000_000_000}
# Rig time the clock moves on by when nothing but edges and conditions is waited for.
QUANTUM_NS = 1_000_000


def _ns(amount: Union[int, float], unit: str) -> int:
    if unit not in _UNITS:
        raise ValueError(f"unit {unit!r} is none of {', '.join(_UNITS)}")
    ns = round(amount * _UNITS[unit])
    if ns < 0:
        raise ValueError(f"{amount} {unit} is before now")
    return ns


def tool() -> str:
    """The rig tool: in ``ZORVEL48_BIN_DIR``, on ``PATH``, or beside the libraries of the build."""
    folder = os.environ.get("ZORVEL48_BIN_DIR")
    if folder and (Path(folder) / "zorvel48-sim").exists():
        return str(Path(folder) / "zorvel48-sim")
    found = shutil.which("zorvel48-sim")
    if found:
        return found
    here = Path(__file__).resolve().parent
    try:
        from . import _paths
        candidate = (here / _paths.LIBRARY_DIR / "zorvel48-sim").resolve()
        if candidate.exists():
            return str(candidate)
    except ImportError:
        pass
    raise FileNotFoundError("zorvel48-sim is not in ZORVEL48_BIN_DIR, on PATH or beside the libraries")


@dataclass
class Replay:
    """What a replay gave: the tool's exit status, the program's output and the report."""

    returncode: int
    output: str
    report: str
    stderr: str


def record(rig: "sim.Rig", path: Union[str, Path], program: Sequence[str], duration: Optional[Tuple[float, str]] = None,
           processes: int = 1, timeout: Optional[float] = None) -> subprocess.CompletedProcess:
    """Records a run of ``program`` on the rig into ``path``; ends with the program (or ``duration``)."""
    args = [tool(), "record", str(path), "--processes", str(processes)]
    if duration is not None:
        args += ["--duration", f"{_ns(*duration)}ns"]
    args += ["--", *program]
    return subprocess.run(args, env=rig.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout, check=False)


def replay(rig: "sim.Rig", path: Union[str, Path], program: Sequence[str], processes: int = 1,
           timeout: Optional[float] = None) -> Replay:
    """Runs the recording ``path`` beside ``program`` on a fresh rig of this rig's topology."""
    with tempfile.TemporaryDirectory(prefix="z48replay-") as folder:
        report = Path(folder) / "report"
        name = f"{rig.name}-replay"
        env = rig.env()
        env["ZORVEL48_RIG"] = name
        args = [tool(), "run", str(path), "--topology", rig.topology, "--processes", str(processes),
                "--report", str(report), "--", *program]
        done = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout, check=False)
        return Replay(done.returncode, done.stdout, report.read_text() if report.exists() else "", done.stderr)


class _Waiter:
    def __init__(self, future: asyncio.Future, deadline: Optional[int]) -> None:
        self.future = future
        self.deadline = deadline

    def check(self, now: int, events: List["sim.Event"]) -> None:
        raise NotImplementedError


class _Timer(_Waiter):
    def check(self, now: int, events: List["sim.Event"]) -> None:
        if self.deadline is not None and now >= self.deadline:
            self.future.set_result(now)


class _Edge(_Waiter):
    def __init__(self, future, deadline, board: int, line: int, kind: "sim.EventKind", edge: int) -> None:
        super().__init__(future, deadline)
        self.board, self.mask, self.kind, self.edge = board, 1 << line, kind, edge

    def check(self, now: int, events: List["sim.Event"]) -> None:
        for e in events:
            if e.kind == self.kind and e.board == self.board and e.edge == self.edge and e.lines & self.mask:
                self.future.set_result(e)
                return
        if self.deadline is not None and now >= self.deadline:
            self.future.set_exception(asyncio.TimeoutError(f"no edge of line {self.mask.bit_length() - 1} of board "
                                                           f"{self.board} by rig time {self.deadline} ns"))


class _Condition(_Waiter):
    def __init__(self, future, deadline, condition: Callable[[], bool]) -> None:
        super().__init__(future, deadline)
        self.condition = condition

    def check(self, now: int, events: List["sim.Event"]) -> None:
        if self.condition():
            self.future.set_result(now)
        elif self.deadline is not None and now >= self.deadline:
            self.future.set_exception(asyncio.TimeoutError(f"not met by rig time {self.deadline} ns"))


class VirtualTime:
    """The waits of one rig; ``rig.timer`` and the others make it on first use."""

    def __init__(self, rig: "sim.Rig") -> None:
        self._rig = rig
        self._waiters: List[_Waiter] = []
        self._driver: Optional[asyncio.Task] = None
        self._cursor = rig.event_cursor()

    def _add(self, waiter: _Waiter) -> asyncio.Future:
        self._waiters.append(waiter)
        if self._driver is None or self._driver.done():
            self._driver = asyncio.get_running_loop().create_task(self._drive())
        return waiter.future

    async def _drive(self) -> None:
        while True:
            # Every coroutine on to its next wait before time moves.
            for _ in range(8):
                await asyncio.sleep(0)
            self._waiters = [w for w in self._waiters if not w.future.done()]
            if not self._waiters:
                return
            now = self._rig.now_ns()
            deadlines = [w.deadline for w in self._waiters if w.deadline is not None]
            target = min(deadlines) if deadlines else now + QUANTUM_NS
            if any(not isinstance(w, _Timer) for w in self._waiters):
                target = min(target, now + QUANTUM_NS)
            if target > now:
                self._rig.step(target - now)
            events = self._rig.read_events(self._cursor)
            now = self._rig.now_ns()
            for w in self._waiters:
                if not w.future.done():
                    w.check(now, events)

    def _future(self) -> asyncio.Future:
        return asyncio.get_running_loop().create_future()

    def timer(self, amount: Union[int, float], unit: str = "ns") -> asyncio.Future:
        return self._add(_Timer(self._future(), self._rig.now_ns() + _ns(amount, unit)))

    def edge(self, board: int, line: int, rising: bool, signal: str, timeout: Optional[Tuple[float, str]]) -> asyncio.Future:
        if signal not in ("outputs", "inputs"):
            raise ValueError(f"signal {signal!r} is neither 'outputs' nor 'inputs'")
        kind = sim.EventKind.Output if signal == "outputs" else sim.EventKind.Input
        deadline = None if timeout is None else self._rig.now_ns() + _ns(*timeout)
        return self._add(_Edge(self._future(), deadline, board, line, kind, sim.EDGE_RISING if rising else sim.EDGE_FALLING))

    def wait_until(self, condition: Callable[[], bool], timeout: Optional[Tuple[float, str]]) -> asyncio.Future:
        deadline = None if timeout is None else self._rig.now_ns() + _ns(*timeout)
        return self._add(_Condition(self._future(), deadline, condition))
