"""Finding and loading the shared libraries: the driver ``Zorvel48.rtdll`` and the platform library
``libZorvel48Platform.so`` (which holds the rig's C interface and the queueing interrupt routine).

Where they are looked for, first found wins: the folder in ``ZORVEL48_LIBRARY_DIR``; the folder
written into ``_paths.py`` by the build (the build tree's ``bin/``) or by ``cmake --install`` (the
prefix's library folder); the dynamic loader's own search path.
"""
from __future__ import annotations

import ctypes
import importlib
import os
from pathlib import Path
from typing import List, Optional

DRIVER_FILE = "Zorvel48.rtdll"
PLATFORM_FILE = "libZorvel48Platform.so"


def _folders() -> List[Path]:
    folders: List[Path] = []
    chosen = os.environ.get("ZORVEL48_LIBRARY_DIR")
    if chosen:
        folders.append(Path(chosen))
    try:
        paths = importlib.import_module("._paths", __package__)  # written by the build or the installation
    except ImportError:
        paths = None
    if paths is not None:
        here = Path(__file__).resolve().parent
        folders.append((here / str(paths.LIBRARY_DIR)).resolve())
    return folders


def _load(file: str) -> ctypes.CDLL:
    for folder in _folders():
        candidate = folder / file
        if candidate.is_file():
            return ctypes.CDLL(str(candidate))
    try:
        return ctypes.CDLL(file)
    except OSError as error:
        looked = ", ".join(str(f) for f in _folders()) or "nowhere"
        raise OSError(f"zorvel48: cannot load {file} (looked in {looked} and the loader's path): {error}") from None


_platform: Optional[ctypes.CDLL] = None
_driver: Optional[ctypes.CDLL] = None


def platform() -> ctypes.CDLL:
    """The platform library, loaded once."""
    global _platform
    if _platform is None:
        _platform = _load(PLATFORM_FILE)
    return _platform


def driver() -> ctypes.CDLL:
    """The driver, loaded once, after the platform so that both use one platform instance."""
    global _driver
    if _driver is None:
        platform()
        _driver = _load(DRIVER_FILE)
    return _driver
