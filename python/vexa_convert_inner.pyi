"""Native core of vexa-convert."""

__all__ = ["rust_convert", "rust_explain"]

def rust_convert(path: str) -> None:
    """Convert an ONNX model as the TOML configuration file at ``path`` says."""

def rust_explain(path: str) -> None:
    """Print the configuration summary of the TOML file at ``path`` to fd 1."""
