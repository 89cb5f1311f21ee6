"""Recordings of a rig from Python.

``rig.record(path, program)`` runs ``zorvel48-sim record`` on the rig: the program runs while rig
time follows real time, and every action from outside it is kept with its rig time in the scenario
``path``; ``rig.replay(path, program)`` runs that scenario on a fresh rig of the same topology and
gives its exit status, the program's output and the report. Waits on the virtual clock are in
``zorvel48.awaitables``.
"""
from __future__ import annotations

import importlib
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence, Tuple, Union

from . import sim

_UNITS = {"ns": 1, "us": 1_000, "ms": 1_000_000, "s": 1_000_000_000}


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
        paths = importlib.import_module("._paths", __package__)  # written by the build or the installation
        candidate = (here / str(paths.LIBRARY_DIR) / "zorvel48-sim").resolve()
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


def record(rig: "sim.Rig", path: Union[str, "os.PathLike[str]"], program: Sequence[str], duration: Optional[Tuple[float, str]] = None,
           processes: int = 1, timeout: Optional[float] = None) -> "subprocess.CompletedProcess[str]":
    """Records a run of ``program`` on the rig into ``path``; ends with the program (or ``duration``)."""
    args = [tool(), "record", str(path), "--processes", str(processes)]
    if duration is not None:
        args += ["--duration", f"{_ns(*duration)}ns"]
    args += ["--", *program]
    return subprocess.run(args, env=rig.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout, check=False)


def replay(rig: "sim.Rig", path: Union[str, "os.PathLike[str]"], program: Sequence[str], processes: int = 1,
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
