"""The exceptions of kvo_comm: one class per error number of the library."""
import errno as _errno
import os as _os

__all__ = ["Error", "NotFound", "NoMemory", "InvalidArgument", "NoSpace", "VariantMismatch",
           "MessageTooLong"]


class Error(Exception):
    """A failed operation: `errno` is the library's error number, the text its message."""

    errno: int = 0

    def __init__(self, message, errno=None):
        super().__init__(message)
        if errno is not None:
            self.errno = errno
        self.message = message


class NotFound(Error, LookupError):
    """No such member or element (error 2)."""
    errno = _errno.ENOENT


class NoMemory(Error, MemoryError):
    """The library could not allocate (error 12)."""
    errno = _errno.ENOMEM


class InvalidArgument(Error, ValueError):
    """A value the member cannot hold, or input the library refuses (error 22)."""
    errno = _errno.EINVAL


class NoSpace(Error):
    """No room for the result (error 28)."""
    errno = _errno.ENOSPC


class VariantMismatch(Error):
    """A value the type or its variant does not have (error 43)."""
    errno = 43


class MessageTooLong(Error):
    """A marshalled form that ends early or does not fit (error 90)."""
    errno = _errno.EMSGSIZE


_BY_ERRNO = {c.errno: c for c in (NotFound, NoMemory, InvalidArgument, NoSpace, VariantMismatch, MessageTooLong)}


def _from_errno(code, message):
    cls = _BY_ERRNO.get(code)
    if cls is None:
        return Error(message or _os.strerror(code), code)
    return cls(message)
