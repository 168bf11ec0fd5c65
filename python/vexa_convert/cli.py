"""The ``vexa-convert`` command."""

from __future__ import annotations

import argparse
import importlib.util
import json
import os
import sys
from pathlib import Path

from . import __version__

EXIT_OK = 0
EXIT_INVALID = 1
EXIT_USAGE = 2
EXIT_WARNINGS = 3

TOOLKIT_DIR = Path(__file__).resolve().parent / "_toolkit"

EPILOG = f"""\
exit codes:
  {EXIT_OK}  success (check: the configuration is valid and nothing looks wrong)
  {EXIT_INVALID}  the configuration is invalid, a file cannot be read or the conversion failed
  {EXIT_USAGE}  wrong command-line usage
  {EXIT_WARNINGS}  check only: the configuration is valid but has warnings
"""


def _inner():
    # Imported on use, so that init, schema and --help work without the native module.
    import vexa_convert_inner

    return vexa_convert_inner


def _report(error: BaseException) -> int:
    text = str(error)
    sys.stdout.flush()
    # The module's texts may span lines and already end with one.
    sys.stderr.write("error: " + text + ("" if text.endswith("\n") else "\n"))
    sys.stderr.flush()
    return EXIT_INVALID


def ensure_toolkit() -> None:
    """Fall back to the bundled reference toolkit when no `vexa` package is importable."""
    if importlib.util.find_spec("vexa") is not None:
        return
    sys.path.insert(0, str(TOOLKIT_DIR))
    print(f"vexa-convert: no 'vexa' package installed; using the reference toolkit in {TOOLKIT_DIR}",
          file=sys.stderr, flush=True)


def cmd_convert(args) -> int:
    ensure_toolkit()
    sys.stdout.flush()
    try:
        _inner().rust_convert(args.config)
    except RuntimeError as error:
        return _report(error)
    return EXIT_OK


def cmd_explain(args) -> int:
    # The module writes to fd 1 itself: anything still buffered must go first.
    sys.stdout.flush()
    try:
        _inner().rust_explain(args.config)
    except RuntimeError as error:
        return _report(error)
    return EXIT_OK


def _validate_silently(path: str) -> None:
    """Let the module load the file, so errors are exactly its own, but drop its summary."""
    sys.stdout.flush()
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, 1)
        _inner().rust_explain(path)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(devnull)


def cmd_check(args) -> int:
    from .check import check_file

    try:
        _validate_silently(args.config)
    except RuntimeError as error:
        return _report(error)
    findings = check_file(args.config)
    for finding in findings:
        print(finding)
    if findings:
        print(f"{args.config}: valid, {len(findings)} warning(s)")
        return EXIT_WARNINGS
    print(f"{args.config}: valid, no warnings")
    return EXIT_OK


def cmd_init(args) -> int:
    from .template import render

    if args.path == "-":
        if args.schema:
            print("error: --schema needs a file to write the template into", file=sys.stderr)
            return EXIT_USAGE
        sys.stdout.write(render())
        return EXIT_OK
    path = Path(args.path)
    if args.schema:
        return _init_with_schema(path, args.force)
    text = render(path.name)
    if path.exists() and not args.force:
        print(f"error: {path} exists; pass --force to overwrite it", file=sys.stderr)
        return EXIT_INVALID
    try:
        path.write_text(text, encoding="utf-8")
    except OSError as error:
        print(f"error: cannot write {path}: {error.strerror or error}", file=sys.stderr)
        return EXIT_INVALID
    print(f"wrote {path}")
    return EXIT_OK


def cmd_schema(args) -> int:
    from . import schema

    if args.whole:
        return _print_whole_schema(args)
    documents = schema.documents()
    if args.section is None:
        chosen = {name: documents[name] for name in schema.sections()}
    elif args.section in documents:
        chosen = documents[args.section]
    else:
        print(f"error: unknown section {args.section!r}; sections: {', '.join(schema.sections())}",
              file=sys.stderr)
        return EXIT_USAGE
    print(json.dumps(chosen, indent=2, ensure_ascii=False))
    return EXIT_OK


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vexa-convert",
        description="Convert an ONNX model with the vexa toolkit as a TOML configuration says.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, handler, help_text):
        sub = commands.add_parser(name, help=help_text, description=help_text, epilog=EPILOG,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        sub.set_defaults(handler=handler)
        return sub

    command("convert", cmd_convert, "convert the model as the configuration says") \
        .add_argument("config", metavar="CONFIG", help="TOML configuration file")
    command("explain", cmd_explain, "print a summary of the configuration with its defaults") \
        .add_argument("config", metavar="CONFIG", help="TOML configuration file")
    command("check", cmd_check,
            "validate the configuration and warn about likely mistakes "
            "(unknown keys, values out of range, missing files)") \
        .add_argument("config", metavar="CONFIG", help="TOML configuration file")
    init = command("init", cmd_init, "write a commented configuration template")
    init.add_argument("path", nargs="?", default="vexa.toml", metavar="PATH",
                      help="file to write (default: vexa.toml; '-' for standard output)")
    init.add_argument("--force", action="store_true", help="overwrite an existing file")
    command("schema", cmd_schema, "print the JSON schema documents of the sections") \
        .add_argument("section", nargs="?", metavar="SECTION",
                      help="print only this section's document")
    _add_editor_options(commands.choices["init"], commands.choices["schema"])
    _add_inspect_command(command)
    return parser


# --- Editor support: the whole-file schema (see whole_schema.py) ---

def _add_editor_options(init, schema_command) -> None:
    from .whole_schema import FILE_NAME

    init.add_argument("--schema", action="store_true",
                      help=f"also write the whole-file JSON schema beside it ({FILE_NAME}) "
                           "and point the template at it for taplo-based editors")
    schema_command.add_argument("--whole", action="store_true",
                                help="print one JSON schema for a whole configuration file")


def _print_whole_schema(args) -> int:
    from .whole_schema import document

    if args.section is not None:
        print("error: --whole takes no SECTION", file=sys.stderr)
        return EXIT_USAGE
    print(json.dumps(document(), indent=2, ensure_ascii=False))
    return EXIT_OK


def _init_with_schema(path: Path, force: bool) -> int:
    from .template import render
    from .whole_schema import FILE_NAME, document

    schema_path = path.parent / FILE_NAME
    files = {path: render(path.name, FILE_NAME),
             schema_path: json.dumps(document(), indent=2, ensure_ascii=False) + "\n"}
    existing = [str(p) for p in files if p.exists()]
    if existing and not force:
        verb = "exists" if len(existing) == 1 else "exist"
        print(f"error: {' and '.join(existing)} {verb}; pass --force to overwrite",
              file=sys.stderr)
        return EXIT_INVALID
    for target, text in files.items():
        try:
            target.write_text(text, encoding="utf-8")
        except OSError as error:
            print(f"error: cannot write {target}: {error.strerror or error}", file=sys.stderr)
            return EXIT_INVALID
        print(f"wrote {target}")
    return EXIT_OK


# --- inspect: what a converted container holds (see inspect_container.py) ---

def _add_inspect_command(command) -> None:
    inspect = command("inspect", cmd_inspect,
                      "show a .vexa container's recorded options and its quantised tensors")
    inspect.add_argument("container", metavar="FILE.vexa", help="container written by convert")
    inspect.add_argument("--format", choices=("text", "json"), default="text",
                         help="output format (default: text)")


def cmd_inspect(args) -> int:
    from .inspect_container import ContainerError, inspect, render_text

    try:
        report = inspect(args.container)
    except ContainerError as error:
        return _report(error)
    if args.format == "json":
        print(json.dumps(report, indent=2, ensure_ascii=False, allow_nan=False))
    else:
        sys.stdout.write(render_text(report))
    return EXIT_OK


def main(argv=None) -> int:
    args = build_parser().parse_args(argv)
    try:
        return args.handler(args)
    except KeyboardInterrupt:
        # The conventional status of a run ended by SIGINT, without a traceback.
        print("interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
