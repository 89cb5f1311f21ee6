"""zorvel48.replay: recordings from Python."""
import threading
import time

import pytest

pytest_plugins = ["zorvel48.pytest_plugin"]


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
