"""The build backend of pyproject.toml: a wheel (or a source archive) of the zorvel48 package made with
the standard library alone, so that pip installs the package without fetching a build tool."""
from __future__ import annotations

import base64
import hashlib
import io
import re
import tarfile
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

try:
    import tomllib
except ImportError:  # Python before 3.11: the few fields needed are read by hand
    tomllib = None  # type: ignore[assignment]

HERE = Path(__file__).resolve().parent.parent
PACKAGE = HERE / "zorvel48"


def _project() -> Dict[str, Any]:
    text = (HERE / "pyproject.toml").read_text()
    if tomllib is not None:
        return dict(tomllib.loads(text)["project"])
    return {key: value for key, value in re.findall(r'^(name|description|requires-python) = "([^"]*)"', text, re.M)}


def _version() -> str:
    found = re.search(r'^__version__ = "([^"]+)"', (PACKAGE / "_version.py").read_text(), re.M)
    if found is None:
        raise RuntimeError("zorvel48/_version.py holds no __version__")
    return found.group(1)


def _files() -> List[Path]:
    """The package's own files: what the build writes beside them (_paths.py, caches) stays out."""
    return sorted(f for f in PACKAGE.iterdir()
                  if f.is_file() and f.name != "_paths.py" and f.suffix in (".py", ".typed"))


def _metadata() -> str:
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    readme = HERE / "README.md"
    if readme.is_file():
        lines += ["Description-Content-Type: text/markdown", "", readme.read_text()]
    return "\n".join(lines) + "\n"


def _dist_info() -> str:
    return f"zorvel48-{_version()}.dist-info"


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    folder = Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata())
    return folder.name


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    name = f"zorvel48-{_version()}-py3-none-any.whl"
    entries: List[Tuple[str, bytes]] = [(f"zorvel48/{f.name}", f.read_bytes()) for f in _files()]
    info = _dist_info()
    entries.append((f"{info}/METADATA", _metadata().encode()))
    entries.append((f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: zorvel48_wheel\nRoot-Is-Purelib: true\n"
                                     b"Tag: py3-none-any\n"))
    record = [_record_line(n, data) for n, data in entries] + [f"{info}/RECORD,,"]
    entries.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for n, data in entries:
            wheel.writestr(n, data)
    return name


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    root = f"zorvel48-{_version()}"
    name = f"{root}.tar.gz"
    files = [HERE / "pyproject.toml", HERE / "README.md", Path(__file__).resolve(), *_files()]
    with tarfile.open(Path(sdist_directory) / name, "w:gz") as archive:
        for f in files:
            archive.add(f, arcname=f"{root}/{f.relative_to(HERE)}")
        pkg_info = _metadata().encode()
        entry = tarfile.TarInfo(f"{root}/PKG-INFO")
        entry.size = len(pkg_info)
        archive.addfile(entry, io.BytesIO(pkg_info))
    return name
