"""pytest fixtures for tests of programs on a simulated rig.

``rig``: a private rig (topology ``bridge``, virtual clock) attached to the test's process and
removed after the test, so nothing is left in ``/dev/shm``. A test chooses its name, topology or clock
with the ``zorvel48_rig`` mark::

    @pytest.mark.zorvel48_rig(topology="2*bridge", clock="monotonic", name="z48-two-boards")
    def test_two_boards(rig): ...

``rig_factory``: makes rigs on demand, each removed after the test (the last one made is the one the
process uses)::

    def test_both_clocks(rig_factory):
        for clock in ("virtual", "monotonic"):
            rig = rig_factory(topology="direct", clock=clock)

Programs the test starts run on the same rig with ``env=rig.env()``.
"""
from __future__ import annotations

from typing import Iterator, Optional, Protocol

import pytest

from .sim import Rig

_OPTIONS = ("name", "topology", "clock")


class RigFactory(Protocol):
    """What ``rig_factory`` gives: a call that makes, opens and returns a private rig."""

    def __call__(self, *, name: Optional[str] = None, topology: str = "bridge", clock: str = "virtual") -> Rig:
        ...


def pytest_configure(config: pytest.Config) -> None:
    """Declares the ``zorvel48_rig`` mark."""
    config.addinivalue_line("markers", "zorvel48_rig(name, topology, clock): the rig the rig fixture makes")


@pytest.fixture
def rig_factory() -> Iterator[RigFactory]:
    """Makes private rigs for one test; every one is removed afterwards, the last made first."""
    made = []

    def make(*, name: Optional[str] = None, topology: str = "bridge", clock: str = "virtual") -> Rig:
        rig = Rig(topology=topology, clock=clock, name=name)
        rig.open()
        made.append(rig)
        return rig

    try:
        yield make
    finally:
        for rig in reversed(made):
            rig.close()


@pytest.fixture
def rig(request: pytest.FixtureRequest, rig_factory: RigFactory) -> Rig:
    """A private rig for one test (name, topology and clock from its ``zorvel48_rig`` mark), removed
    afterwards."""
    mark = request.node.get_closest_marker("zorvel48_rig")
    options = dict(mark.kwargs) if mark is not None else {}
    unknown = sorted(set(options) - set(_OPTIONS))
    if unknown:
        raise TypeError(f"zorvel48_rig mark: unknown option(s) {', '.join(unknown)} (it takes {', '.join(_OPTIONS)})")
    return rig_factory(**options)
