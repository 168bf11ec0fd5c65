"""Front end of vexa-convert: the ``vexa-convert`` command around ``vexa_convert_inner``."""

try:
    # Written by the build from the project's version.
    from ._version import __version__
except ImportError:  # running from a source tree
    __version__ = "0+unknown"
