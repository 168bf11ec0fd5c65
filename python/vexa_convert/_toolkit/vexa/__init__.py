"""Reference implementation of the vexa conversion toolkit.

It offers the Python interface of the toolkit (``vexa.api.VEXA``) without any
hardware: weights are quantised to asymmetric 8 bits in numpy, activation
ranges are calibrated and outputs compared with onnxruntime, and the result is
written as a ``.vexa`` container (format described in :mod:`vexa.container`).
"""

__version__ = "0.1.0"
