"""zorvel48.replay: waits on the virtual clock as awaitables, and recordings from Python."""
import asyncio
import threading
import time

import pytest

pytest_plugins = ["zorvel48.pytest_plugin"]


def test_edges_timers_and_conditions_wait_on_rig_time(rig):
    # Input 0 toggles every 10 ms from now: it rises at 10 ms and 30 ms, falls at 20 ms.
    rig.toggle_inputs_every(0, 0x1, 10_000_000)

    async def bench():
        edge, at = await asyncio.gather(rig.rising_edge(0, 0, signal="inputs"), rig.timer(25, "ms"))
        rose = await rig.wait_until(lambda: rig.inputs(0) & 1 == 1, timeout=(100, "ms"))
        return edge, at, rose

    edge, at, rose = asyncio.run(bench())
    assert edge.time_ns == 10_000_000
    assert at == 25_000_000
    # Looked at as the clock moves a millisecond at a time: input 0 is up again from 30 ms.
    assert 30_000_000 <= rose <= 31_000_000
    assert rig.inputs(0) & 1 == 1


def test_a_wait_that_never_comes_times_out_on_rig_time(rig):
    async def bench():
        with pytest.raises(asyncio.TimeoutError, match="not met by rig time 5000000 ns"):
            await rig.wait_until(lambda: False, timeout=(5, "ms"))
        with pytest.raises(asyncio.TimeoutError, match="no edge of line 3 of board 0"):
            await rig.falling_edge(0, 3, timeout=(1, "ms"))

    asyncio.run(bench())
    assert rig.now_ns() == 6_000_000


def test_a_recording_made_from_python_replays_the_same(rig, tmp_path):
    import os
    program = [os.path.join(os.environ["ZORVEL48_BIN_DIR"], "demo-eventlogic-opts"), "/Sequences=3"]

    def act():
        # Once the program has armed the event logic, an input from outside while rig time follows real time.
        time.sleep(0.3)
        rig.set_inputs(0, 0x10)

    actor = threading.Thread(target=act)
    actor.start()
    recorded = rig.record(tmp_path / "run.scn", program, timeout=120)
    actor.join()
    assert recorded.returncode == 0, recorded.stderr
    text = (tmp_path / "run.scn").read_text()
    assert "\nat " in text and " inputs 0 0x00000010\n" in text
    again = rig.replay(tmp_path / "run.scn", program, timeout=120)
    assert again.returncode == 0, again.report + again.stderr
    assert again.output == recorded.stdout
    assert "expect events sha256" in again.report and "FAILED" not in again.report
