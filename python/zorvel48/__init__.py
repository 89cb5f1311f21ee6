"""Zorvel48 from Python: the driver's C API as :class:`Board` and the simulated rig as
:class:`zorvel48.sim.Rig`, over the shared libraries through ``ctypes`` (nothing to compile).

    import zorvel48
    from zorvel48.sim import Rig

    with Rig(topology="bridge") as rig, zorvel48.Board(0) as board:
        rig.set_inputs(0, 0xA5)
        assert board.read_32_digital_inputs() == 0xA5

``zorvel48.__version__`` is the package's version, the driver's (``str(Board.get_dll_version())``).

A pytest plugin with a ``rig`` fixture is ``zorvel48.pytest_plugin`` (``-p zorvel48.pytest_plugin``
or ``pytest_plugins = ["zorvel48.pytest_plugin"]`` in a conftest.py).
"""
from ._version import __version__
from .board import (
    INT_SRC_COUNTER,
    INT_SRC_DIGITAL_OUTPUT,
    INT_SRC_EVENT_LOGIC,
    INT_SRC_TIMER,
    Board,
    BoardInformation,
    CounterEdges,
    InterruptEvent,
    InterruptSource,
    Version,
    Zorvel48Error,
    get_board_information,
)

__all__ = [
    "__version__",
    "Board",
    "BoardInformation",
    "CounterEdges",
    "InterruptEvent",
    "InterruptSource",
    "Version",
    "Zorvel48Error",
    "get_board_information",
    "INT_SRC_EVENT_LOGIC",
    "INT_SRC_DIGITAL_OUTPUT",
    "INT_SRC_TIMER",
    "INT_SRC_COUNTER",
]
