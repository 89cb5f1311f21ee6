"""The package's ctypes structures against the layouts the platform library was compiled with: a field
added to, removed from or moved in a C structure and not in its Python twin fails here."""
import ctypes

import pytest

from zorvel48 import _library, board, sim


class _FieldLayout(ctypes.Structure):
    _fields_ = [("structure", ctypes.c_char_p), ("field", ctypes.c_char_p), ("offset", ctypes.c_size_t),
                ("size", ctypes.c_size_t)]


def _reported():
    probe = _library.platform().zorvel48_rig_layouts
    probe.restype = ctypes.POINTER(_FieldLayout)
    probe.argtypes = [ctypes.POINTER(ctypes.c_size_t)]
    count = ctypes.c_size_t()
    rows = probe(ctypes.byref(count))
    layouts = {}
    for k in range(count.value):
        row = rows[k]
        name = row.structure.decode()
        if row.field == b"":
            layouts[name] = {"size": row.size, "fields": []}
        else:
            layouts[name]["fields"].append((row.field.decode(), row.offset, row.size))
    return layouts


TWINS = {
    "zorvel48_rig_position": sim._Position,
    "zorvel48_rig_input_toggling": sim._InputToggling,
    "zorvel48_rig_source_counts": sim._SourceCounts,
    "zorvel48_rig_board_user": sim._BoardUser,
    "zorvel48_rig_lock_info": sim._LockInfo,
    "zorvel48_rig_ownership": sim._Ownership,
    "zorvel48_rig_timed_action": sim._TimedAction,
    "zorvel48_rig_event": sim._Event,
    "zorvel48_rig_event_cursor": sim._EventCursor,
    "zorvel48_rig_port_access": sim._PortAccess,
    "zorvel48_rig_live": sim._Live,
    "zorvel48_queue_event": board._QueueEvent,
}


def test_every_structure_of_the_c_interface_has_a_python_twin():
    assert sorted(_reported()) == sorted(TWINS)


@pytest.mark.parametrize("name", sorted(TWINS))
def test_the_python_structure_has_the_c_layout(name):
    c = _reported()[name]
    twin = TWINS[name]
    python_fields = [(field, getattr(twin, field).offset, getattr(twin, field).size) for field, *_ in twin._fields_]
    assert python_fields == c["fields"]
    assert ctypes.sizeof(twin) == c["size"]


@pytest.mark.parametrize("name", sorted(TWINS))
def test_the_library_reports_every_field(name):
    # A field the probe's table forgot leaves a hole wider than alignment pads.
    c = _reported()[name]
    twin = TWINS[name]
    end = 0
    for (field, offset, size), (_, kind, *_) in zip(c["fields"], twin._fields_):
        assert end <= offset < end + ctypes.alignment(kind), f"{name}: a hole before {field}"
        end = offset + size
    assert end <= c["size"] < end + ctypes.alignment(twin), f"{name}: a hole at the end"


def test_event_kinds_are_the_libraries():
    name_of = _library.platform().zorvel48_rig_event_kind_name
    name_of.restype = ctypes.c_char_p
    name_of.argtypes = [ctypes.c_uint32]
    library = {n for n in range(0, 64) if name_of(n) is not None}
    assert library == {int(k) for k in sim.EventKind}
