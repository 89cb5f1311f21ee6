"""pytest fixtures for tests of programs on a simulated rig.

``rig``: a private rig (topology ``bridge``, virtual clock) attached to the test's process and
removed after the test, so nothing is left in ``/dev/shm``. A test chooses another topology or clock
with the ``zorvel48_rig`` mark::

    @pytest.mark.zorvel48_rig(topology="2*bridge", clock="monotonic")
    def test_two_boards(rig): ...

Programs the test starts run on the same rig with ``env=rig.env()``.
"""
from __future__ import annotations

from typing import Iterator

import pytest

from .sim import Rig


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "zorvel48_rig(topology, clock): the rig the rig fixture makes")


@pytest.fixture
def rig(request: pytest.FixtureRequest) -> Iterator[Rig]:
    """A private rig for one test, removed afterwards."""
    mark = request.node.get_closest_marker("zorvel48_rig")
    options = dict(mark.kwargs) if mark is not None else {}
    with Rig(topology=options.get("topology", "bridge"), clock=options.get("clock", "virtual")) as made:
        yield made
