"""The driver's C API as a class: one method per exported function of ``Zorvel48.h``.

Method names are the C names without ``i_Zorvel48_`` in lower case with underscores
(``i_Zorvel48_Read32DigitalInputs`` is ``Board.read_32_digital_inputs``). A status other than 0
raises :class:`Zorvel48Error` with the status and the board's last-error text; out-parameters are
the return value (one value, or a tuple in the order of the C parameters). A value that does not fit
its C parameter raises ``OverflowError`` before the driver is called, so it is never cut to fit.
"""
from __future__ import annotations

import collections
import ctypes
import enum
import threading
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Tuple, cast

from . import _library

# C parameter kinds: inputs and, prefixed by "*", out-parameters.
_TYPES: Dict[str, Any] = {
    "h": ctypes.c_uint64,
    "b": ctypes.c_uint8,
    "w": ctypes.c_uint16,
    "dw": ctypes.c_uint32,
    "s": ctypes.c_char_p,
    "f": ctypes.c_void_p,
}
_BITS = {"h": 64, "b": 8, "w": 16, "dw": 32}

# Every exported i_ function: its parameters in C order.
FUNCTIONS: Dict[str, Tuple[str, ...]] = {
    "GetNumberOfBoards": ("*b",),
    "OpenBoardViaIndex": ("b", "*h"),
    "OpenBoardViaIdentifier": ("s", "*h"),
    "CloseBoard": ("h",),
    "GetBoardInformation": ("b", "dw", "text", "*dw", "*dw", "*dw", "*dw", "*dw", "*dw", "*dw", "*b"),
    "GetDeviceDriverVersion": ("h", "*dw"),
    "GetDLLVersion": ("*dw",),
    "SetBoardIntRoutine": ("h", "f"),
    "ResetBoardIntRoutine": ("h",),
    "InitDigitalInputEventLogic": ("h", "b", "dw", "dw"),
    "StartDigitalInputEventLogic": ("h",),
    "StopDigitalInputEventLogic": ("h",),
    "ReleaseDigitalInputEventLogic": ("h",),
    "EnableDisableOutputInterrupts": ("h", "b"),
    "Read1DigitalInput": ("h", "b", "*b"),
    "Read4DigitalInputs": ("h", "b", "*b"),
    "Read8DigitalInputs": ("h", "b", "*b"),
    "Read16DigitalInputs": ("h", "b", "*w"),
    "Read32DigitalInputs": ("h", "*dw"),
    "SetDigitalOutputMemoryOn": ("h",),
    "SetDigitalOutputMemoryOff": ("h",),
    "Set1DigitalOutputOn": ("h", "b"),
    "Set1DigitalOutputOff": ("h", "b"),
    "Set4DigitalOutputsOn": ("h", "b", "b"),
    "Set4DigitalOutputsOff": ("h", "b", "b"),
    "Set8DigitalOutputsOn": ("h", "b", "b"),
    "Set8DigitalOutputsOff": ("h", "b", "b"),
    "Set16DigitalOutputsOn": ("h", "b", "w"),
    "Set16DigitalOutputsOff": ("h", "b", "w"),
    "Set32DigitalOutputsOn": ("h", "dw"),
    "Set32DigitalOutputsOff": ("h", "dw"),
    "SetAllDigitalOutputs": ("h", "dw"),
    "Get32DigitalOutputsStatus": ("h", "*dw"),
    "Get1DigitalOutputStatus": ("h", "b", "*b"),
    "InitAndStartTimer": ("h", "b", "b", "w", "b"),
    "ReadTimerValue": ("h", "b", "*w"),
    "ReadTimerStatus": ("h", "b", "*b", "*b", "*w"),
    "StopAndReleaseTimer": ("h", "b"),
    "TriggerTimer": ("h", "b"),
    "InitAndStartCounter": ("h", "b", "b", "b", "dw", "b"),
    "ReadCounterStatusAndValue": ("h", "b", "*b", "*b", "*dw"),
    "StopAndReleaseCounter": ("h", "b"),
    "ClearCounter": ("h", "b"),
    "TriggerCounter": ("h", "b"),
    "InitAndStartWatchdog": ("h", "b", "w", "b"),
    "TriggerWatchdog": ("h",),
    "ReadWatchdogValue": ("h", "*w"),
    "ReadWatchdogStatus": ("h", "*b"),
    "ReadWatchdogInformations": ("h", "*b", "*b", "*w"),
    "StopAndReleaseWatchdog": ("h",),
}

# The identifier text of GetBoardInformation holds at most this many characters.
IDENTIFIER_SIZE = 50

class InterruptSource(enum.IntFlag):
    """Bits of an interrupt event's source (the driver's ``INT_SRC_...``)."""

    EVENT_LOGIC = 0x1
    DIGITAL_OUTPUT = 0x2
    TIMER = 0x4
    COUNTER = 0x8


INT_SRC_EVENT_LOGIC = InterruptSource.EVENT_LOGIC
INT_SRC_DIGITAL_OUTPUT = InterruptSource.DIGITAL_OUTPUT
INT_SRC_TIMER = InterruptSource.TIMER
INT_SRC_COUNTER = InterruptSource.COUNTER


class CounterEdges(enum.IntEnum):
    """The edges a counter counts (``init_and_start_counter``'s ``edges``)."""

    RISING = 1
    FALLING = 2
    BOTH = 3


class Version(int):
    """A version word of the driver (major, minor, patch, build: a byte each, major highest).

    It is still the word (``== 0x01000613``), reads as ``1.0.6.19`` and compares as a tuple through
    ``as_tuple()``.
    """

    @property
    def major(self) -> int:
        """The highest byte."""
        return (self >> 24) & 0xFF

    @property
    def minor(self) -> int:
        """The second byte."""
        return (self >> 16) & 0xFF

    @property
    def patch(self) -> int:
        """The third byte."""
        return (self >> 8) & 0xFF

    @property
    def build(self) -> int:
        """The lowest byte."""
        return self & 0xFF

    def as_tuple(self) -> Tuple[int, int, int, int]:
        """(major, minor, patch, build)."""
        return (self.major, self.minor, self.patch, self.build)

    def __str__(self) -> str:
        return ".".join(str(part) for part in self.as_tuple())

    def __repr__(self) -> str:
        return f"Version('{self}')"


class BoardInformation(NamedTuple):
    """What ``GetBoardInformation`` tells of a board, named."""

    identifier: str
    ui_number: int
    device: int
    bus: int
    bar0: int
    bar1: int
    bar2: int
    bar3: int
    interrupt_line: int


def get_board_information(index: int) -> BoardInformation:
    """What the driver tells of board ``index`` (no open needed)."""
    return BoardInformation(*call("GetBoardInformation", index, IDENTIFIER_SIZE))


class _BoardOrIndex:
    """``Board.get_board_information(index)`` on the class, ``board.get_board_information()`` on a board
    (its own index unless one is given)."""

    def __get__(self, board: Optional["Board"], owner: Optional[type] = None) -> Callable[..., BoardInformation]:
        if board is None:
            return get_board_information

        own: Board = board

        def of_board(index: Optional[int] = None) -> BoardInformation:
            """What the driver tells of this board (or of board ``index``)."""
            return get_board_information(own.index if index is None else index)

        return of_board

# What the statuses beyond the parameter codes say, by function family.
INVALID_HANDLE = -1
ERR_LOCK_TIMEOUT = -1006
ERR_INTERRUPT = -1005


class Zorvel48Error(Exception):
    """A driver call that returned a status other than 0.

    ``function`` is the C name, ``status`` the status, ``text`` the board's last-error line (for a
    call without a board, or an invalid handle, a line of this package saying which call failed).
    """

    def __init__(self, function: str, status: int, text: str) -> None:
        super().__init__(f"{text} [status {status}]")
        self.function = function
        self.status = status
        self.text = text


def snake_name(c_name: str) -> str:
    """``Read32DigitalInputs`` -> ``read_32_digital_inputs``; ``GetDLLVersion`` -> ``get_dll_version``."""
    out: List[str] = []
    for i, ch in enumerate(c_name):
        prev = c_name[i - 1] if i else ""
        nxt = c_name[i + 1] if i + 1 < len(c_name) else ""
        boundary = i > 0 and (
            (ch.isupper() and (prev.islower() or prev.isdigit() or (prev.isupper() and nxt.islower())))
            or (ch.isdigit() and not prev.isdigit())
        )
        if boundary:
            out.append("_")
        out.append(ch.lower())
    return "".join(out)


_bound: Dict[str, Any] = {}


def _function(name: str) -> Any:
    f = _bound.get(name)
    if f is None:
        f = getattr(_library.driver(), "i_Zorvel48_" + name)
        f.restype = ctypes.c_int16
        argtypes: List[Any] = []
        for kind in FUNCTIONS[name]:
            if kind == "text":
                argtypes.append(ctypes.c_char_p)
            elif kind.startswith("*"):
                argtypes.append(ctypes.POINTER(_TYPES[kind[1:]]))
            else:
                argtypes.append(_TYPES[kind])
        f.argtypes = argtypes
        _bound[name] = f
    return f


def _last_error(handle: int) -> str:
    f = _library.driver().pc_Zorvel48_GetLastError
    f.restype = ctypes.c_char_p
    f.argtypes = [ctypes.c_uint64]
    return str(f(handle).decode("utf-8", "replace"))


def _checked(kind: str, value: Any, name: str, position: int) -> Any:
    if kind in _BITS:
        if not isinstance(value, int):
            raise TypeError(f"{name}: parameter {position} must be an int, not {type(value).__name__}")
        if value < 0 or value >= 1 << _BITS[kind]:
            raise OverflowError(f"{name}: parameter {position} ({value}) does not fit {_BITS[kind]} unsigned bits")
        return value
    if kind == "s":
        return value.encode() if isinstance(value, str) else value
    return value


def call(name: str, *args: Any, handle: Optional[int] = None) -> Any:
    """Calls ``i_Zorvel48_<name>`` with the inputs ``args``; returns its out-parameters.

    Raises :class:`Zorvel48Error` on a status other than 0, with the last-error text of ``handle``
    (the call's own handle when it has one).
    """
    kinds = FUNCTIONS[name]
    inputs = [k for k in kinds if not k.startswith("*") and k != "text"]
    if len(args) != len(inputs):
        raise TypeError(f"{name} takes {len(inputs)} argument(s), {len(args)} given")
    c_args: List[Any] = []
    outs: List[Any] = []
    given = iter(args)
    text_buffer = None
    for position, kind in enumerate(kinds, 1):
        if kind == "text":
            text_buffer = ctypes.create_string_buffer(IDENTIFIER_SIZE + 1)
            c_args.append(text_buffer)
        elif kind.startswith("*"):
            out = _TYPES[kind[1:]]()
            outs.append(out)
            c_args.append(ctypes.byref(out))
        else:
            c_args.append(_checked(kind, next(given), name, position))
    status = int(_function(name)(*c_args))
    if status != 0:
        if handle is None and kinds and kinds[0] == "h":
            handle = int(args[0])
        if handle is not None and status != INVALID_HANDLE:
            text = _last_error(handle)
        else:
            text = f"i_Zorvel48_{name} returned {status}"
        raise Zorvel48Error("i_Zorvel48_" + name, status, text)
    values: List[Any] = [o.value for o in outs]
    if text_buffer is not None:
        values.insert(0, text_buffer.value.decode("utf-8", "replace"))
    if not values:
        return None
    return values[0] if len(values) == 1 else tuple(values)


@dataclass(frozen=True)
class InterruptEvent:
    """One call the driver made to the board's interrupt routine.

    ``overflow`` is True for the marker of dropped events (``source`` and ``mask`` of the last one
    dropped, no values); ``values`` holds the inputs the event logic latched (0 or 1 values).
    """

    handle: int
    overflow: bool
    source: InterruptSource
    mask: int
    values: Tuple[int, ...]


class _QueueEvent(ctypes.Structure):
    _fields_ = [
        ("handle", ctypes.c_uint64),
        ("overflow", ctypes.c_uint32),
        ("source", ctypes.c_uint32),
        ("mask", ctypes.c_uint32),
        ("value_count", ctypes.c_uint32),
        ("value", ctypes.c_uint32),
    ]


def _queue() -> ctypes.CDLL:
    p = _library.platform()
    if not getattr(p, "_zorvel48_queue_bound", False):
        p.zorvel48_queue_reset.restype = ctypes.c_int
        p.zorvel48_queue_reset.argtypes = [ctypes.c_uint64, ctypes.c_uint32]
        p.zorvel48_queue_next.restype = ctypes.c_int
        p.zorvel48_queue_next.argtypes = [ctypes.c_uint64, ctypes.POINTER(_QueueEvent), ctypes.c_uint32]
        p.zorvel48_queue_waiting.restype = ctypes.c_uint32
        p.zorvel48_queue_waiting.argtypes = [ctypes.c_uint64]
        setattr(p, "_zorvel48_queue_bound", True)
    return p


QUEUE_CAPACITY = 1024
_POLL_MS = 20
# Exceptions of a raising routine kept, the latest last; the rest are only counted.
KEPT_ROUTINE_ERRORS = 8
# How long close_board and reset_board_int_routine wait for a routine still running (seconds).
ROUTINE_STOP_TIMEOUT = 5.0
# The text the driver gives for a handle that is not open.
_NOT_OPEN_TEXT = "pc_Zorvel48_GetLastError failed: The h_DeviceHandle parameter is wrong (-1)"


class _Reader(threading.Thread):
    """Takes the board's events from the C queue and hands them to the Python routine, in order."""

    def __init__(self, handle: int, routine: Callable[[InterruptEvent], None]) -> None:
        super().__init__(name=f"zorvel48-events-{handle & 0xFF}", daemon=True)
        self.handle = handle
        self.routine = routine
        self.stopping = threading.Event()
        # Left by its owner while the routine was still running: when it returns, nothing more is
        # handed to it (the board is closed, and the queue may already serve a new routine).
        self.abandoned = threading.Event()
        # Bounded: a routine that raises at every event would otherwise keep every traceback.
        self.errors: "collections.deque[BaseException]" = collections.deque(maxlen=KEPT_ROUTINE_ERRORS)
        self.error_count = 0

    def run(self) -> None:
        q = _queue()
        event = _QueueEvent()
        while not self.abandoned.is_set():
            got = q.zorvel48_queue_next(self.handle, ctypes.byref(event), 0 if self.stopping.is_set() else _POLL_MS)
            if got != 1:
                if self.stopping.is_set():
                    return  # stopped and drained
                continue
            if self.abandoned.is_set():
                return
            values = (event.value,) if event.value_count else ()
            try:
                self.routine(InterruptEvent(self.handle, bool(event.overflow), InterruptSource(event.source),
                                             event.mask, values))
            except BaseException as error:  # the reader goes on; the error is kept for the owner
                self.error_count += 1
                self.errors.append(error)


# The reader of each board index in this process: the C queue is one per board, whichever Board
# object installed the routine.
_readers: Dict[int, "_Reader"] = {}
_readers_lock = threading.Lock()


class Board:
    """An open board. ``Board(index)`` opens board ``index``; ``with Board(0) as b:`` closes it at the end.

    Functions of the driver that take no handle are static methods (``Board.get_number_of_boards()``).
    """

    def __init__(self, index: Optional[int] = None, *, handle: Optional[int] = None) -> None:
        """Opens board ``index``, or wraps an existing ``handle`` without opening anything."""
        if (index is None) == (handle is None):
            raise TypeError("Board needs an index or a handle")
        self.handle: int = handle if handle is not None else call("OpenBoardViaIndex", index)
        self._closed = False
        # The last reader this object stopped: its errors stay readable after the close.
        self._stopped: Optional[_Reader] = None

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: Any) -> None:
        if not self._closed:
            self.close_board()

    def __repr__(self) -> str:
        return f"zorvel48.Board(handle={self.handle})"

    @property
    def _reader(self) -> Optional[_Reader]:
        return _readers.get(self.handle & 0xFF)

    def _call(self, name: str, *args: Any) -> Any:
        return call(name, self.handle, *args)

    # ---- Board management ----
    @staticmethod
    def get_number_of_boards() -> int:
        """The number of boards a PCI scan finds."""
        return int(call("GetNumberOfBoards"))

    @staticmethod
    def open_board_via_index(index: int) -> "Board":
        """Opens board ``index`` (a repeated open counts a reference)."""
        return Board(index)

    @staticmethod
    def open_board_via_identifier(identifier: str) -> "Board":
        """Not available on this platform: raises with status -1000."""
        return Board(handle=call("OpenBoardViaIdentifier", identifier))

    get_board_information = _BoardOrIndex()

    @property
    def index(self) -> int:
        """The board's index (what ``Board(index)`` opened)."""
        return self.handle & 0xFF

    @staticmethod
    def get_dll_version() -> Version:
        """The driver library's version."""
        return Version(call("GetDLLVersion"))

    def close_board(self, timeout: Optional[float] = None) -> None:
        """Gives this reference back; the last one releases the board (and its interrupt routine).

        The events queued before are still handed to the routine; a routine still running after
        ``timeout`` seconds (default ``ROUTINE_STOP_TIMEOUT``) is left to finish on its own, with a
        ``RuntimeWarning``, and nothing more is handed to it. A routine that raised is reported by a
        ``RuntimeWarning`` naming how many times and the latest exception (not raised again: the
        board is closed either way).
        """
        self._call("CloseBoard")
        self._closed = True
        # The final close removes the routine; an earlier one leaves it to the other references.
        if _last_error(self.handle) == _NOT_OPEN_TEXT:
            self._stop_reader(timeout)

    def get_device_driver_version(self) -> Version:
        """The driver's version."""
        return Version(self._call("GetDeviceDriverVersion"))

    def get_last_error(self) -> str:
        """The board's last recorded call as one line."""
        return _last_error(self.handle)

    # ---- Interrupt routine ----
    def set_board_int_routine(self, routine: Callable[[InterruptEvent], None], capacity: int = QUEUE_CAPACITY) -> None:
        """Installs ``routine``, called with each :class:`InterruptEvent` in order on a Python thread.

        The driver's interrupt thread only queues the event (in C, up to ``capacity`` waiting);
        drops give one overflow marker, as the driver's own queue does.
        """
        q = _queue()
        address = ctypes.cast(q.zorvel48_queue_routine, ctypes.c_void_p).value
        with _readers_lock:
            if self._reader is not None:
                # The driver refuses a second routine, with its own status and text; the queue in use
                # is left alone.
                self._call("SetBoardIntRoutine", address)
            if q.zorvel48_queue_reset(self.handle, capacity) != 0:
                raise ValueError(f"no event queue for handle {self.handle} with capacity {capacity}")
            self._call("SetBoardIntRoutine", address)
            reader = _Reader(self.handle, routine)
            _readers[self.handle & 0xFF] = reader
            reader.start()

    def reset_board_int_routine(self, timeout: Optional[float] = None) -> None:
        """Removes the routine; the events queued before are still handed to it, then its thread ends
        (waited for, and reported, as ``close_board`` does)."""
        self._call("ResetBoardIntRoutine")
        self._stop_reader(timeout)

    def _errors_of(self) -> Optional[_Reader]:
        return self._reader if self._reader is not None else self._stopped

    def interrupt_routine_errors(self) -> List[BaseException]:
        """The latest exceptions the Python routine raised (at most ``KEPT_ROUTINE_ERRORS``, the latest
        last; the reader went on after each), also after the routine was removed."""
        reader = self._errors_of()
        return list(reader.errors) if reader is not None else []

    def interrupt_routine_error_count(self) -> int:
        """How many times the Python routine raised."""
        reader = self._errors_of()
        return reader.error_count if reader is not None else 0

    def _stop_reader(self, timeout: Optional[float] = None) -> None:
        with _readers_lock:
            reader = _readers.pop(self.handle & 0xFF, None)
        if reader is None:
            return
        self._stopped = reader
        reader.stopping.set()
        if reader is not threading.current_thread():
            wait = ROUTINE_STOP_TIMEOUT if timeout is None else timeout
            reader.join(wait)
            if reader.is_alive():
                reader.abandoned.set()
                warnings.warn(f"zorvel48: the interrupt routine of handle {self.handle} was still running after "
                              f"{wait:g} s; the board goes on without it and nothing more is handed to it",
                              RuntimeWarning, stacklevel=3)
        if reader.error_count:
            latest = reader.errors[-1]
            warnings.warn(f"zorvel48: the interrupt routine of handle {self.handle} raised {reader.error_count} "
                          f"time(s); the latest: {type(latest).__name__}: {latest}", RuntimeWarning, stacklevel=3)

    # ---- Digital input event logic ----
    def init_digital_input_event_logic(self, logic: int, mask1: int, mask2: int) -> None:
        """Logic 0 (OR) or 1 (AND) over the inputs of mask 1 (rising / 1) and mask 2 (falling / 0)."""
        self._call("InitDigitalInputEventLogic", logic, mask1, mask2)

    def start_digital_input_event_logic(self) -> None:
        """Starts evaluating input changes."""
        self._call("StartDigitalInputEventLogic")

    def stop_digital_input_event_logic(self) -> None:
        """Stops evaluating input changes."""
        self._call("StopDigitalInputEventLogic")

    def release_digital_input_event_logic(self) -> None:
        """Stops the event logic and clears its settings."""
        self._call("ReleaseDigitalInputEventLogic")

    # ---- Output fault interrupts ----
    def enable_disable_output_interrupts(self, mask: int) -> None:
        """Bit 0 enables the short-circuit interrupt, bit 1 the low-supply one."""
        self._call("EnableDisableOutputInterrupts", mask)

    # ---- Digital inputs ----
    def read_1_digital_input(self, channel: int) -> int:
        """Input ``channel`` (0..31): 0 or 1."""
        return int(self._call("Read1DigitalInput", channel))

    def read_4_digital_inputs(self, port: int) -> int:
        """Inputs 4·port .. 4·port+3."""
        return int(self._call("Read4DigitalInputs", port))

    def read_8_digital_inputs(self, port: int) -> int:
        """Inputs 8·port .. 8·port+7."""
        return int(self._call("Read8DigitalInputs", port))

    def read_16_digital_inputs(self, port: int) -> int:
        """Inputs 16·port .. 16·port+15."""
        return int(self._call("Read16DigitalInputs", port))

    def read_32_digital_inputs(self) -> int:
        """All 32 inputs."""
        return int(self._call("Read32DigitalInputs"))

    # ---- Digital outputs ----
    def set_digital_output_memory_on(self) -> None:
        """Switch-ons add to the remembered word, switch-offs remove from it."""
        self._call("SetDigitalOutputMemoryOn")

    def set_digital_output_memory_off(self) -> None:
        """A switch-on writes its pattern as the whole word; switch-offs are refused."""
        self._call("SetDigitalOutputMemoryOff")

    def set_1_digital_output_on(self, channel: int) -> None:
        """Switches output ``channel`` on."""
        self._call("Set1DigitalOutputOn", channel)

    def set_1_digital_output_off(self, channel: int) -> None:
        """Switches output ``channel`` off (output memory on only)."""
        self._call("Set1DigitalOutputOff", channel)

    def set_4_digital_outputs_on(self, port: int, mask: int) -> None:
        """Switches on the masked outputs of 4-bit ``port``."""
        self._call("Set4DigitalOutputsOn", port, mask)

    def set_4_digital_outputs_off(self, port: int, mask: int) -> None:
        """Switches off the masked outputs of 4-bit ``port``."""
        self._call("Set4DigitalOutputsOff", port, mask)

    def set_8_digital_outputs_on(self, port: int, mask: int) -> None:
        """Switches on the masked outputs of 8-bit ``port``."""
        self._call("Set8DigitalOutputsOn", port, mask)

    def set_8_digital_outputs_off(self, port: int, mask: int) -> None:
        """Switches off the masked outputs of 8-bit ``port``."""
        self._call("Set8DigitalOutputsOff", port, mask)

    def set_16_digital_outputs_on(self, port: int, mask: int) -> None:
        """Switches on the masked outputs of 16-bit ``port``."""
        self._call("Set16DigitalOutputsOn", port, mask)

    def set_16_digital_outputs_off(self, port: int, mask: int) -> None:
        """Switches off the masked outputs of 16-bit ``port``."""
        self._call("Set16DigitalOutputsOff", port, mask)

    def set_32_digital_outputs_on(self, mask: int) -> None:
        """Switches on the masked outputs."""
        self._call("Set32DigitalOutputsOn", mask)

    def set_32_digital_outputs_off(self, mask: int) -> None:
        """Switches off the masked outputs."""
        self._call("Set32DigitalOutputsOff", mask)

    def set_all_digital_outputs(self, value: int) -> None:
        """Writes the whole output word (the remembered word does not follow)."""
        self._call("SetAllDigitalOutputs", value)

    def get_32_digital_outputs_status(self) -> int:
        """What the board drives on its 32 outputs."""
        return int(self._call("Get32DigitalOutputsStatus"))

    def get_1_digital_output_status(self, channel: int) -> int:
        """Output ``channel``: 0 or 1."""
        return int(self._call("Get1DigitalOutputStatus", channel))

    # ---- Timers ----
    def init_and_start_timer(self, timer: int, time_base: int, reload: int, interrupt: int) -> None:
        """Timer 0 or 1; time base 0 µs, 1 ms, 2 s; reload 1..0xFFF; interrupt 0 or 1."""
        self._call("InitAndStartTimer", timer, time_base, reload, interrupt)

    def read_timer_value(self, timer: int) -> int:
        """The timer's current count."""
        return int(self._call("ReadTimerValue", timer))

    def read_timer_status(self, timer: int) -> Tuple[int, int, int]:
        """(status, software-trigger status, value)."""
        return cast(Tuple[int, int, int], self._call("ReadTimerStatus", timer))

    def stop_and_release_timer(self, timer: int) -> None:
        """Stops the timer."""
        self._call("StopAndReleaseTimer", timer)

    def trigger_timer(self, timer: int) -> None:
        """Restarts the period from the reload value."""
        self._call("TriggerTimer", timer)

    # ---- Counters ----
    def init_and_start_counter(self, counter: int, direction: int, edges: int, reload: int, interrupt: int) -> None:
        """Counter 0..3; direction 0..1; edges a ``CounterEdges``; reload not 0; interrupt 0 or 1."""
        self._call("InitAndStartCounter", counter, direction, edges, reload, interrupt)

    def read_counter_status_and_value(self, counter: int) -> Tuple[int, int, int]:
        """(status bit 1, status bit 3, value)."""
        return cast(Tuple[int, int, int], self._call("ReadCounterStatusAndValue", counter))

    def stop_and_release_counter(self, counter: int) -> None:
        """Stops the counter."""
        self._call("StopAndReleaseCounter", counter)

    def clear_counter(self, counter: int) -> None:
        """Sets the value to 0."""
        self._call("ClearCounter", counter)

    def trigger_counter(self, counter: int) -> None:
        """Restarts from the start value."""
        self._call("TriggerCounter", counter)

    # ---- Watchdog ----
    def init_and_start_watchdog(self, time_base: int, reload: int, interrupt: int) -> None:
        """Time base 0..2; reload 1..0xFFF; interrupt 0 or 1. At run-down every output goes off."""
        self._call("InitAndStartWatchdog", time_base, reload, interrupt)

    def trigger_watchdog(self) -> None:
        """Restarts the countdown."""
        self._call("TriggerWatchdog")

    def read_watchdog_value(self) -> int:
        """The watchdog's current count."""
        return int(self._call("ReadWatchdogValue"))

    def read_watchdog_status(self) -> int:
        """1 when it has run down."""
        return int(self._call("ReadWatchdogStatus"))

    def read_watchdog_informations(self) -> Tuple[int, int, int]:
        """(status, software-trigger status, value)."""
        return cast(Tuple[int, int, int], self._call("ReadWatchdogInformations"))

    def stop_and_release_watchdog(self) -> None:
        """Stops the watchdog."""
        self._call("StopAndReleaseWatchdog")


def method_name(c_function: str) -> str:
    """The :class:`Board` method for ``i_Zorvel48_<Name>`` or ``pc_Zorvel48_<Name>``."""
    return snake_name(c_function.split("_Zorvel48_", 1)[1])
