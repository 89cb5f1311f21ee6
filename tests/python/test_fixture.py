"""The rig fixture: a private rig per test, removed afterwards whatever the test did."""
import os
from pathlib import Path

import zorvel48

pytest_plugins = ["zorvel48.pytest_plugin", "pytester"]

INNER = '''
import os
import pytest

pytest_plugins = ["zorvel48.pytest_plugin"]

def record(rig):
    with open(os.environ["RIG_NAMES"], "a") as names:
        names.write(rig.name + "\\n")

def test_passes(rig):
    record(rig)
    assert os.path.exists("/dev/shm/" + rig.name)
    assert rig.board_count() == 1 and rig.clock_is_virtual()

def test_fails(rig):
    record(rig)
    assert False, "a failing test still leaves nothing"

@pytest.mark.zorvel48_rig(topology="2*bridge,direct:nomsi", clock="monotonic")
def test_marked(rig):
    record(rig)
    assert rig.board_count() == 3 and not rig.clock_is_virtual()
    assert not rig.position(2).msi_capable

def test_raises_in_the_rig(rig):
    record(rig)
    rig.fail_call("RtMapMemory")
    raise RuntimeError("the test ends with a fault rule set")
'''


def test_each_test_gets_its_own_rig_and_nothing_is_left(pytester, tmp_path, monkeypatch):
    names = tmp_path / "names"
    monkeypatch.setenv("RIG_NAMES", str(names))
    # The inner run, in a folder of its own, imports this same package.
    monkeypatch.setenv("PYTHONPATH", str(Path(zorvel48.__file__).resolve().parents[1]))
    pytester.makepyfile(test_inner=INNER)
    result = pytester.runpytest_subprocess("-q")
    result.assert_outcomes(passed=2, failed=2)
    made = names.read_text().split()
    assert len(made) == 4 and len(set(made)) == 4, made
    assert [n for n in made if os.path.exists("/dev/shm/" + n)] == []
