"""What the command writes: visible texts, errors that name their file, and standard output
that survives a reader going away."""

from __future__ import annotations

import contextlib
import os
import re
import sys

# C0 controls other than tab and line feed, DEL, and the C1 controls.
_CONTROL = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f]")
_LOCATED = re.compile(r"TOML parse error at line (\d+), column (\d+)\n")
_CHUNK = 1 << 16


def _picture(match: re.Match) -> str:
    code = ord(match.group())
    # A control picture takes one column like the character it stands for, so a
    # quoted line keeps its caret under the right place.
    if code < 0x20:
        return chr(0x2400 + code)
    if code == 0x7F:
        return "\u2421"
    return f"\\x{code:02x}"


def visible(text: str) -> str:
    """The text with terminal control characters shown instead of obeyed."""
    return _CONTROL.sub(_picture, text)


def shown_path(path: str) -> str:
    """A path as the user gave it, printable even when its bytes are not UTF-8."""
    return visible(os.fsencode(path).decode("utf-8", "backslashreplace"))


def located(text: str) -> tuple[int, int] | None:
    """Line and column of a module error that points into the file."""
    match = _LOCATED.match(text)
    return (int(match.group(1)), int(match.group(2))) if match else None


def error_text(path: str, text: str) -> str:
    """An error of the module with the file named: a located one gets an arrow line
    before its frame, any other is prefixed with the path."""
    text = visible(text.rstrip("\n"))
    where = located(text)
    if where is None:
        return f"error: {shown_path(path)}: {text}\n"
    heading, frame = text.split("\n", 1)
    # The arrow lines up with the frame's gutter, as compilers draw it.
    gutter = max(frame.split("\n", 1)[0].find("|") - 1, 0)
    arrow = f"{' ' * gutter}--> {shown_path(path)}:{where[0]}:{where[1]}"
    return f"error: {heading}\n{arrow}\n{frame}\n"


def report(text: str) -> None:
    """Write one finished message to standard error after anything pending on stdout."""
    sys.stdout.flush()
    sys.stderr.write(text)
    sys.stderr.flush()


class GuardedStdout:
    """Standard output that a reader may close: once a write fails with a broken pipe,
    the rest of the output is dropped (fd 1 then leads to /dev/null, for code that
    writes it directly) and `reader_gone` says so."""

    def __init__(self, stream):
        self._stream = stream
        self.reader_gone = False

    def _guard(self, action, *args):
        if self.reader_gone:
            return None
        try:
            return action(*args)
        except BrokenPipeError:
            self._drop()
            return None

    def _drop(self) -> None:
        self.reader_gone = True
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(devnull, self._stream.fileno())
        finally:
            os.close(devnull)

    def write(self, text: str) -> int:
        self._guard(self._stream.write, text)
        return len(text)

    def flush(self) -> None:
        self._guard(self._stream.flush)

    def copy_from(self, source) -> None:
        """Copy a binary file's contents, stopping quietly if the reader goes away."""
        self.flush()
        while not self.reader_gone and (chunk := source.read(_CHUNK)):
            self._guard(self._stream.buffer.write, chunk)
        self.flush()

    def __getattr__(self, name):
        return getattr(self._stream, name)


@contextlib.contextmanager
def fd1_redirected(target_fd: int):
    """Point file descriptor 1 at `target_fd` for the block, for code that writes it directly."""
    sys.stdout.flush()
    try:
        saved = os.dup(1)
    except OSError:  # fd 1 is closed: there is nothing to protect
        yield
        return
    try:
        os.dup2(target_fd, 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


@contextlib.contextmanager
def spooled_fd1():
    """Collect what is written to fd 1 in a private file, then copy it to standard output.

    A pipe could close under a writer that reports the failure itself; a file cannot.
    """
    import shutil
    import tempfile

    with tempfile.TemporaryFile() as spool:
        with fd1_redirected(spool.fileno()):
            yield
        spool.seek(0)
        copy = getattr(sys.stdout, "copy_from", None)
        if copy is not None:
            copy(spool)
        else:
            sys.stdout.flush()
            shutil.copyfileobj(spool, sys.stdout.buffer)
            sys.stdout.flush()


@contextlib.contextmanager
def discarded_fd1():
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        with fd1_redirected(devnull):
            yield
    finally:
        os.close(devnull)
