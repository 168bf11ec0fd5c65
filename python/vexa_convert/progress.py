"""Progress of a conversion on standard error: each stage as it starts and ends, with its
elapsed time, and the exported file last.

The module drives the toolkit on its own; the front end sees the stages by handing it a
toolkit class whose objects time each stage call (`observing`).
"""

from __future__ import annotations

import contextlib
import functools
import os
import sys
import threading
import time

from . import schema

# The toolkit's stage methods, and the one that writes the converted model.
STAGES = frozenset(schema.stages().values())
EXPORT_STAGE = schema.stages()["export"]
PREFIX = "vexa-convert: "
_CLEAR_LINE = "\r\x1b[K"
_TICK = 0.1


def file_size(size: int) -> str:
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{size} {unit}" if unit == "bytes" else f"{size:.1f} {unit}"
        size /= 1024


class Progress:
    """Plain lines, or on a terminal one live line for the running stage."""

    def __init__(self, stream, live: bool):
        self._stream = stream
        self._live = live
        self._lock = threading.Lock()
        self._running: tuple[str, float] | None = None
        self._shown = False
        self._ticker: threading.Thread | None = None

    def _write(self, text: str) -> None:
        self._stream.write(text)
        self._stream.flush()

    def _draw(self) -> None:
        stage, start = self._running
        self._write(f"{_CLEAR_LINE}{PREFIX}{stage} ... {time.monotonic() - start:.1f} s")
        self._shown = True

    def erase(self) -> None:
        """Clear the live line before other text is written to the terminal."""
        with self._lock:
            if self._shown:
                self._write(_CLEAR_LINE)
                self._shown = False

    def _tick(self) -> None:
        while True:
            time.sleep(_TICK)
            with self._lock:
                if self._running is None:
                    return
                self._draw()

    def started(self, stage: str) -> None:
        with self._lock:
            self._running = (stage, time.monotonic())
            if not self._live:
                self._write(f"{PREFIX}{stage} ...\n")
                return
            self._draw()
        self._ticker = threading.Thread(target=self._tick, daemon=True)
        self._ticker.start()

    def finished(self, outcome: str) -> None:
        with self._lock:
            stage, start = self._running
            self._running = None
            line = f"{PREFIX}{stage} {outcome} {time.monotonic() - start:.2f} s\n"
            self._write((_CLEAR_LINE if self._shown else "") + line)
            self._shown = False
        if self._ticker is not None:
            self._ticker.join()
            self._ticker = None

    def exported(self, path) -> None:
        if path is None:
            self._write(f"{PREFIX}exported; no export_path is set, so the toolkit chose the file\n")
            return
        shown = os.fsdecode(path)
        try:
            size = os.stat(path).st_size
        except OSError:
            self._write(f"{PREFIX}{EXPORT_STAGE} succeeded but {shown} does not exist\n")
            return
        self._write(f"{PREFIX}wrote {shown} ({file_size(size)})\n")


class _TimedToolkit:
    """A toolkit object whose stage methods report to `Progress`; everything else passes through."""

    def __init__(self, toolkit, progress: Progress):
        self._toolkit = toolkit
        self._progress = progress

    def __getattr__(self, name):
        value = getattr(self._toolkit, name)
        if name in STAGES and callable(value):
            return functools.partial(self._timed, name, value)
        return value

    def _timed(self, stage, method, *args, **kwargs):
        self._progress.started(stage)
        try:
            result = method(*args, **kwargs)
        except KeyboardInterrupt:
            self._progress.finished("interrupted after")
            raise
        except BaseException:
            self._progress.finished("failed after")
            raise
        succeeded = isinstance(result, int) and result == 0
        self._progress.finished("done in" if succeeded else "failed after")
        if succeeded and stage == EXPORT_STAGE:
            self._progress.exported(args[0] if args else kwargs.get("path"))
        return result


class _ErasingStream:
    """A text stream that clears the live progress line before each write."""

    def __init__(self, stream, progress: Progress):
        self._stream = stream
        self._progress = progress

    def write(self, text: str) -> int:
        self._progress.erase()
        return self._stream.write(text)

    def __getattr__(self, name):
        return getattr(self._stream, name)


@contextlib.contextmanager
def observing(api, live: bool):
    """For the block, `api.VEXA` makes timed toolkit objects; all is restored afterwards."""
    progress = Progress(sys.stderr, live)
    original = api.VEXA

    def create(*args, **kwargs):
        return _TimedToolkit(original(*args, **kwargs), progress)

    saved_streams = sys.stdout, sys.stderr
    api.VEXA = create
    if live:
        sys.stdout = _ErasingStream(sys.stdout, progress)
        sys.stderr = _ErasingStream(sys.stderr, progress)
    try:
        yield progress
    finally:
        api.VEXA = original
        sys.stdout, sys.stderr = saved_streams
