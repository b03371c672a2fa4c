"""kvo_comm: the message types of libkvo_comm as Python classes.

Every record is a class (kvo_comm.Timestamp, kvo_comm.IpAddress, ...), every
enumeration an enum.IntEnum (kvo_comm.AddrType), the flag type an
enum.IntFlag (kvo_comm.ChannelState) and the instances of enumerations
classes of their own (kvo_comm.AddrTypeInstance). See docs/python.md.
"""
from . import errors
from ._enums import *  # noqa: F401,F403
from ._kvo_comm import *  # noqa: F401,F403
from ._kvo_comm import TYPES, Handle, _set_error_factory, default_handle  # noqa: F401
from .errors import (Error, InvalidArgument, MessageTooLong, NoMemory, NoSpace, NotFound,  # noqa: F401
                     VariantMismatch)

_set_error_factory(errors._from_errno)
del _set_error_factory


def _unpickle(cls, data, tracked):
    return cls._from_pickle(data, tracked)
