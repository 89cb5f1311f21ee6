"""The package as a Python user expects it: a version, named answers, enumerations, the tool's forms
for timed actions, and a fixture that takes a rig's name, topology and clock."""
import os
import threading

import pytest

import zorvel48
from zorvel48 import sim
from zorvel48.sim import Edge, EventKind, TimedAction, TimedActionKind

pytest_plugins = ["zorvel48.pytest_plugin", "pytester"]


def test_versions_read_as_the_driver_numbers_them(rig):
    with zorvel48.Board(0) as board:
        driver = board.get_device_driver_version()
    library = zorvel48.Board.get_dll_version()
    assert zorvel48.__version__ == "1.0.6.19" == str(library) == str(driver)
    assert library.as_tuple() == (1, 0, 6, 19) and library.as_tuple() >= (1, 0)
    assert (library.major, library.minor, library.patch, library.build) == (1, 0, 6, 19)
    assert repr(library) == "Version('1.0.6.19')"
    assert library == 0x01000613   # still the word the C call gives


@pytest.mark.zorvel48_rig(topology="bridge,direct")
def test_board_information_is_named_on_a_board_and_for_an_index(rig):
    expected = zorvel48.BoardInformation(identifier="Zorvel48", ui_number=0, device=0, bus=0, bar0=0xF0000000,
                                         bar1=0x2000, bar2=0x2100, bar3=0x2200, interrupt_line=11)
    first = zorvel48.get_board_information(0)
    assert first.bar0 == 0xF0000000 and (first.bar1, first.bar2, first.bar3) == (0x2000, 0x2100, 0x2200)
    assert first.interrupt_line == 11
    assert first._fields == expected._fields
    with zorvel48.Board(1) as second:
        assert second.index == 1
        assert second.get_board_information() == zorvel48.get_board_information(1) != first
        assert second.get_board_information(0) == first == zorvel48.Board.get_board_information(0)


def test_events_carry_enumerations(rig):
    cursor = rig.event_cursor()
    rig.set_inputs(0, 0x4)
    rig.set_inputs(0, 0x0)
    events = [e for e in rig.read_events(cursor) if e.kind == EventKind.Input]
    assert [(e.kind, e.edge) for e in events] == [(EventKind.Input, Edge.RISING), (EventKind.Input, Edge.FALLING)]
    assert all(type(e.edge) is Edge and type(e.kind) is EventKind for e in events)
    assert (int(Edge.RISING), int(Edge.FALLING)) == (1, 2)


def test_interrupt_events_name_their_source(rig):
    got = []
    delivered = threading.Event()
    with zorvel48.Board(0) as board:
        board.init_digital_input_event_logic(0, 0x1, 0)
        board.start_digital_input_event_logic()
        board.set_board_int_routine(lambda event: (got.append(event), delivered.set()))
        rig.set_inputs(0, 1)
        rig.step_ms(1)
        assert delivered.wait(10.0)
        board.reset_board_int_routine()
    assert got[0].source is zorvel48.InterruptSource.EVENT_LOGIC
    assert zorvel48.InterruptSource(0x5) == zorvel48.InterruptSource.EVENT_LOGIC | zorvel48.InterruptSource.TIMER
    assert int(zorvel48.CounterEdges.BOTH) == 3


@pytest.mark.parametrize("at,words,expected", [
    ("10ms", "set 0 1 3", TimedAction(10_000_000, TimedActionKind.Set, 0, value=0b1010)),
    (5, ["clear", "1", "0", "31"], TimedAction(5, TimedActionKind.Clear, 1, value=0x80000001)),
    ("2.5s", "toggle 0 0x4", TimedAction(2_500_000_000, TimedActionKind.Toggle, 0, value=0x10)),
    ("1us", "inputs 0 0xF0", TimedAction(1_000, TimedActionKind.Inputs, 0, value=0xF0)),
    ("0ns", "short 0 0x8", TimedAction(0, TimedActionKind.Short, 0, value=0x8)),
    ("1s", "supply 0 2500", TimedAction(1_000_000_000, TimedActionKind.Supply, 0, value=2500)),
    ("1s", "pulses 0 2 7", TimedAction(1_000_000_000, TimedActionKind.Pulses, 0, 2, value=7)),
    ("1s", "signal 0 1 12.5", TimedAction(1_000_000_000, TimedActionKind.Signal, 0, 1, hertz=12.5)),
])
def test_timed_actions_take_the_tools_words(at, words, expected):
    assert TimedAction.parse(at, words) == expected


@pytest.mark.parametrize("at,words,reason", [
    ("10", "set 0 1", "no unit"),
    ("1.5ns", "set 0 1", "finer than a nanosecond"),
    ("1ms", "set 0 32", "LINE '32' is not 0..31"),
    ("1ms", "set 0", "not set BOARD LINE"),
    ("1ms", "short 0 1 2", "not short BOARD MASK"),
    ("1ms", "pulses 0 4 1", "COUNTER '4' is not 0..3"),
    ("1ms", "blink 0 1", "unknown action"),
    ("1ms", "inputs 0 ten", "not a number"),
])
def test_a_timed_action_the_tool_would_refuse_says_why(at, words, reason):
    with pytest.raises(ValueError, match=reason):
        TimedAction.parse(at, words)


def test_an_action_in_the_tools_words_is_applied_at_its_time(rig):
    scheduled = rig.at("+2ms", "set 0 1 3")
    assert scheduled.lines() == (1, 3)
    assert rig.scheduled_actions()[0].value == 0b1010
    rig.step_ms(1)
    assert rig.inputs(0) == 0
    rig.step_ms(1)
    assert rig.inputs(0) == 0b1010


INNER = '''
import os
import pytest

pytest_plugins = ["zorvel48.pytest_plugin"]

@pytest.mark.zorvel48_rig(name=os.environ["RIG_NAME"], topology="direct:nomsi", clock="monotonic")
def test_marked(rig):
    assert rig.name == os.environ["RIG_NAME"] and os.path.exists("/dev/shm/" + rig.name)
    assert rig.created_topology() == "direct:nomsi" and not rig.clock_is_virtual()

def test_made(rig_factory):
    one = rig_factory(topology="2*bridge")
    assert one.board_count() == 2
    # The process uses the rig made last.
    two = rig_factory(name=os.environ["RIG_NAME"] + "-2", clock="monotonic")
    with open(os.environ["RIG_NAMES"], "w") as names:
        names.write(one.name + " " + two.name)
    assert two.name == os.environ["RIG_NAME"] + "-2" and not two.clock_is_virtual()
    assert os.path.exists("/dev/shm/" + one.name)

@pytest.mark.zorvel48_rig(colour="red")
def test_unknown_option(rig):
    pass
'''


def test_the_fixture_takes_a_name_topology_and_clock_by_mark_or_factory(pytester, tmp_path, monkeypatch):
    name = f"z48py-named-{os.getpid()}"
    names = tmp_path / "names"
    monkeypatch.setenv("RIG_NAME", name)
    monkeypatch.setenv("RIG_NAMES", str(names))
    monkeypatch.setenv("PYTHONPATH", os.path.dirname(os.path.dirname(zorvel48.__file__)))
    pytester.makepyfile(test_inner=INNER)
    result = pytester.runpytest_subprocess("-q")
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines(["*unknown option(s) colour*"])
    made = names.read_text().split()
    assert len(made) == 2
    for left in [name, *made]:
        assert not os.path.exists("/dev/shm/" + left), left


def public_callables():
    """Every public function and class of the package's modules, and every public method or property a
    public class defines itself."""
    import inspect

    from zorvel48 import _library, board, pytest_plugin
    rows = []
    for module in (zorvel48, board, sim, pytest_plugin, _library):
        for name, value in vars(module).items():
            if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
                continue
            if inspect.isfunction(value):
                rows.append((f"{module.__name__}.{name}", value))
            elif inspect.isclass(value):
                rows.append((f"{module.__name__}.{name}", value))
                for member, attribute in vars(value).items():
                    if member.startswith("_"):
                        continue
                    if isinstance(attribute, (staticmethod, classmethod)):
                        attribute = attribute.__func__
                    if inspect.isfunction(attribute) or isinstance(attribute, property):
                        rows.append((f"{module.__name__}.{name}.{member}", attribute))
    return rows


def test_every_public_function_says_what_it_does():
    rows = public_callables()
    names = {name for name, _ in rows}
    assert {"zorvel48.board.Board.read_32_digital_inputs", "zorvel48.sim.Rig.at", "zorvel48.sim.TimedAction.parse",
            "zorvel48.pytest_plugin.rig_factory", "zorvel48.board.Version.major"} <= names
    assert [name for name, value in rows if not (value.__doc__ or "").strip()] == []
