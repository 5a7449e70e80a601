"""atomic_write: a file is replaced whole when the block succeeds and not at all when it fails."""

import os
import stat
import threading

import pytest

from quernel._files import atomic_write


def listing(directory):
    return sorted(p.name for p in directory.iterdir())


@pytest.mark.parametrize("mode,data", [("w", "new text\n"), ("wb", b"\x00\xffbytes")])
def test_a_successful_block_replaces_the_file(tmp_path, mode, data):
    target = tmp_path / "out"
    target.write_text("old\n")
    target.chmod(0o604)
    with atomic_write(target, mode) as handle:
        handle.write(data)
        assert target.read_text() == "old\n"  # nothing shows before the block ends
    assert (target.read_bytes() if mode == "wb" else target.read_text()) == data
    assert stat.S_IMODE(target.stat().st_mode) == 0o604
    assert listing(tmp_path) == ["out"]


def test_a_new_file_gets_the_permissions_open_would_give(tmp_path):
    umask = os.umask(0o027)
    try:
        with atomic_write(tmp_path / "new.csv", encoding="utf-8") as handle:
            handle.write("caf\u00e9")
        with open(tmp_path / "plain.csv", "w") as handle:
            handle.write("x")
    finally:
        os.umask(umask)
    assert (tmp_path / "new.csv").read_bytes() == b"caf\xc3\xa9"
    assert stat.S_IMODE((tmp_path / "new.csv").stat().st_mode) == 0o640
    assert stat.S_IMODE((tmp_path / "plain.csv").stat().st_mode) == 0o640


@pytest.mark.parametrize("error", [ValueError, KeyboardInterrupt])
@pytest.mark.parametrize("existing", [True, False])
def test_a_failed_block_leaves_the_file_as_it_was(tmp_path, error, existing):
    target = tmp_path / "out"
    if existing:
        target.write_text("precious\n")
    before = listing(tmp_path)
    with pytest.raises(error):
        with atomic_write(target) as handle:
            handle.write("half of it")
            handle.flush()
            raise error()
    assert listing(tmp_path) == before
    if existing:
        assert target.read_text() == "precious\n"


def test_a_symbolic_link_stays_and_its_file_is_replaced(tmp_path):
    real = tmp_path / "real.csv"
    real.write_text("old")
    link = tmp_path / "link.csv"
    link.symlink_to(real.name)
    with atomic_write(link) as handle:
        handle.write("new")
    assert link.is_symlink() and real.read_text() == "new"
    assert listing(tmp_path) == ["link.csv", "real.csv"]


def test_a_path_that_is_not_a_regular_file_is_written_in_place(tmp_path):
    """A pipe (like /dev/null or a terminal) cannot be swapped for a file: it is written to."""
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    with atomic_write(fifo, "wb") as handle:
        handle.write(b"through the pipe")
    reader.join(10)
    assert received == [b"through the pipe"]
    assert stat.S_ISFIFO(fifo.stat().st_mode) and listing(tmp_path) == ["pipe"]


def test_only_writing_modes_are_taken(tmp_path):
    with pytest.raises(ValueError, match="mode 'w' or 'wb', not 'a'"):
        with atomic_write(tmp_path / "x", "a"):
            pass
    with pytest.raises(FileNotFoundError):
        with atomic_write(tmp_path / "missing" / "x"):
            pass
    assert listing(tmp_path) == []
