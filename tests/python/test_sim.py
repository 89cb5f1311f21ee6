"""zorvel48.sim: rigs by name, their refusals, and the boards seen from outside."""
import os

import pytest

from zorvel48 import sim

pytest_plugins = ["zorvel48.pytest_plugin"]


@pytest.mark.parametrize("topology,clock,error,reason", [
    ("bogus", "virtual", sim.RigError, "bogus"),
    ("bridge", "sundial", ValueError, "sundial"),
    ("65*bridge", "virtual", sim.RigError, "65"),
])
def test_a_rig_that_cannot_be_made_says_why_and_leaves_nothing(topology, clock, error, reason):
    rig = sim.Rig(topology=topology, clock=clock)
    with pytest.raises(error, match=reason):
        rig.open()
    assert not os.path.exists("/dev/shm/" + rig.name)


def test_removing_a_rig_that_is_gone_says_so(rig):
    with pytest.raises(sim.RigError, match="nothing-here"):
        sim.remove_rig("z48py-nothing-here")


def test_the_rig_is_the_process_rig_and_the_programs_rig(rig):
    assert sim.current_rig_name() == rig.name
    assert rig.env()["ZORVEL48_RIG"] == rig.name


@pytest.mark.zorvel48_rig(topology="bridge,direct:nomsi")
def test_boards_from_outside(rig):
    assert rig.position(1) == sim.Position(0, 5, 0, False, False, 0, 0, (0xF0010000, 0x2401, 0x2501, 0x2601), 10,
                                           False)
    with pytest.raises(IndexError):
        rig.set_inputs(2, 1)
    rig.set_inputs(1, 0xF0)
    assert (rig.inputs(0), rig.inputs(1)) == (0, 0xF0)
    rig.set_pending(1, 3, 2)
    counts = rig.interrupt_source_counts(1)
    assert len(counts) == 7 and counts[6] == sim.SourceCounts(1, 0, True)
    start = rig.now_ns()
    rig.step_ms(3)
    assert rig.now_ns() == start + 3_000_000
    assert rig.wait_idle() and rig.check_invariants() == ""
    rig.reset_boards()
    assert rig.inputs(1) == 0 and rig.interrupt_source_counts(1)[6] == sim.SourceCounts(0, 0, False)
    assert rig.live() == sim.LiveResources(0, 0, 0, 0, 0)


def test_recorder_and_faults(rig):
    import zorvel48
    rig.start_recording()
    with zorvel48.Board(0) as board:
        rig.set_inputs(0, 0x5)
        assert board.read_32_digital_inputs() == 0x5
    reads = [a for a in rig.stop_recording() if a.port == 0x2200 and not a.write]
    assert [a.value for a in reads] == [0x5]
    rig.fail_call("RtMapMemory")
    with pytest.raises(zorvel48.Zorvel48Error) as raised:
        zorvel48.Board(0)
    assert raised.value.status in (-1000, -1002)
    assert rig.call_count("RtMapMemory") >= 1
    with pytest.raises(sim.RigError, match="RtNothing"):
        rig.fail_call("RtNothing")


def test_who_has_the_board_open(rig):
    import zorvel48
    assert rig.ownership(0).users == ()
    assert {lock.state for lock in rig.ownership(0).locks} == {"absent"}
    with zorvel48.Board(0) as board:
        board.set_board_int_routine(lambda event: None)
        o = rig.ownership(0)
        assert [(u.pid, u.routine, u.shares_events) for u in o.users] == [(os.getpid(), True, False)]
        assert [(lock.family, lock.state, lock.holder, lock.name) for lock in o.locks] == [
            (family, "free", 0, f"Zorvel48 API DRIVER {family} MUTEX0")
            for family in ("DigitalOutput", "EventLogic", "Counter", "Timer")]
    assert rig.ownership(0).users == ()


@pytest.mark.zorvel48_rig(topology="2*bridge", clock="monotonic")
def test_what_the_rig_was_made_with_and_what_is_wired(rig):
    assert (rig.created_topology(), rig.created_clock(), rig.removed()) == ("2*bridge", "monotonic", False)
    rig.short_outputs(1, 0x3)
    rig.set_supply_millivolts(1, 2500)
    rig.feed_counter_signal(1, 2, 50.0)
    rig.toggle_inputs_every(1, 0x10, 5_000_000)
    assert (rig.shorted_outputs(1), rig.supply_millivolts(1), rig.counter_signal_hertz(1, 2),
            rig.input_toggler(1)) == (0x3, 2500, 50.0, (0x10, 5_000_000))
    assert (rig.shorted_outputs(0), rig.supply_millivolts(0), rig.counter_signal_hertz(1, 1),
            rig.input_toggler(0)) == (0, 24000, 0.0, (0, 0))
    sim.remove_rig(rig.name)  # as the rig tool would, under the test's feet
    assert rig.removed()


@pytest.mark.zorvel48_rig(topology="2*bridge")
@pytest.mark.parametrize("act,error", [
    (lambda rig: rig.step(-1), OverflowError),
    (lambda rig: rig.step(2**64), OverflowError),
    (lambda rig: rig.step_ms(2**64 // 1_000_000 + 1), OverflowError),
    (lambda rig: rig.set_inputs(0, 2**32 + 5), OverflowError),
    (lambda rig: rig.set_inputs(0, -1), OverflowError),
    (lambda rig: rig.set_inputs(0, 1.0), TypeError),
    (lambda rig: rig.set_supply_millivolts(0, 2**33), OverflowError),
    (lambda rig: rig.short_outputs(1, 2**32), OverflowError),
    (lambda rig: rig.feed_counter_pulses(0, 2**32, 1), OverflowError),
    (lambda rig: rig.toggle_inputs_every(0, 1, -5), OverflowError),
    (lambda rig: rig.schedule_action(sim.TimedAction(2_000_000_000, sim.TimedActionKind.Inputs, board=2**32,
                                                     value=0xF)), OverflowError),
    (lambda rig: rig.schedule_action(sim.TimedAction(2_000_000_000, sim.TimedActionKind.Inputs, value=2**32 + 1)),
     OverflowError),
    (lambda rig: rig.schedule_action(sim.TimedAction(-1, sim.TimedActionKind.Inputs, value=1)), OverflowError),
])
def test_a_value_that_does_not_fit_is_refused_and_changes_nothing(rig, act, error):
    before = rig.now_ns()
    with pytest.raises(error):
        act(rig)
    # Cut to fit, each of these would have moved the clock, set a wire or scheduled an action.
    assert rig.now_ns() == before
    assert [rig.inputs(b) for b in (0, 1)] == [0, 0]
    assert [rig.supply_millivolts(b) for b in (0, 1)] == [24000, 24000]
    assert rig.shorted_outputs(1) == 0
    assert rig.input_toggler(0) == (0, 0)
    assert rig.scheduled_actions() == []
