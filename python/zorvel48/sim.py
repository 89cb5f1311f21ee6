"""The simulated machine from Python, over the rig's C interface (``Zorvel48Rig.h``).

``Rig`` creates a private rig, attaches this process to it and removes it at the end::

    with Rig(topology="2*bridge", clock="virtual") as rig:
        rig.set_inputs(0, 0xF0)
        rig.step_ms(10)
        assert rig.outputs(0) == 0x40

Programs started from the test find the rig through ``rig.env()`` (``ZORVEL48_RIG``).
"""
from __future__ import annotations

import contextlib
import ctypes
import enum
import itertools
import os
import time
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, TypeVar, Union

from . import _library
from .awaitables import RigAwaitables

if TYPE_CHECKING:
    import subprocess

    from . import replay as _replay


class RigError(Exception):
    """A rig operation that failed, with the rig's reason."""


class _Position(ctypes.Structure):
    _fields_ = [
        ("bus", ctypes.c_uint32), ("device", ctypes.c_uint32), ("function", ctypes.c_uint32),
        ("behind_bridge", ctypes.c_int), ("foreign_bridge", ctypes.c_int),
        ("bridge_bus", ctypes.c_uint32), ("bridge_device", ctypes.c_uint32),
        ("bar", ctypes.c_uint32 * 4), ("interrupt_line", ctypes.c_uint8), ("msi_capable", ctypes.c_int),
    ]


class _SourceCounts(ctypes.Structure):
    _fields_ = [("raised", ctypes.c_uint64), ("collected", ctypes.c_uint64), ("pending", ctypes.c_int)]


class _PortAccess(ctypes.Structure):
    _fields_ = [("port", ctypes.c_uint64), ("value", ctypes.c_uint32), ("write", ctypes.c_int),
                ("thread", ctypes.c_uint64)]


class _BoardUser(ctypes.Structure):
    _fields_ = [("pid", ctypes.c_int32), ("program", ctypes.c_char * 16), ("routine", ctypes.c_int),
                ("shares_events", ctypes.c_int)]


class _LockInfo(ctypes.Structure):
    _fields_ = [("state", ctypes.c_int), ("holder", ctypes.c_int32), ("holder_program", ctypes.c_char * 16),
                ("name", ctypes.c_char * 101)]


class _Ownership(ctypes.Structure):
    _fields_ = [("user_count", ctypes.c_int), ("users", _BoardUser * 63), ("locks", _LockInfo * 4)]


class _InputToggling(ctypes.Structure):
    _fields_ = [("mask", ctypes.c_uint32), ("period_ns", ctypes.c_uint64)]


class _Event(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint64), ("time_ns", ctypes.c_uint64), ("kind", ctypes.c_uint32),
                ("board", ctypes.c_int32), ("unit", ctypes.c_uint32), ("edge", ctypes.c_uint32),
                ("lines", ctypes.c_uint32), ("value", ctypes.c_uint32), ("count", ctypes.c_uint32),
                ("pid", ctypes.c_uint32), ("port", ctypes.c_uint32), ("write", ctypes.c_uint32)]


EVENT_BOARDS = 32


class _EventCursor(ctypes.Structure):
    _fields_ = [("next", ctypes.c_uint64 * EVENT_BOARDS), ("missed", ctypes.c_uint64 * EVENT_BOARDS)]


class _TimedAction(ctypes.Structure):
    _fields_ = [("at_ns", ctypes.c_uint64), ("kind", ctypes.c_uint32), ("board", ctypes.c_int),
                ("counter", ctypes.c_int), ("value", ctypes.c_uint32), ("hertz", ctypes.c_double)]


class _Live(ctypes.Structure):
    _fields_ = [("mappings", ctypes.c_int), ("port_ranges", ctypes.c_int), ("mutex_handles", ctypes.c_int),
                ("timers", ctypes.c_int), ("attachments", ctypes.c_int)]


@dataclass(frozen=True)
class Position:
    """Where a board sits on the PCI buses, its base address registers and interrupt line."""

    bus: int
    device: int
    function: int
    behind_bridge: bool
    foreign_bridge: bool
    bridge_bus: int
    bridge_device: int
    bar: Tuple[int, ...]
    interrupt_line: int
    msi_capable: bool


@dataclass(frozen=True)
class SourceCounts:
    """How often a source's pending bit was raised and collected, and whether it is set now."""

    raised: int
    collected: int
    pending: bool


@dataclass(frozen=True)
class PortAccess:
    """One recorded port access."""

    port: int
    value: int
    write: bool
    thread: int


@dataclass(frozen=True)
class BoardUser:
    """A process that has the board open."""

    pid: int
    program: str
    routine: bool         # its interrupt routine is installed on the board
    shares_events: bool   # installed after another live process's routine


LOCK_FAMILIES = ("DigitalOutput", "EventLogic", "Counter", "Timer")
LOCK_STATES = ("absent", "free", "held", "abandoned")


@dataclass(frozen=True)
class LockInfo:
    """One of the driver's four locks of a board (families in LOCK_FAMILIES order)."""

    family: str
    state: str            # one of LOCK_STATES
    holder: int           # the holding (or dead) process; 0 when free
    holder_program: str   # empty when the holder is gone
    name: str


@dataclass(frozen=True)
class BoardOwnership:
    """Who has a board open (routines first, in the order installed, then by pid) and its locks."""

    users: Tuple[BoardUser, ...]
    locks: Tuple[LockInfo, ...]


@dataclass(frozen=True)
class LiveResources:
    """Platform resources this process holds."""

    mappings: int
    port_ranges: int
    mutex_handles: int
    timers: int
    attachments: int


class EventKind(enum.IntEnum):
    """What an event of the rig's ring tells (the fields it uses in brackets)."""

    Input = 1            # input lines rose or fell (edge, lines, value: the inputs after)
    Output = 2           # the same for the outputs
    Line = 3             # the interrupt condition on the board's line rose or fell (unit: line, lines: sources)
    Message = 4          # an interrupt message was sent (unit: line, lines: sources)
    Collect = 5          # a service routine read a status register with bits set (unit: source, lines, value)
    TimerExpiry = 6      # unit: timer, count: expiries since the last such event
    TimerRun = 7         # unit: timer, started (rising) or stopped
    CounterEnd = 8       # unit: counter, count, value: the count after
    CounterRun = 9       # unit: counter, started or stopped
    WatchdogRunDown = 10
    FaultCondition = 11  # lines: bit 0 short circuit, bit 1 supply below 3 V
    FaultLatch = 12      # lines latched (rising) or acknowledged (falling)
    FaultRearm = 13      # fault interrupt enables on (rising) or off (falling)
    PortAccess = 14      # port, unit: offset in the register range, value, write


class Edge(enum.IntEnum):
    """Which way an event's lines went (``NONE`` for a kind without a direction)."""

    NONE = 0
    RISING = 1
    FALLING = 2


EDGE_RISING = Edge.RISING
EDGE_FALLING = Edge.FALLING


@dataclass(frozen=True)
class Event:
    """One event of the rig's ring; ``kind`` is an ``EventKind`` (a plain int for a kind unknown here)."""

    sequence: int         # from 0, one more per event, rig-wide
    time_ns: int          # rig time
    kind: Union[EventKind, int]
    board: int
    unit: int
    edge: Union[Edge, int]  # an Edge (a plain int for a number unknown here)
    lines: int
    value: int
    count: int
    pid: int              # the process that caused it
    port: int
    write: bool


def _event_board(board: int) -> int:
    if not isinstance(board, int) or not 0 <= board < EVENT_BOARDS:
        raise ValueError(f"board {board!r} is not 0..{EVENT_BOARDS - 1}")
    return board


def _event_sequence(sequence: int) -> int:
    if not isinstance(sequence, int) or sequence < 0:
        raise ValueError(f"sequence {sequence!r} is not a number from 0")
    if sequence >= 1 << 64:
        raise OverflowError(f"sequence {sequence} does not fit in 64 bits")
    return sequence


class EventCursor:
    """A reader's own place in the boards' event rings, and the events it missed so far."""

    def __init__(self) -> None:
        self._cursor = _EventCursor()
        self.missed = 0

    def next(self, board: int) -> int:
        """The sequence number of the board's next event this reader reads."""
        return int(self._cursor.next[_event_board(board)])

    def missed_of(self, board: int) -> int:
        """The board's events this reader came too late for."""
        return int(self._cursor.missed[_event_board(board)])


class TimedActionKind(enum.IntEnum):
    """What a timed action does (``value``: the field it uses)."""

    Inputs = 1   # value: the input word
    Set = 2      # value: input lines to raise
    Clear = 3    # value: input lines to lower
    Toggle = 4   # value: input lines to toggle
    Short = 5    # value: the shorted outputs
    Supply = 6   # value: millivolts
    Pulses = 7   # counter, value: their number
    Signal = 8   # counter, hertz (0 stops it)


MAX_TIMED_ACTIONS = 64


_UNITS = (("ns", 1), ("us", 1_000), ("ms", 1_000_000), ("s", 1_000_000_000))


def parse_duration(text: str) -> int:
    """Nanoseconds of a duration written as the rig tool takes it: digits, an optional fraction and a
    unit (ns, us, ms, s), as ``2.5s`` or ``10ms``; ValueError otherwise."""
    for unit, scale in _UNITS:
        if text.endswith(unit) and not text[:-len(unit)].endswith(("m", "u", "n")):
            number = text[:-len(unit)]
            break
    else:
        raise ValueError(f"duration {text!r} has no unit (a duration: digits, an optional fraction, "
                         "and ns, us, ms or s: 2.5s, 10ms)")
    whole, dot, fraction = number.partition(".")
    if not whole.isdigit() or (dot and not fraction.isdigit()):
        raise ValueError(f"duration {text!r} is not a duration (2.5s, 10ms)")
    ns = int(whole) * scale
    for digit in fraction:
        if scale % 10:
            raise ValueError(f"duration {text!r} is finer than a nanosecond")
        scale //= 10
        ns += int(digit) * scale
    return ns


def _number(word: str, what: str, high: int) -> int:
    try:
        value = int(word, 0)
    except ValueError:
        raise ValueError(f"{what} {word!r} is not a number (decimal or 0x hex)") from None
    if not 0 <= value <= high:
        raise ValueError(f"{what} {word!r} is not 0..{high}")
    return value


# The rig tool's action words after BOARD, in its order and with its names.
_ACTION_WORDS = {"inputs": "VALUE", "set": "LINE...", "clear": "LINE...", "toggle": "LINE...", "short": "MASK",
                 "supply": "MILLIVOLTS", "pulses": "COUNTER N", "signal": "COUNTER HZ"}


@dataclass(frozen=True)
class TimedAction:
    """A one-shot action the rig applies when its virtual clock comes to ``at_ns``.

    ``value`` is the rig's own word (a mask of lines for Set, Clear and Toggle); ``TimedAction.parse``
    takes the rig tool's forms instead (``TimedAction.parse("10ms", "set 0 1 3")`` raises lines 1 and 3
    of board 0 at 10 ms).
    """

    at_ns: int
    kind: Union[TimedActionKind, int]
    board: int = 0
    counter: int = 0
    value: int = 0
    hertz: float = 0.0

    @classmethod
    def parse(cls, at: Union[int, str], action: Union[str, Sequence[str]]) -> "TimedAction":
        """The action the rig tool's ``at TIME ACTION...`` schedules: ``at`` a rig time (nanoseconds, or
        a duration as ``10ms``), ``action`` its words (``"set 0 1 3"``, ``"supply 0 2500"``,
        ``"signal 0 1 1000"``); ValueError names what is wrong."""
        at_ns = parse_duration(at) if isinstance(at, str) else _fit("u64", at, "at_ns")
        words = action.split() if isinstance(action, str) else list(action)
        if not words or words[0] not in _ACTION_WORDS:
            raise ValueError(f"unknown action {' '.join(words)!r} (actions: {', '.join(_ACTION_WORDS)})")
        name, usage = words[0], _ACTION_WORDS[words[0]]
        shape = f"{name} BOARD {usage}"
        rest = words[2:]
        many = usage.endswith("...")
        if len(words) < 2 or len(rest) < len(usage.split()) or (not many and len(rest) > len(usage.split())):
            raise ValueError(f"{' '.join(words)!r}: not {shape}")
        kind = TimedActionKind[name.capitalize()]
        board = _number(words[1], "BOARD", EVENT_BOARDS - 1)
        if many:
            value = 0
            for line in rest:
                value |= 1 << _number(line, "LINE", 31)
            return cls(at_ns, kind, board, value=value)
        if name in ("pulses", "signal"):
            counter = _number(rest[0], "COUNTER", 3)
            if name == "pulses":
                return cls(at_ns, kind, board, counter, value=_number(rest[1], "N", (1 << 32) - 1))
            try:
                hertz = float(int(rest[1], 0)) if rest[1].lower().startswith("0x") else float(rest[1])
            except ValueError:
                raise ValueError(f"HZ {rest[1]!r} is not a number") from None
            return cls(at_ns, kind, board, counter, hertz=hertz)
        return cls(at_ns, kind, board, value=_number(rest[0], usage, (1 << 32) - 1))

    def lines(self) -> Tuple[int, ...]:
        """The input lines of a Set, Clear or Toggle, as the tool lists them."""
        return tuple(line for line in range(32) if (self.value >> line) & 1)


# Value ranges of the C parameters: a value outside raises before the rig is called, as Board does.
_RANGES = {"u32": (0, (1 << 32) - 1), "u64": (0, (1 << 64) - 1), "uint": (0, (1 << 32) - 1),
           "int": (-(1 << 31), (1 << 31) - 1)}


def _fit(kind: str, value: object, what: str) -> int:
    """``value`` unchanged when it fits the C type ``kind``; TypeError or OverflowError otherwise."""
    if not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    low, high = _RANGES[kind]
    if not low <= value <= high:
        bits = "32 unsigned bits" if kind in ("u32", "uint") else "64 unsigned bits" if kind == "u64" else "a C int"
        raise OverflowError(f"{what} ({value}) does not fit {bits}")
    return value


_E = TypeVar("_E", bound=enum.IntEnum)


def _kind(enumeration: Callable[[int], _E], value: int) -> Union[_E, int]:
    try:
        return enumeration(value)
    except ValueError:
        return value


_U32, _U64, _INT, _SIZE, _CHARP, _VOID = (ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int, ctypes.c_size_t,
                                           ctypes.c_char_p, None)
_SIGNATURES = {
    "create": (_INT, [_CHARP, _CHARP, _INT, _CHARP, _SIZE]),
    "remove": (_INT, [_CHARP, _CHARP, _SIZE]),
    "use": (_INT, [_CHARP, _CHARP, _SIZE]),
    "current_name": (_SIZE, [_CHARP, _SIZE]),
    "default_name": (_SIZE, [_CHARP, _SIZE]),
    "removed": (_INT, []),
    "topology": (_SIZE, [_CHARP, _SIZE]),
    "clock": (_INT, []),
    "shorted_outputs": (_U32, [_INT]),
    "supply_millivolts": (_U32, [_INT]),
    "counter_signal_hertz": (ctypes.c_double, [_INT, _INT]),
    "input_toggler": (_INT, [_INT, ctypes.POINTER(_InputToggling)]),
    "check_invariants": (_SIZE, [_CHARP, _SIZE]),
    "board_count": (_INT, []),
    "board_position": (_INT, [_INT, ctypes.POINTER(_Position)]),
    "set_inputs": (_VOID, [_INT, _U32]),
    "inputs": (_U32, [_INT]),
    "outputs": (_U32, [_INT]),
    "short_outputs": (_VOID, [_INT, _U32]),
    "set_supply_millivolts": (_VOID, [_INT, _U32]),
    "feed_counter_pulses": (_VOID, [_INT, _INT, _U32]),
    "feed_counter_signal": (_VOID, [_INT, _INT, ctypes.c_double]),
    "toggle_inputs_every": (_VOID, [_INT, _U32, _U64]),
    "peek_register": (_U32, [_INT, _U32]),
    "set_pending": (_VOID, [_INT, _INT, _INT]),
    "set_pending_at_service_access": (_INT, [_INT, _U32, _INT, _INT]),
    "armed_service_access_triggers": (_INT, []),
    "clear_service_access_triggers": (_VOID, []),
    "last_assert_ns": (_U64, [_INT]),
    "line_masked": (_INT, [_INT]),
    "undecoded_accesses": (_U64, [_INT]),
    "reset_boards": (_VOID, []),
    "interrupt_source_counts": (_SIZE, [_INT, ctypes.POINTER(_SourceCounts), _SIZE]),
    "board_ownership": (_INT, [_INT, ctypes.POINTER(_Ownership)]),
    "clock_is_virtual": (_INT, []),
    "now_ns": (_U64, []),
    "step": (_VOID, [_U64]),
    "wait_idle": (_INT, [_U32]),
    "hold_time": (_VOID, [_INT]),
    "waiting_outside": (_VOID, [_INT]),
    "wait_rig_idle": (_INT, [_U32]),
    "process_on_rig": (_INT, [_INT]),
    "schedule_action": (_INT, [ctypes.POINTER(_TimedAction), _CHARP, _SIZE]),
    "scheduled_actions": (_INT, [ctypes.POINTER(_TimedAction), _INT]),
    "cancel_scheduled_actions": (_VOID, []),
    "event_ring_capacity": (_U64, []),
    "next_event_sequence": (_U64, []),
    "board_next_event_sequence": (_U64, [_INT]),
    "event_cursor_now": (_VOID, [ctypes.POINTER(_EventCursor)]),
    "event_cursor_at": (_VOID, [ctypes.POINTER(_EventCursor), _U64]),
    "read_events": (_SIZE, [ctypes.POINTER(_EventCursor), ctypes.POINTER(_Event), _SIZE,
                            ctypes.POINTER(ctypes.c_uint64)]),
    "set_port_access_events": (_VOID, [_INT]),
    "port_access_events": (_INT, []),
    "start_recording": (_VOID, []),
    "stop_recording": (_SIZE, [ctypes.POINTER(_PortAccess), _SIZE]),
    "fail_call": (_INT, [_CHARP, ctypes.c_uint, ctypes.c_uint, _U32]),
    "clear_faults": (_VOID, []),
    "call_count": (_U64, [_CHARP]),
    "stop_in_next_port_access": (_VOID, [_INT]),
    "delay_clock_moves": (_VOID, [_U32]),
    "live_resources": (_VOID, [ctypes.POINTER(_Live)]),
    "wake_calls": (_U64, []),
}


class _Api:
    """The C functions, bound with their types on first use."""

    def __getattr__(self, name: str) -> Any:
        restype, argtypes = _SIGNATURES[name]
        f = getattr(_library.platform(), "zorvel48_rig_" + name)
        f.restype = restype
        f.argtypes = argtypes
        setattr(self, name, f)
        return f


api = _Api()
_ERROR_SIZE = 512


def _text(function: Callable[..., int], *args: Any) -> str:
    size = 256
    while True:
        buffer = ctypes.create_string_buffer(size)
        length = function(*args, buffer, size)
        if length < size:
            return buffer.value.decode("utf-8", "replace")
        size = length + 1


def _checked(ok: int, error: "ctypes.Array[ctypes.c_char]") -> None:
    if ok != 0:
        raise RigError(error.value.decode("utf-8", "replace"))


def create_rig(name: str, topology: str = "bridge", clock: str = "virtual") -> None:
    """Creates the rig ``name`` (topology text as for the rig tool; clock "virtual" or "monotonic")."""
    kinds = {"monotonic": 0, "virtual": 1}
    if clock not in kinds:
        raise ValueError(f"clock {clock!r} is neither 'monotonic' nor 'virtual'")
    error = ctypes.create_string_buffer(_ERROR_SIZE)
    _checked(api.create(name.encode(), topology.encode(), kinds[clock], error, _ERROR_SIZE), error)


def remove_rig(name: str) -> None:
    """Removes the rig's shared-memory object; processes on it keep their mapping."""
    error = ctypes.create_string_buffer(_ERROR_SIZE)
    _checked(api.remove(name.encode(), error, _ERROR_SIZE), error)


def use_rig(name: str) -> None:
    """Attaches this process's platform to the rig ``name``."""
    error = ctypes.create_string_buffer(_ERROR_SIZE)
    _checked(api.use(name.encode(), error, _ERROR_SIZE), error)


def current_rig_name() -> str:
    """The rig this process uses."""
    return _text(api.current_name)


def default_rig_name() -> str:
    """``ZORVEL48_RIG`` or the per-user default."""
    return _text(api.default_name)


_counter = itertools.count()


class Rig(RigAwaitables):
    """A private rig of this process: created and attached on entry, removed on exit.

    The methods act on the boards from outside, as the rig tool does, and read what they drive.
    Boards are numbered in topology order; a board the rig does not have raises ``IndexError``.
    On a virtual clock, coroutines wait on its edges and time (``awaitables``).
    """

    def __init__(self, topology: str = "bridge", clock: str = "virtual", name: Optional[str] = None) -> None:
        self.topology = topology
        self.clock = clock
        # The time as well: a rig left by a killed process may carry a pid reused now.
        self.name = name or f"z48py-{os.getpid()}-{next(_counter)}-{time.time_ns()}"
        self._previous: Optional[str] = None
        self._open = False

    def __enter__(self) -> "Rig":
        self.open()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def open(self) -> None:
        """Creates the rig and attaches this process to it."""
        create_rig(self.name, self.topology, self.clock)
        try:
            use_rig(self.name)
        except RigError:
            remove_rig(self.name)
            raise
        self._open = True

    def close(self) -> None:
        """Removes the rig (faults set through it are cleared first)."""
        if not self._open:
            return
        self._open = False
        api.clear_faults()
        # Removed meanwhile from outside (the rig tool, a test): nothing is left to remove.
        if current_rig_name() == self.name and api.removed():
            return
        remove_rig(self.name)

    def env(self, base: Optional[Dict[str, str]] = None) -> Dict[str, str]:
        """An environment for a program that is to run on this rig."""
        env = dict(os.environ if base is None else base)
        env["ZORVEL48_RIG"] = self.name
        return env

    def removed(self) -> bool:
        """The rig this process uses is no longer under its name (removed, or replaced)."""
        return bool(api.removed())

    def created_topology(self) -> str:
        """The topology text the rig was created with."""
        return _text(api.topology)

    def created_clock(self) -> str:
        """The rig's clock: "virtual" or "monotonic"."""
        return "virtual" if api.clock() == 1 else "monotonic"

    # ---- Boards ----
    def board_count(self) -> int:
        """Boards of the rig."""
        return int(api.board_count())

    def _board(self, board: int) -> int:
        if not isinstance(board, int):
            raise TypeError(f"board must be an int, not {type(board).__name__}")
        if not 0 <= board < api.board_count():
            raise IndexError(f"rig {self.name!r} has no board {board} ({api.board_count()} boards)")
        return board

    def position(self, board: int) -> Position:
        """Where the board sits."""
        p = _Position()
        if api.board_position(self._board(board), ctypes.byref(p)) != 0:
            raise IndexError(f"rig {self.name!r} has no board {board}")
        return Position(p.bus, p.device, p.function, bool(p.behind_bridge), bool(p.foreign_bridge), p.bridge_bus,
                        p.bridge_device, tuple(p.bar), p.interrupt_line, bool(p.msi_capable))

    def set_inputs(self, board: int, value: int) -> None:
        """Sets the 32 input lines."""
        api.set_inputs(self._board(board), _fit("u32", value, "inputs"))

    def inputs(self, board: int) -> int:
        """The input lines."""
        return int(api.inputs(self._board(board)))

    def outputs(self, board: int) -> int:
        """What the board drives."""
        return int(api.outputs(self._board(board)))

    def short_outputs(self, board: int, mask: int) -> None:
        """Shorts the masked outputs to ground (0: none)."""
        api.short_outputs(self._board(board), _fit("u32", mask, "shorted outputs"))

    def set_supply_millivolts(self, board: int, millivolts: int) -> None:
        """The output supply (24000 at power-on)."""
        api.set_supply_millivolts(self._board(board), _fit("u32", millivolts, "millivolts"))

    def feed_counter_pulses(self, board: int, counter: int, pulses: int) -> None:
        """Single pulses (a rising then a falling edge each) on a counter's input."""
        api.feed_counter_pulses(self._board(board), _fit("int", counter, "counter"), _fit("u32", pulses, "pulses"))

    def feed_counter_signal(self, board: int, counter: int, hertz: float) -> None:
        """A square wave on a counter's input, starting with a rising edge; 0 Hz stops it."""
        api.feed_counter_signal(self._board(board), _fit("int", counter, "counter"), hertz)

    def toggle_inputs_every(self, board: int, mask: int, period_ns: int) -> None:
        """Toggles the masked inputs every ``period_ns`` of rig time; mask 0 stops it."""
        api.toggle_inputs_every(self._board(board), _fit("u32", mask, "mask"), _fit("u64", period_ns, "period_ns"))

    def shorted_outputs(self, board: int) -> int:
        """The outputs shorted from outside, as last set."""
        return int(api.shorted_outputs(self._board(board)))

    def supply_millivolts(self, board: int) -> int:
        """The supply, as last set."""
        return int(api.supply_millivolts(self._board(board)))

    def counter_signal_hertz(self, board: int, counter: int) -> float:
        """The square wave on a counter's input (0: none)."""
        return float(api.counter_signal_hertz(self._board(board), _fit("int", counter, "counter")))

    def input_toggler(self, board: int) -> Tuple[int, int]:
        """(mask, period_ns) of the input toggler; mask 0: none."""
        t = _InputToggling()
        api.input_toggler(self._board(board), ctypes.byref(t))
        return (t.mask, t.period_ns)

    def peek_register(self, board: int, offset: int) -> int:
        """A register of I/O range 3 as the board holds it, without a read's side effects."""
        return int(api.peek_register(self._board(board), _fit("u32", offset, "offset")))

    def set_pending(self, board: int, source: int, unit: int) -> None:
        """Sets a source's pending bit (source 0 event logic, 1 output fault, 2 timer, 3 counter)."""
        api.set_pending(self._board(board), _fit("int", source, "source"), _fit("int", unit, "unit"))

    def set_pending_at_service_access(self, board: int, access: int, source: int, unit: int) -> bool:
        """Makes a source pending right after a service routine's ``access``-th access to the board."""
        return bool(api.set_pending_at_service_access(self._board(board), _fit("u32", access, "access"),
                                                     _fit("int", source, "source"), _fit("int", unit, "unit")))

    def armed_service_access_triggers(self) -> int:
        """Triggers armed and not fired yet."""
        return int(api.armed_service_access_triggers())

    def clear_service_access_triggers(self) -> None:
        """Disarms every trigger."""
        api.clear_service_access_triggers()

    def last_assert_ns(self, board: int) -> int:
        """Rig time at which the board's interrupt condition last rose (0: never)."""
        return int(api.last_assert_ns(self._board(board)))

    def line_masked(self, board: int) -> bool:
        """The storm guard masked the board's interrupt line."""
        return bool(api.line_masked(self._board(board)))

    def undecoded_accesses(self, board: int) -> int:
        """Accesses to addresses the board does not decode."""
        return int(api.undecoded_accesses(self._board(board)))

    def reset_boards(self) -> None:
        """Power-on state of every board."""
        api.reset_boards()

    def interrupt_source_counts(self, board: int) -> List[SourceCounts]:
        """Per source (event logic, output fault, timer 0 and 1, counter 0 to 2)."""
        counts = (_SourceCounts * 16)()
        n = api.interrupt_source_counts(self._board(board), counts, 16)
        return [SourceCounts(c.raised, c.collected, bool(c.pending)) for c in counts[:n]]

    def ownership(self, board: int) -> BoardOwnership:
        """The processes that have the board open and the driver's locks of it."""
        o = _Ownership()
        if api.board_ownership(self._board(board), ctypes.byref(o)) != 0:
            raise IndexError(f"rig {self.name!r} has no board {board}")
        users = tuple(BoardUser(u.pid, u.program.decode(errors="replace"), bool(u.routine), bool(u.shares_events))
                      for u in o.users[:o.user_count])
        locks = tuple(LockInfo(LOCK_FAMILIES[k], LOCK_STATES[o.locks[k].state] if 0 <= o.locks[k].state < 4 else
                               str(o.locks[k].state), o.locks[k].holder,
                               o.locks[k].holder_program.decode(errors="replace"),
                               o.locks[k].name.decode(errors="replace")) for k in range(4))
        return BoardOwnership(users, locks)

    def check_invariants(self) -> str:
        """The first broken invariant of the rig; empty when it is consistent."""
        return _text(api.check_invariants)

    # ---- Clock ----
    def clock_is_virtual(self) -> bool:
        """The rig's clock is virtual."""
        return bool(api.clock_is_virtual())

    def now_ns(self) -> int:
        """Rig time in nanoseconds."""
        return int(api.now_ns())

    def step(self, nanoseconds: int) -> None:
        """Moves virtual time on, serving every deadline on the way (monotonic: waits)."""
        api.step(_fit("u64", nanoseconds, "nanoseconds"))

    def step_ms(self, milliseconds: int) -> None:
        """``step`` in milliseconds."""
        _fit("u64", milliseconds, "milliseconds")
        api.step(_fit("u64", milliseconds * 1_000_000, "nanoseconds"))

    def wait_idle(self, timeout_ms: int = 5000) -> bool:
        """Waits until this process's dispatchers and timers have nothing left to do now."""
        return bool(api.wait_idle(_fit("u32", timeout_ms, "timeout_ms")))

    # ---- Shared virtual time ----
    def hold_time(self, hold: bool) -> None:
        """While held, this process keeps time still for the other processes on the rig whenever none
        of its threads is in a step or a sleep."""
        api.hold_time(1 if hold else 0)

    @contextlib.contextmanager
    def waiting_outside(self) -> Iterator[None]:
        """For the ``with`` block, the calling thread blocks outside the platform (``time.sleep``, a
        wait for a child) and says it waits: without it, a process that takes part in the rig's time
        keeps time still while it blocks there."""
        api.waiting_outside(1)
        try:
            yield
        finally:
            api.waiting_outside(0)

    def wait_rig_idle(self, timeout_ms: int = 5000) -> bool:
        """``wait_idle``, then waits until every other process on the rig waits too; False on time-out."""
        return bool(api.wait_rig_idle(_fit("u32", timeout_ms, "timeout_ms")))

    def process_on_rig(self, pid: int) -> bool:
        """The live process ``pid`` is attached to this rig."""
        return bool(api.process_on_rig(_fit("int", pid, "pid")))

    # ---- Timed actions (virtual clock) ----
    def schedule_action(self, action: TimedAction) -> None:
        """Has the rig apply ``action`` when its clock comes to ``action.at_ns`` (at once when due);
        raises ``RigError`` with the reason when it cannot."""
        a = _TimedAction(_fit("u64", action.at_ns, "at_ns"), _fit("u32", int(action.kind), "kind"),
                         _fit("int", action.board, "board"), _fit("int", action.counter, "counter"),
                         _fit("u32", action.value, "value"), action.hertz)
        error = ctypes.create_string_buffer(_ERROR_SIZE)
        _checked(api.schedule_action(ctypes.byref(a), error, _ERROR_SIZE), error)

    def at(self, time: Union[int, str], action: Union[str, Sequence[str]]) -> TimedAction:
        """The rig tool's ``at TIME ACTION...``: ``time`` a rig time (nanoseconds, ``"10ms"``, or
        ``"+10ms"`` from now), ``action`` its words (``"set 0 1 3"``); returns what was scheduled."""
        if isinstance(time, str) and time.startswith("+"):
            time = self.now_ns() + parse_duration(time[1:])
        scheduled = TimedAction.parse(time, action)
        self.schedule_action(scheduled)
        return scheduled

    def scheduled_actions(self) -> List[TimedAction]:
        """The actions still to come, in the order they will be applied."""
        actions = (_TimedAction * MAX_TIMED_ACTIONS)()
        n = min(api.scheduled_actions(actions, MAX_TIMED_ACTIONS), MAX_TIMED_ACTIONS)
        return [TimedAction(a.at_ns, _kind(TimedActionKind, a.kind), a.board, a.counter, a.value, a.hertz)
                for a in actions[:n]]

    def cancel_scheduled_actions(self) -> None:
        """Drops every action still to come."""
        api.cancel_scheduled_actions()

    # ---- Events ----
    def event_ring_capacity(self) -> int:
        """How many of its latest events each board's ring holds."""
        return int(api.event_ring_capacity())

    def next_event_sequence(self, board: Optional[int] = None) -> int:
        """The sequence number the board's next event gets; without a board, the events written on all
        boards so far."""
        if board is None:
            return int(api.next_event_sequence())
        return int(api.board_next_event_sequence(_event_board(board)))

    # ---- Recordings (zorvel48.replay) ----
    def record(self, path: Union[str, "os.PathLike[str]"], program: Sequence[str],
               **options: Any) -> "subprocess.CompletedProcess[str]":
        """Records a run of ``program`` on this rig into the scenario ``path`` (``zorvel48-sim record``)."""
        from . import replay
        return replay.record(self, path, program, **options)

    def replay(self, path: Union[str, "os.PathLike[str]"], program: Sequence[str], **options: Any) -> "_replay.Replay":
        """Replays the recording ``path`` beside ``program`` on a fresh rig of this topology."""
        from . import replay
        return replay.replay(self, path, program, **options)

    def event_cursor(self, sequence: Optional[int] = None) -> EventCursor:
        """A reader's cursor at every board's next event, to read what happens from now on; or at event
        ``sequence`` of every board (the oldest a board still holds, if that one is gone)."""
        cursor = EventCursor()
        if sequence is None:
            api.event_cursor_now(ctypes.byref(cursor._cursor))
        else:
            api.event_cursor_at(ctypes.byref(cursor._cursor), _event_sequence(sequence))
        return cursor

    def read_events(self, cursor: EventCursor, limit: Optional[int] = None) -> List[Event]:
        """The events from the cursor on (at most ``limit``; None: all there are now), the boards merged by
        (rig time, board, sequence). Moves the cursor past them and adds those overwritten before it came
        to them to ``cursor.missed`` (per board: ``cursor.missed_of(board)``). Never waits."""
        batch = 4096
        events: List[Event] = []
        buffer = (_Event * batch)()
        missed = ctypes.c_uint64(0)
        while limit is None or len(events) < limit:
            want = batch if limit is None else min(batch, limit - len(events))
            n = api.read_events(ctypes.byref(cursor._cursor), buffer, want, ctypes.byref(missed))
            events.extend(Event(e.sequence, e.time_ns, _kind(EventKind, e.kind), e.board, e.unit, _kind(Edge, e.edge), e.lines,
                                e.value, e.count, e.pid, e.port, bool(e.write)) for e in buffer[:n])
            if n < want:
                break
        cursor.missed += missed.value
        return events

    def set_port_access_events(self, on: bool) -> None:
        """Rig-wide: every port access of every process on the rig becomes an event, or none does."""
        api.set_port_access_events(1 if on else 0)

    def port_access_events(self) -> bool:
        """Port accesses are events."""
        return bool(api.port_access_events())

    # ---- Port access recorder, faults, live resources (this process) ----
    def start_recording(self) -> None:
        """Clears and starts the port access recorder."""
        api.start_recording()

    def stop_recording(self) -> List[PortAccess]:
        """Stops the recorder; the accesses, oldest first."""
        capacity = 65536
        while True:
            accesses = (_PortAccess * capacity)()
            n = api.stop_recording(accesses, capacity)
            if n <= capacity:
                return [PortAccess(a.port, a.value, bool(a.write), a.thread) for a in accesses[:n]]
            # Recording stopped with more than fitted: the rest is gone, so say so.
            raise RigError(f"{n} accesses recorded, only {capacity} could be read")

    def fail_call(self, operation: str, nth: int = 1, count: int = 1, error_code: int = 0) -> None:
        """Makes calls nth .. nth+count-1 of a platform operation (RTX64 name) fail."""
        if not api.fail_call(operation.encode(), _fit("uint", nth, "nth"), _fit("uint", count, "count"),
                             _fit("u32", error_code, "error_code")):
            raise RigError(f"cannot fail {operation!r} (call {nth}, {count} calls): unknown or no rule free")

    def clear_faults(self) -> None:
        """Clears every fault rule."""
        api.clear_faults()

    def call_count(self, operation: str) -> int:
        """Calls of the operation since the start."""
        return int(api.call_count(operation.encode()))

    def stop_in_next_port_access(self, board: int) -> None:
        """The next port access of this process to the board stops the process (SIGSTOP)."""
        api.stop_in_next_port_access(self._board(board))

    def delay_clock_moves(self, microseconds: int) -> None:
        """Each move of the virtual clock by this process waits this long (real time) first, as a
        step preempted there would; 0 ends it."""
        api.delay_clock_moves(_fit("u32", microseconds, "microseconds"))

    def live(self) -> LiveResources:
        """Platform resources this process holds."""
        live = _Live()
        api.live_resources(ctypes.byref(live))
        return LiveResources(live.mappings, live.port_ranges, live.mutex_handles, live.timers, live.attachments)

    def wake_calls(self) -> int:
        """Futex wake system calls this process made on the rig's words."""
        return int(api.wake_calls())
