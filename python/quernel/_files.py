"""Files written whole or not at all."""

from __future__ import annotations

import contextlib
import os
import secrets
import stat
from typing import (IO, Any, BinaryIO, ContextManager, Iterator, Literal, Optional, TextIO,
                    Union, overload)


Path = Union[str, "os.PathLike[str]"]


@overload
def atomic_write(path: Path, mode: Literal["w"] = "w", *, encoding: Optional[str] = None,
                 newline: Optional[str] = None) -> ContextManager[TextIO]: ...
@overload
def atomic_write(path: Path, mode: Literal["wb"], *, encoding: None = None,
                 newline: None = None) -> ContextManager[BinaryIO]: ...


def atomic_write(path: Path, mode: str = "w", *, encoding: Optional[str] = None,
                 newline: Optional[str] = None) -> ContextManager[IO[Any]]:
    """Open `path` for writing ("w" for text, "wb" for bytes) so that it changes only if the
    block succeeds.

    The data goes to a new temporary file in the same directory. When the block ends without
    an exception the file is flushed to disk and moved over `path` in one step, so readers see
    either the old file or the whole new one. When the block raises (KeyboardInterrupt
    included), the temporary file is removed and `path` is left as it was, missing or not.

    The new file gets the permissions of the file it replaces, or those that `open` would give
    a new one (0o666 less the umask). A symbolic link is followed: the file it points to is
    replaced and the link stays. A path that exists but is not a regular file (a terminal,
    /dev/null, a pipe) cannot be replaced; it is written directly, as `open` would.
    """
    if mode not in ("w", "wb"):
        raise ValueError(f"atomic_write() writes with mode 'w' or 'wb', not {mode!r}")
    return _replacing(os.fspath(path), mode, encoding, newline)


@contextlib.contextmanager
def _replacing(path: str, mode: str, encoding: Optional[str],
               newline: Optional[str]) -> Iterator[IO[Any]]:
    target = os.path.realpath(path)
    try:
        existing: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        existing = None
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        with open(target, mode, encoding=encoding, newline=newline) as handle:
            yield handle
        return

    directory, name = os.path.split(target)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
    while True:
        temporary = os.path.join(directory, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            # 0o666 as open() asks for it: the umask applies.
            descriptor = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
    try:
        handle = open(descriptor, mode, encoding=encoding, newline=newline)
    except BaseException:
        os.close(descriptor)
        os.unlink(temporary)
        raise
    try:
        with handle:
            if existing is not None:
                os.chmod(temporary, stat.S_IMODE(existing.st_mode))
            yield handle
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    _sync_directory(directory)


def _sync_directory(directory: str) -> None:
    """Makes the move itself durable, where the system lets a directory be synced."""
    try:
        descriptor = os.open(directory or ".", os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)
