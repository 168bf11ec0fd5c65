"""The ``vexa-convert`` command."""

from __future__ import annotations

import argparse
import collections
import signal
import sys

from . import __version__
from .output import (GuardedStdout, discarded_fd1, error_text, located, report, shown_path,
                     spooled_fd1, visible)

EXIT_OK = 0
EXIT_INVALID = 1
EXIT_USAGE = 2
EXIT_WARNINGS = 3
EXIT_INTERRUPTED = 130
# What a shell reports for a writer ended by SIGPIPE: the reader of standard output went away.
EXIT_READER_GONE = 141

USAGE_CODE = (EXIT_USAGE, "wrong command-line usage")
INTERRUPTED_CODE = (EXIT_INTERRUPTED, "interrupted (Ctrl-C)")
READER_GONE_CODE = (EXIT_READER_GONE, "the reader of standard output went away (as after SIGPIPE)")


def _inner():
    # Imported on use, so that init, schema and --help work without the native module.
    import vexa_convert_inner

    return vexa_convert_inner


def path_problem(path: str) -> str | None:
    """Why the module cannot be given this path at all, if it cannot."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return "the file name is not valid UTF-8, and the converter takes UTF-8 names only"
    return None


def call_module(entry: str, path: str) -> str | None:
    """Run one of the module's entry functions on the file; the text of its error, if any."""
    if (problem := path_problem(path)) is not None:
        return problem
    try:
        getattr(_inner(), entry)(path)
    except RuntimeError as error:
        text = str(error)
        # An interrupt inside the toolkit may come back as the text of a RuntimeError.
        if text.startswith("KeyboardInterrupt:"):
            raise KeyboardInterrupt from None
        return text
    return None


def run_entry(entry: str, path: str, around=None) -> int:
    """Run an entry function inside `around`, reporting its error with the file named."""
    if around is None:
        error = call_module(entry, path)
    else:
        with around:
            error = call_module(entry, path)
    if error is None:
        return EXIT_OK
    report(error_text(path, error))
    return EXIT_INVALID


def cmd_explain(args) -> int:
    # The module writes the summary to fd 1 itself; a file of our own cannot close under it.
    return run_entry("rust_explain", args.config, spooled_fd1())


def cmd_convert(args) -> int:
    from . import check, toolkit

    # The module's own errors first, exactly as the conversion would give them.
    status = run_entry("rust_explain", args.config, discarded_fd1())
    if status != EXIT_OK:
        return status
    findings = check.check_file(args.config)
    for finding in findings:
        report(visible(check.warning_line(finding)) + "\n")
    if findings and args.strict:
        report(f"vexa-convert: not converting: {len(findings)} warning(s) and --strict\n")
        return EXIT_WARNINGS
    try:
        found = toolkit.locate()
    except toolkit.MissingDependency as missing:
        report(f"error: {missing}\n")
        return EXIT_INVALID
    if found.reference and not args.quiet:
        report("vexa-convert: no 'vexa' package installed; "
               f"using the reference toolkit in {toolkit.TOOLKIT_DIR}\n")
    around = None
    if found.api is not None and not args.quiet:
        from .progress import observing

        around = observing(found.api, live=sys.stderr.isatty())
    return run_entry("rust_convert", args.config, around)


def _check_one(path: str):
    """The status of one file and what to say about it."""
    from .check import Located, check_file

    with discarded_fd1():
        error = call_module("rust_explain", path)
    if error is not None:
        line, column = located(error) or (None, None)
        code = "invalid-configuration" if line else "unreadable-file"
        return EXIT_INVALID, [Located(path, line, column, "error", code, error)]
    findings = check_file(path)
    return (EXIT_WARNINGS if findings else EXIT_OK), findings


def _print_check_text(path: str, status: int, findings) -> None:
    from .check import warning_line

    if status == EXIT_INVALID:
        report(error_text(path, findings[0].message))
        return
    for finding in findings:
        print(visible(warning_line(finding)))
    summary = f"{len(findings)} warning(s)" if findings else "no warnings"
    print(f"{shown_path(path)}: valid, {summary}")


def cmd_check(args) -> int:
    import json

    # The worst status wins: an invalid file, then warnings, then success.
    severity = {EXIT_OK: 0, EXIT_WARNINGS: 1, EXIT_INVALID: 2}
    worst, everything = EXIT_OK, []
    for path in args.configs:
        status, findings = _check_one(path)
        worst = max(worst, status, key=severity.__getitem__)
        if args.format == "json":
            everything += findings
        else:
            _print_check_text(path, status, findings)
    if args.format == "json":
        print(json.dumps([finding.as_json() for finding in everything], indent=2))
    return worst


def cmd_init(args) -> int:
    from pathlib import Path

    from .template import render

    if args.path == "-":
        if args.schema:
            report("error: --schema needs a file to write the template into\n")
            return EXIT_USAGE
        sys.stdout.write(render())
        return EXIT_OK
    path, shown = Path(args.path), shown_path(args.path)
    # A name no other command can open is refused here already.
    if (problem := path_problem(args.path)) is not None:
        report(f"error: {shown}: {problem}\n")
        return EXIT_INVALID
    if path.is_dir():
        report(f"error: {shown} is a directory; name a file to write\n")
        return EXIT_INVALID
    files = {path: render(path.name)}
    if args.schema:
        files = _with_whole_schema(path)
    return _write_files(files, args.force)


def _write_files(files: dict, force: bool) -> int:
    """Writes each file, none of them when one exists and `force` is off."""
    existing = [shown_path(str(p)) for p in files if p.exists()]
    if existing and not force:
        verb, them = ("exists", "it") if len(existing) == 1 else ("exist", "them")
        report(f"error: {' and '.join(existing)} {verb}; pass --force to overwrite {them}\n")
        return EXIT_INVALID
    for target, text in files.items():
        try:
            target.write_text(text, encoding="utf-8")
        except OSError as error:
            report(f"error: cannot write {shown_path(str(target))}: {error.strerror or error}\n")
            return EXIT_INVALID
        print(f"wrote {shown_path(str(target))}")
    return EXIT_OK


def cmd_schema(args) -> int:
    import json

    from . import schema

    if args.whole:
        return _print_whole_schema(args)
    documents = schema.documents()
    if args.section is None:
        chosen = {name: documents[name] for name in schema.sections()}
    elif args.section in documents:
        chosen = documents[args.section]
    else:
        report(f"error: unknown section {visible(repr(args.section))}; "
               f"sections: {', '.join(schema.sections())}\n")
        return EXIT_USAGE
    print(json.dumps(chosen, indent=2, ensure_ascii=False))
    return EXIT_OK


# --- Editor support: the whole-file schema (see whole_schema.py) ---

def _print_whole_schema(args) -> int:
    import json

    from .whole_schema import document

    if args.section is not None:
        report("error: --whole takes no SECTION\n")
        return EXIT_USAGE
    print(json.dumps(document(), indent=2, ensure_ascii=False))
    return EXIT_OK


def _with_whole_schema(path) -> dict:
    """The template pointing at the whole-file schema, and the schema beside it."""
    import json

    from .template import render
    from .whole_schema import FILE_NAME, document

    return {path: render(path.name, FILE_NAME),
            path.parent / FILE_NAME: json.dumps(document(), indent=2, ensure_ascii=False) + "\n"}


# --- inspect: what a converted container holds (see inspect_container.py) ---

def cmd_inspect(args) -> int:
    import json

    from .inspect_container import ContainerError, inspect, render_text

    try:
        found = inspect(args.container)
    except ContainerError as error:
        report(f"error: {visible(str(error))}\n")
        return EXIT_INVALID
    if args.format == "json":
        print(json.dumps(found, indent=2, ensure_ascii=False, allow_nan=False))
    else:
        sys.stdout.write(render_text(found))
    return EXIT_OK


def _config_argument(parser) -> None:
    parser.add_argument("config", metavar="CONFIG", help="TOML configuration file")


def _convert_arguments(parser) -> None:
    _config_argument(parser)
    parser.add_argument("--strict", action="store_true",
                        help="stop before any stage when check finds a warning")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="print no progress; errors and warnings still go to standard error")


def _check_arguments(parser) -> None:
    parser.add_argument("configs", nargs="+", metavar="CONFIG", help="TOML configuration files")
    parser.add_argument("--format", choices=("text", "json"), default="text",
                        help="text (default): one line per warning; json: a list of findings "
                             "with path, line, column, severity, code and message")


def _init_arguments(parser) -> None:
    parser.add_argument("path", nargs="?", default="vexa.toml", metavar="PATH",
                        help="file to write (default: vexa.toml; '-' for standard output)")
    parser.add_argument("--force", action="store_true", help="overwrite an existing file")
    parser.add_argument("--schema", action="store_true",
                        help="also write the whole-file JSON schema beside it and point the "
                             "template at it for taplo-based editors")


def _schema_arguments(parser) -> None:
    parser.add_argument("section", nargs="?", metavar="SECTION",
                        help="print only this section's document")
    parser.add_argument("--whole", action="store_true",
                        help="print one JSON schema for a whole configuration file")


def _inspect_arguments(parser) -> None:
    parser.add_argument("container", metavar="FILE.vexa", help="container written by convert")
    parser.add_argument("--format", choices=("text", "json"), default="text",
                        help="output format (default: text)")


# One subcommand: its name and help, the function that runs it, the function that adds
# its arguments, and the exit codes it can end with.
Command = collections.namedtuple("Command", "name help handler arguments exit_codes")


COMMANDS = (
    Command("convert", "convert the model as the configuration says", cmd_convert,
            _convert_arguments,
            ((EXIT_OK, "converted"),
             (EXIT_INVALID, "the configuration is invalid, a file cannot be read or a stage failed"),
             USAGE_CODE,
             (EXIT_WARNINGS, "--strict only: check found warnings, nothing was converted"),
             INTERRUPTED_CODE, READER_GONE_CODE)),
    Command("explain", "print a summary of the configuration with its defaults", cmd_explain,
            _config_argument,
            ((EXIT_OK, "printed"),
             (EXIT_INVALID, "the configuration is invalid or cannot be read"),
             USAGE_CODE, INTERRUPTED_CODE, READER_GONE_CODE)),
    Command("check", "validate configurations and warn about likely mistakes "
            "(unknown keys, values out of range, missing files)", cmd_check, _check_arguments,
            ((EXIT_OK, "every file is valid and nothing looks wrong"),
             (EXIT_INVALID, "a file is invalid or cannot be read"),
             USAGE_CODE,
             (EXIT_WARNINGS, "every file is valid, but there are warnings"),
             INTERRUPTED_CODE, READER_GONE_CODE)),
    Command("init", "write a commented configuration template", cmd_init, _init_arguments,
            ((EXIT_OK, "written"),
             (EXIT_INVALID, "the file exists (without --force), is a directory or cannot be written"),
             USAGE_CODE, INTERRUPTED_CODE, READER_GONE_CODE)),
    Command("schema", "print the JSON schema documents of the sections", cmd_schema,
            _schema_arguments,
            ((EXIT_OK, "printed"), (EXIT_USAGE, "wrong command-line usage or an unknown section"),
             INTERRUPTED_CODE, READER_GONE_CODE)),
    Command("inspect", "show a .vexa container's recorded options and its quantised tensors",
            cmd_inspect, _inspect_arguments,
            ((EXIT_OK, "printed"), (EXIT_INVALID, "the file is not a readable container"),
             USAGE_CODE, INTERRUPTED_CODE, READER_GONE_CODE)),
)


def _epilog(codes) -> str:
    return "exit codes:\n" + "".join(f"  {code:<3}  {meaning}\n" for code, meaning in codes)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vexa-convert",
        description="Convert an ONNX model with the vexa toolkit as a TOML configuration says.",
        epilog="Each command's --help lists its exit codes.",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-V", "--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS:
        sub = commands.add_parser(command.name, help=command.help, description=command.help,
                                  epilog=_epilog(command.exit_codes),
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        command.arguments(sub)
        sub.set_defaults(handler=command.handler)
    return parser


def _run(argv) -> int:
    try:
        args = build_parser().parse_args(argv)
    except SystemExit as leaving:  # --help, --version and usage errors
        return leaving.code if isinstance(leaving.code, int) else EXIT_USAGE
    return args.handler(args)


def _interrupted() -> int:
    # A second Ctrl-C while this is said must not bring a traceback after all.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.stdout.flush()
    sys.stderr.write("interrupted\n")
    sys.stderr.flush()
    return EXIT_INTERRUPTED


def main(argv=None) -> int:
    real_stdout = sys.stdout
    stdout = sys.stdout = GuardedStdout(real_stdout)
    try:
        status = _run(argv)
        stdout.flush()
    except KeyboardInterrupt:
        status = _interrupted()
    finally:
        sys.stdout = real_stdout
    if stdout.reader_gone and status == EXIT_OK:
        return EXIT_READER_GONE
    return status


if __name__ == "__main__":
    sys.exit(main())
