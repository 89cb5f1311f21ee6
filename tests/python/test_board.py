"""Every exported function of the driver is a method of zorvel48.Board, and a refusal raises with the
driver's status and last-error text."""
import re
from pathlib import Path

import pytest

import zorvel48
from zorvel48.board import FUNCTIONS, method_name

pytest_plugins = ["zorvel48.pytest_plugin"]

HEADER = Path(__file__).resolve().parents[2] / "include" / "zorvel48" / "Zorvel48.h"
PROTOTYPE = re.compile(r"ZORVEL48_API\s+[\w\s\*]+?\b((?:i|pc)_Zorvel48_\w+)\s*\(([^;]*)\);", re.S)


def exported():
    """(C name, parameter count) of every function the header exports."""
    return [(m.group(1), len(m.group(2).split(","))) for m in PROTOTYPE.finditer(HEADER.read_text())]


def test_the_header_is_read():
    names = [name for name, _ in exported()]
    assert "i_Zorvel48_Read32DigitalInputs" in names and "pc_Zorvel48_GetLastError" in names
    assert len(names) == 51


@pytest.mark.parametrize("c_name,parameters", exported())
def test_every_exported_function_is_a_method(c_name, parameters):
    assert callable(getattr(zorvel48.Board, method_name(c_name), None)), f"{c_name}: no Board.{method_name(c_name)}"
    if c_name.startswith("i_"):
        # The binding passes as many parameters as the C function takes: a missing one would shift the rest.
        assert len(FUNCTIONS[c_name[len("i_Zorvel48_"):]]) == parameters


def test_no_binding_of_a_function_the_header_does_not_export():
    assert {"i_Zorvel48_" + n for n in FUNCTIONS} == {n for n, _ in exported() if n.startswith("i_")}


# Each method with arguments that the driver refuses on an open board (board 0 of a one-board rig),
# what the caller arranged before, and the status and last-error line the exception must carry.
REFUSALS = [
    ("open_board_via_index", (1,), None, -2, "i_Zorvel48_OpenBoardViaIndex returned -2"),
    ("open_board_via_identifier", ("x",), None, -1000, "i_Zorvel48_OpenBoardViaIdentifier returned -1000"),
    ("get_board_information", (1,), None, -1, "i_Zorvel48_GetBoardInformation returned -1"),
    ("set_board_int_routine", (lambda event: None,), "routine", -2,
     "i_Zorvel48_SetBoardIntRoutine: An interrupt routine is already installed. Remove it with "
     "ResetBoardIntRoutine and retry (-2)"),
    ("reset_board_int_routine", (), None, -2,
     "i_Zorvel48_ResetBoardIntRoutine: No interrupt routine was installed (-2)"),
    ("init_digital_input_event_logic", (2, 0, 0), None, -2,
     "i_Zorvel48_InitDigitalInputEventLogic: The b_InterruptLogic parameter is wrong (value should be between 0 "
     "and 1) (-2)"),
    ("start_digital_input_event_logic", (), "lock", -1006,
     "i_Zorvel48_StartDigitalInputEventLogic: Timeout while waiting for the board lock (-1006)"),
    ("stop_digital_input_event_logic", (), "lock", -1006,
     "i_Zorvel48_StopDigitalInputEventLogic: Timeout while waiting for the board lock (-1006)"),
    ("release_digital_input_event_logic", (), "lock", -1006,
     "i_Zorvel48_ReleaseDigitalInputEventLogic: Timeout while waiting for the board lock (-1006)"),
    ("enable_disable_output_interrupts", (3,), "lock", -1006,
     "i_Zorvel48_EnableDisableOutputInterrupts: Timeout while waiting for the board lock (-1006)"),
    ("read_1_digital_input", (32,), None, -2,
     "i_Zorvel48_Read1DigitalInput: The b_Channel parameter is wrong (value should be between 0 and 31) (-2)"),
    ("read_4_digital_inputs", (8,), None, -2,
     "i_Zorvel48_Read4DigitalInputs: The b_Port parameter is wrong (value should be between 0 and 7) (-2)"),
    ("read_8_digital_inputs", (4,), None, -2,
     "i_Zorvel48_Read8DigitalInputs: The b_Port parameter is wrong (value should be between 0 and 3) (-2)"),
    ("read_16_digital_inputs", (2,), None, -2,
     "i_Zorvel48_Read16DigitalInputs: The b_Port parameter is wrong (value should be between 0 and 1) (-2)"),
    ("set_digital_output_memory_on", (), "lock", -1006,
     "i_Zorvel48_SetDigitalOutputMemoryOn: Timeout while waiting for the board lock (-1006)"),
    ("set_digital_output_memory_off", (), "lock", -1006,
     "i_Zorvel48_SetDigitalOutputMemoryOff: Timeout while waiting for the board lock (-1006)"),
    ("set_1_digital_output_on", (32,), None, -2,
     "i_Zorvel48_Set1DigitalOutputOn: The b_Channel parameter is wrong (value should be between 0 and 31) (-2)"),
    ("set_1_digital_output_off", (3,), "memory off", -3,
     "i_Zorvel48_Set1DigitalOutputOff: Can't set off a digital output while the output memory is off (-3)"),
    ("set_4_digital_outputs_on", (0, 16), None, -3,
     "i_Zorvel48_Set4DigitalOutputsOn: The b_Mask parameter is wrong (value should be between 0 and 15) (-3)"),
    ("set_4_digital_outputs_off", (0, 1), "memory off", -4,
     "i_Zorvel48_Set4DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-4)"),
    ("set_8_digital_outputs_on", (4, 1), None, -2,
     "i_Zorvel48_Set8DigitalOutputsOn: The b_Port parameter is wrong (value should be between 0 and 3) (-2)"),
    ("set_8_digital_outputs_off", (0, 1), "memory off", -3,
     "i_Zorvel48_Set8DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-3)"),
    ("set_16_digital_outputs_on", (2, 1), None, -2,
     "i_Zorvel48_Set16DigitalOutputsOn: The b_Port parameter is wrong (value should be between 0 and 1) (-2)"),
    ("set_16_digital_outputs_off", (0, 1), "memory off", -3,
     "i_Zorvel48_Set16DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-3)"),
    ("set_32_digital_outputs_on", (1,), "lock", -1006,
     "i_Zorvel48_Set32DigitalOutputsOn: Timeout while waiting for the board lock (-1006)"),
    ("set_32_digital_outputs_off", (1,), "memory off", -2,
     "i_Zorvel48_Set32DigitalOutputsOff: Can't set off digital outputs while the output memory is off (-2)"),
    ("set_all_digital_outputs", (1,), "lock", -1006,
     "i_Zorvel48_SetAllDigitalOutputs: Timeout while waiting for the board lock (-1006)"),
    ("get_32_digital_outputs_status", (), "lock", -1006,
     "i_Zorvel48_Get32DigitalOutputsStatus: Timeout while waiting for the board lock (-1006)"),
    ("get_1_digital_output_status", (32,), None, -2,
     "i_Zorvel48_Get1DigitalOutputStatus: The b_Channel parameter is wrong (value should be between 0 and 31) (-2)"),
    ("init_and_start_timer", (0, 0, 0x1000, 0), None, -4,
     "i_Zorvel48_InitAndStartTimer: The w_ReloadValue parameter is wrong (value should be between 1 and 0xFFF) (-4)"),
    ("read_timer_value", (2,), None, -2,
     "i_Zorvel48_ReadTimerValue: The b_TimerNbr parameter is wrong (value should be between 0 and 1) (-2)"),
    ("read_timer_status", (2,), None, -2,
     "i_Zorvel48_ReadTimerStatus: The b_TimerNbr parameter is wrong (value should be between 0 and 1) (-2)"),
    ("stop_and_release_timer", (2,), None, -2,
     "i_Zorvel48_StopAndReleaseTimer: The b_TimerNbr parameter is wrong (value should be between 0 and 1) (-2)"),
    ("trigger_timer", (2,), None, -2,
     "i_Zorvel48_TriggerTimer: The b_TimerNbr parameter is wrong (value should be between 0 and 1) (-2)"),
    ("init_and_start_counter", (0, 2, 1, 1, 0), None, -3,
     "i_Zorvel48_InitAndStartCounter: The b_Direction parameter is wrong (value should be between 0 and 1) (-3)"),
    ("read_counter_status_and_value", (4,), None, -2,
     "i_Zorvel48_ReadCounterStatusAndValue: The b_CounterNbr parameter is wrong (value should be between 0 and 3) "
     "(-2)"),
    ("stop_and_release_counter", (4,), None, -2,
     "i_Zorvel48_StopAndReleaseCounter: The b_CounterNbr parameter is wrong (value should be between 0 and 3) (-2)"),
    ("clear_counter", (4,), None, -2,
     "i_Zorvel48_ClearCounter: The b_CounterNbr parameter is wrong (value should be between 0 and 3) (-2)"),
    ("trigger_counter", (4,), None, -2,
     "i_Zorvel48_TriggerCounter: The b_CounterNbr parameter is wrong (value should be between 0 and 3) (-2)"),
    ("init_and_start_watchdog", (3, 1, 0), None, -2,
     "i_Zorvel48_InitAndStartWatchdog: The b_TimeBase parameter is wrong (value should be between 0 and 2) (-2)"),
    ("trigger_watchdog", (), "lock", -1006,
     "i_Zorvel48_TriggerWatchdog: Timeout while waiting for the board lock (-1006)"),
    ("read_watchdog_value", (), "lock", -1006,
     "i_Zorvel48_ReadWatchdogValue: Timeout while waiting for the board lock (-1006)"),
    ("read_watchdog_status", (), "lock", -1006,
     "i_Zorvel48_ReadWatchdogStatus: Timeout while waiting for the board lock (-1006)"),
    ("read_watchdog_informations", (), "lock", -1006,
     "i_Zorvel48_ReadWatchdogInformations: Timeout while waiting for the board lock (-1006)"),
    ("stop_and_release_watchdog", (), "lock", -1006,
     "i_Zorvel48_StopAndReleaseWatchdog: Timeout while waiting for the board lock (-1006)"),
]

STATIC = {"get_number_of_boards", "open_board_via_index", "open_board_via_identifier", "get_board_information",
          "get_dll_version"}


@pytest.fixture
def board(rig):
    with zorvel48.Board(0) as opened:
        yield opened
        rig.clear_faults()
        if opened._reader is not None:
            opened.reset_board_int_routine()


@pytest.mark.parametrize("method,args,before,status,text", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_refusal_raises_with_status_and_text(rig, board, method, args, before, status, text):
    if before == "memory off":
        board.set_digital_output_memory_off()
    elif before == "routine":
        board.set_board_int_routine(lambda event: None)
    elif before == "lock":
        rig.fail_call("RtWaitForSingleObject")
    target = zorvel48.Board if method in STATIC else board
    with pytest.raises(zorvel48.Zorvel48Error) as raised:
        getattr(target, method)(*args)
    assert raised.value.status == status
    assert raised.value.text == text
    assert raised.value.function.lower().replace("_", "") == ("i_zorvel48_" + method).replace("_", "")


def handle_methods():
    """Every method that takes the board's handle, with arguments the driver accepts."""
    arguments = {"set_board_int_routine": (lambda event: None,), "init_digital_input_event_logic": (0, 1, 0),
                 "init_and_start_timer": (0, 0, 1, 0), "init_and_start_counter": (0, 1, 1, 1, 0),
                 "init_and_start_watchdog": (0, 1, 0), "set_4_digital_outputs_on": (0, 1),
                 "set_4_digital_outputs_off": (0, 1), "set_8_digital_outputs_on": (0, 1),
                 "set_8_digital_outputs_off": (0, 1), "set_16_digital_outputs_on": (0, 1),
                 "set_16_digital_outputs_off": (0, 1), "enable_disable_output_interrupts": (0,)}
    rows = []
    for c_name, parameters in exported():
        method = method_name(c_name)
        # The version query answers 0 whatever the handle, as documented.
        if method in STATIC or c_name.startswith("pc_") or method == "get_device_driver_version":
            continue
        rows.append((method, arguments.get(method, (0,) * (parameters - 1 - len(
            [k for k in FUNCTIONS[c_name[len("i_Zorvel48_"):]] if k.startswith("*")])))))
    return rows


@pytest.mark.parametrize("method,args", handle_methods(), ids=[r[0] for r in handle_methods()])
def test_a_board_that_is_not_open_gives_invalid_handle(rig, method, args):
    not_open = zorvel48.Board(handle=3)
    with pytest.raises(zorvel48.Zorvel48Error) as raised:
        getattr(not_open, method)(*args)
    assert raised.value.status == -1
    assert "returned -1" in raised.value.text


def test_answers_of_an_open_board(rig, board):
    rig.set_inputs(0, 0x12345678)
    assert board.read_32_digital_inputs() == 0x12345678
    assert board.read_16_digital_inputs(1) == 0x1234
    assert board.read_8_digital_inputs(0) == 0x78
    assert board.read_4_digital_inputs(1) == 0x7
    assert board.read_1_digital_input(3) == 1
    assert zorvel48.Board.get_number_of_boards() == 1
    assert zorvel48.Board.get_dll_version() == 0x01000613
    assert board.get_device_driver_version() == 0x01000613
    info = zorvel48.Board.get_board_information(0)
    assert info[4:9] == (0xF0000000, 0x2000, 0x2100, 0x2200, 11)
    board.set_digital_output_memory_on()
    board.set_8_digital_outputs_on(1, 0x81)
    board.set_1_digital_output_on(0)
    assert rig.outputs(0) == 0x8101
    assert board.get_32_digital_outputs_status() == 0x8101
    assert board.get_1_digital_output_status(15) == 1
    board.set_1_digital_output_off(15)
    assert rig.outputs(0) == 0x0101
    assert board.get_last_error() == "i_Zorvel48_Set1DigitalOutputOff: No error. (0)"


@pytest.mark.parametrize("method,args", [("read_1_digital_input", (256 + 3,)), ("set_all_digital_outputs", (1 << 32,)),
                                         ("read_1_digital_input", (-1,))])
def test_a_value_that_does_not_fit_is_never_cut(rig, board, method, args):
    rig.set_inputs(0, 0x8)
    with pytest.raises(OverflowError):
        getattr(board, method)(*args)
