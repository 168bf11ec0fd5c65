"""Result codes of the stage methods and the error that carries them."""

OK = 0
INVALID_ARGUMENT = 1  # an option, name, shape or list length the toolkit cannot accept
FILE_ERROR = 2  # a file to read is missing or unreadable, or a file cannot be written
STAGE_ORDER = 3  # a stage called before the stage it depends on, or too late
UNSUPPORTED = 4  # a feature that exists on real hardware only (board-side analysis)
MODEL_ERROR = 5  # the model is invalid or fails to run


class ToolkitError(Exception):
    """A user-facing failure: the stage reports it and returns ``code``."""

    def __init__(self, code: int, message: str):
        super().__init__(message)
        self.code = code
        # Reports are one line each, whatever the underlying library printed.
        self.message = " ".join(str(message).split())
