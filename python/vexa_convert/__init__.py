"""Front end of vexa-convert: the ``vexa-convert`` command around ``vexa_convert_inner``."""

from importlib import metadata

try:
    __version__ = metadata.version("vexa-convert")
except metadata.PackageNotFoundError:  # running from a source tree
    __version__ = "0+unknown"
