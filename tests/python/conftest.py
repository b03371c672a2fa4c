"""What the Python tests share: sample values of every class, built from
kvo_comm._members, and the same instance made through the C functions
(ctypes), so that bytes made in Python can be held against bytes made in C."""
import ctypes
import os
import random
import string

import pytest
from hypothesis import settings

import kvo_comm
from kvo_comm._members import MEMBERS

# No example database and a fixed seed: runs stay repeatable and write nothing.
settings.register_profile("kvo", database=None, derandomize=True)
settings.load_profile("kvo")

CLASSES = {c.__name__: c for c in kvo_comm.TYPES}
CTYPE_BITS = {"uint8_t": 8, "uint16_t": 16, "uint32_t": 32, "uint64_t": 64}
TEXT_CHARS = string.ascii_letters + string.digits + "-_.:/ "


@pytest.fixture(scope="session")
def clib():
    path = os.environ.get("KVO_LIB_FILE")
    if not path:
        pytest.skip("KVO_LIB_FILE names no library (run through ctest)")
    return CLib(path)


class CLib:
    """libkvo_comm through ctypes, for reference bytes."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.ozm_handle_new.restype = ctypes.c_void_p
        self.lib.ozm_handle_free.argtypes = [ctypes.c_void_p]
        self.lib.ozm_handle_set_tracking.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def fn(self, name, restype=None, *argtypes):
        f = getattr(self.lib, name)
        f.restype = restype
        f.argtypes = list(argtypes)
        return f

    def text_limits(self, tname, length):
        lo = self.fn(f"{tname}_{length}_min", ctypes.c_uint32)()
        hi = self.fn(f"{tname}_{length}_max", ctypes.c_uint32)()
        return lo, hi

    def handle(self, tracked):
        h = self.lib.ozm_handle_new()
        if tracked:
            self.lib.ozm_handle_set_tracking(h, 2)
        return h

    def build(self, h, cls_name, values):
        """A C instance of the class with the members `values` (sample's form)."""
        V, P, U32 = ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32
        t = CLASSES[cls_name].type_name
        inst = self.fn(f"{t}_create", V, V, U32)(h, 1)
        assert inst
        self.fill(h, cls_name, inst, values)
        return inst

    def fill(self, h, cls_name, inst, values):
        V, U32 = ctypes.c_void_p, ctypes.c_uint32
        t = CLASSES[cls_name].type_name
        slot = ctypes.c_uint32(0)
        for name, kind, detail in MEMBERS[cls_name]:
            if name not in values:
                continue
            v = values[name]
            pre = f"{t}_{name}"
            if kind == "scalar":
                ct = getattr(ctypes, "c_" + detail[:-2])
                self.fn(f"{pre}_set_value", None, V, U32, V, ct, V)(h, 1, inst, v, ctypes.byref(slot))
            elif kind in ("chars", "text"):
                b = v.encode()
                lt = ctypes.c_int32 if kind == "chars" else getattr(ctypes, "c_" + detail[0][:-2])
                self.fn(f"{pre}_set", None, V, U32, V, ctypes.c_char_p, lt, V)(h, 1, inst, b, len(b), ctypes.byref(slot))
            elif kind in ("array", "bytes"):
                ct = ctypes.c_int32 if kind == "array" else ctypes.c_uint32
                self.fn(f"{pre}_set_mem", None, V, U32, V, ctypes.c_char_p, ct, V)(h, 1, inst, bytes(v), len(v),
                                                                                    ctypes.byref(slot))
            elif kind == "selector":
                self.fn(f"{pre}_set_value", None, V, U32, V, U32, V)(h, 1, inst, int(v), ctypes.byref(slot))
            elif kind == "embed":
                # As the package does: a member made apart, whose content the set moves in.
                sub = self.build(h, detail, v)
                self.fn(f"{pre}_set", None, V, U32, V, V, V)(h, 1, inst, sub, ctypes.byref(slot))
                self.destroy(h, detail, sub)
            elif kind == "ref":
                member = self.build(h, detail[0], v)
                self.fn(f"{pre}_set", None, V, U32, V, V, V)(h, 1, inst, member, ctypes.byref(slot))
            elif kind == "enum":
                self.fn(f"{t}_set_value", None, V, U32, V, U32, V)(h, 1, inst, int(v), ctypes.byref(slot))
            elif kind == "flag":
                for bit in range(5):
                    self.fn(f"{t}_set_value", None, V, U32, V, U32, U32, V)(h, 1, inst, bit, (int(v) >> bit) & 1,
                                                                          ctypes.byref(slot))
            assert slot.value == 0, (cls_name, name, slot.value)

    def marshal(self, h, cls_name, inst):
        V, U32 = ctypes.c_void_p, ctypes.c_uint32
        t = CLASSES[cls_name].type_name
        buf = ctypes.create_string_buffer(1 << 17)
        slot = ctypes.c_uint32(0)
        n = self.fn(f"{t}_marshal", U32, V, U32, V, V, ctypes.c_int32, V)(h, 1, buf, inst, len(buf), ctypes.byref(slot))
        assert slot.value == 0
        return buf.raw[:n]

    def destroy(self, h, cls_name, inst):
        t = CLASSES[cls_name].type_name
        self.fn(f"{t}_destroy", None, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p)(h, 1, inst)


def sample(cls_name, rng, limits=lambda t, m: (0, 255)):
    """Constructor values for a valid instance of the class, drawn with rng:
    every member set (a union gets one live member, or none)."""
    out = {}
    members = MEMBERS[cls_name]
    t = CLASSES[cls_name].type_name
    for name, kind, detail in members:
        if kind == "scalar":
            out[name] = rng.randrange(1 << CTYPE_BITS[detail])
        elif kind == "chars":
            out[name] = "".join(rng.choice(string.digits) for _ in range(rng.randrange(10)))
        elif kind == "text":
            lo, hi = limits(t, detail[2]) if detail[1] else (0, 40)
            out[name] = "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(lo, min(hi, lo + 40))))
        elif kind == "array":
            out[name] = bytes(rng.randrange(256) for _ in range(detail))
        elif kind == "bytes":
            out[name] = bytes(rng.randrange(256) for _ in range(rng.randrange(64)))
        elif kind == "selector":
            refs = [(n, d) for n, k, d in members if k == "ref"]
            choice = rng.randrange(len(refs) + 1)
            enum = getattr(kvo_comm, detail)
            if choice == len(refs):
                out[name] = enum(0)
            else:
                rname, (sub, live) = refs[choice]
                out[name] = enum[live]
                out[rname] = sample(sub, rng, limits)
        elif kind == "embed":
            out[name] = sample(detail, rng, limits)
        elif kind == "enum":
            out[name] = rng.choice(list(getattr(kvo_comm, detail)))
        elif kind == "flag":
            out[name] = getattr(kvo_comm, detail)(rng.randrange(32))
    return out


def make(cls_name, values, handle=None):
    """The Python instance of sample's values (nested members as dicts)."""
    return CLASSES[cls_name].from_dict(dict(values), handle)
