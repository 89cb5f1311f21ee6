"""Tests of programs' behaviour on a private rig, as a user of the board writes them for CI.

Programs are looked up in ZORVEL48_BIN_DIR, else on PATH; each runs on the test's rig (env=rig.env()).
"""
import os
import subprocess

import zorvel48

pytest_plugins = ["zorvel48.pytest_plugin"]


def run(rig, program, *args):
    """Runs the program on the rig to its end; its standard output."""
    path = os.path.join(os.environ.get("ZORVEL48_BIN_DIR", ""), program)
    return subprocess.run([path, *args], env=rig.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=60, check=True).stdout


def test_the_program_switches_output_6_on(rig):
    out = run(rig, "demo-do32-opts", "/NewState=1", "/OutputMask=64")
    assert "i_Zorvel48_CloseBoard OK" in out
    assert rig.outputs(0) == 0x40
    with zorvel48.Board(0) as board:
        assert board.get_1_digital_output_status(6) == 1


def test_the_program_reads_the_inputs_the_rig_sets(rig):
    rig.set_inputs(0, 0xA5)
    out = run(rig, "demo-di32")
    assert "Status: 165" in out and "Status: 0\n" not in out
