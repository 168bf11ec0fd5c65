#!/usr/bin/env python3
"""Benchmark of the module against what a user could write in Python.

    python3 bench/run.py          full run; rewrites bench/RESULTS.md
    python3 bench/run.py --quick  a few seconds, small sizes, prints only

The notes at the end of the report are bench/notes_template.md filled in with
this run's figures; the template itself holds no figure, so the notes cannot
drift from the tables.

Every comparison runs interleaved in this one process run (contenders take
turns, round after round) and reports medians. Outputs and toolkit calls of
the module and the Python driver are checked for equality first; timings are
reported, never asserted.
"""

import argparse
import contextlib
import datetime
import os
import platform
import re
import statistics
import string
import subprocess
import sys
import tempfile
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "bench")
RESULTS = os.path.join(HERE, "RESULTS.md")
NOTES_TEMPLATE = os.path.join(HERE, "notes_template.md")

# Targets that both the table and the notes quote.
EXPLAIN_TARGET = 20  # rust_explain at least this many times faster than the driver
LOADER_TARGET = 1.2  # loader at most this many times a bare toml++ parse
MEMORY_TARGET = 10  # peak memory over an empty file's, per file byte, at most

# The no-op toolkit and the driver come from bench/, ahead of anything installed.
sys.path.insert(0, HERE)

import python_driver  # noqa: E402
import vexa.api  # noqa: E402
import vexa_convert_inner  # noqa: E402

# The worked examples the tests check byte for byte: the summary one for
# explain, and one with every section, so the conversion runs all five stages.
EXAMPLES = os.path.join(os.path.dirname(HERE), "tests", "data")
with open(os.path.join(EXAMPLES, "summary_example.toml"), encoding="utf-8") as example:
    EXPLAIN_EXAMPLE = example.read()
with open(os.path.join(EXAMPLES, "worked_example.toml"), encoding="utf-8") as example:
    CONVERT_EXAMPLE = example.read()

KB, MB = 1024, 1024 * 1024


# ---------------------------------------------------------------------------
# Helpers


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


@contextlib.contextmanager
def fd1_to(target_fd):
    """Both contenders write to file descriptor 1; point it elsewhere."""
    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(target_fd, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def capture_fd1(function, *args):
    with tempfile.TemporaryFile() as sink:
        with fd1_to(sink.fileno()):
            function(*args)
        sink.seek(0)
        return sink.read()


def per_call_ns(function, arg, calls):
    start = time.perf_counter_ns()
    for _ in range(calls):
        function(arg)
    return (time.perf_counter_ns() - start) / calls


def calibrate(function, arg, batch_ns):
    """Calls per batch so that one batch lasts about `batch_ns`."""
    function(arg)  # warm-up
    one = max(per_call_ns(function, arg, 3), 1)
    return max(1, int(batch_ns / one))


def interleaved(contenders, arg, rounds, batch_ns):
    """Median per-call time of each in-process contender, taking turns."""
    calls = {name: calibrate(f, arg, batch_ns) for name, f in contenders.items()}
    samples = {name: [] for name in contenders}
    names = list(contenders)
    for round_index in range(rounds):
        # Rotate the order so no contender always runs first or last.
        order = names[round_index % len(names):] + names[:round_index % len(names)]
        for name in order:
            samples[name].append(per_call_ns(contenders[name], arg, calls[name]))
    return {name: statistics.median(values) for name, values in samples.items()}


def run_timed_program(program, path, repeats):
    """Per-run times that the C++ program measured itself (process start excluded).

    The first run of a fresh process pays for cold caches, page faults and the
    allocator's first growth; it is dropped so that the times compare with the
    warm calls made in this process.
    """
    out = subprocess.run([program, path, str(repeats + 1)], check=True, capture_output=True,
                         text=True)
    return [int(line) for line in out.stdout.split()][1:]


def peak_rss_bytes(argv):
    """Peak resident set of one child process: its VmHWM, which starts afresh at exec.

    (rusage's maxrss would not do: Linux carries the forking parent's over exec.)
    """
    out = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{argv} failed: {out.stderr}")
    match = re.search(r"^VmHWM:\s*(\d+) kB", out.stderr, re.M)
    return int(match.group(1)) * 1024


def fmt_time(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.1f} µs"


def fmt_size(size):
    return f"{size / MB:.0f} MB" if size >= MB else f"{size / KB:.0f} KB"


def fmt_bytes(size):
    return f"{size / MB:.1f} MB" if abs(size) >= MB else f"{size / KB:.0f} KB"


# ---------------------------------------------------------------------------
# Building the C++ programs


def build_programs():
    """toml++ alone and the project's loader, built with the module's flags."""
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.run(["cmake", "-S", HERE, "-B", BUILD, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "toml_parse"), os.path.join(BUILD, "load_config")


# ---------------------------------------------------------------------------
# Generated configurations


def generate(size):
    """The real sections with a few unknown keys, then unknown tables up to `size` bytes.

    The filler resembles what a project would park in the same file: per-layer
    notes with strings, integers, floats, booleans, arrays and inline tables.
    """
    head = CONVERT_EXAMPLE.replace(
        "[build]\n", '[build]\nnotes = "ignored"\nretries = 3\n').replace(
        "[config]\n", "[config]\nlegacy_mode = false\n")
    parts = [head]
    total = len(head)
    index = 0
    while total < size:
        block = (
            f"\n[layers.conv_{index:07d}]\n"
            f'name = "backbone.stage{index % 5}.conv{index}"\n'
            f"kind = 'Conv'\n"
            f"shape = [64, {index % 512}, 3, 3]\n"
            f"scale = {0.001 * (index % 997):.6f}\n"
            f"fused = {'true' if index % 2 else 'false'}\n"
            f"params = {{ stride = {1 + index % 2}, pad = [1, 1], group = 1 }}\n"
        )
        parts.append(block)
        total += len(block)
        index += 1
    return "".join(parts)


# ---------------------------------------------------------------------------
# Equality checks


class Recorder(vexa.api.VEXA):
    """The no-op toolkit, keeping every call it receives."""

    calls = []

    def __getattribute__(self, name):
        method = super().__getattribute__(name)
        if name.startswith("_") or not callable(method):
            return method

        def record(*args, **kwargs):
            Recorder.calls.append((name, args, list(kwargs.items())))
            return method(*args, **kwargs)
        return record


def check_same_calls(path):
    original = vexa.api.VEXA
    vexa.api.VEXA = Recorder
    try:
        Recorder.calls = []
        vexa_convert_inner.rust_convert(path)
        module_calls = Recorder.calls
        Recorder.calls = []
        python_driver.convert(path)
        driver_calls = Recorder.calls
    finally:
        vexa.api.VEXA = original
    if module_calls != driver_calls:
        raise SystemExit(f"toolkit calls differ for {path}:\n{module_calls}\n{driver_calls}")
    return [name for name, _, _ in module_calls]


def check_same_text(path):
    module_text = capture_fd1(vexa_convert_inner.rust_explain, path)
    driver_text = capture_fd1(python_driver.explain, path)
    if module_text != driver_text:
        raise SystemExit(f"explain output differs for {path}")
    return len(module_text)


# ---------------------------------------------------------------------------
# The four measurements


def bench_explain(path, rounds, batch_ns):
    with open(os.devnull, "wb") as devnull, fd1_to(devnull.fileno()):
        return interleaved({"module": vexa_convert_inner.rust_explain,
                            "python": python_driver.explain}, path, rounds, batch_ns)


def bench_convert(path, rounds, batch_ns):
    return interleaved({"module": vexa_convert_inner.rust_convert,
                        "python": python_driver.convert}, path, rounds, batch_ns)


def tomllib_load(path):
    with open(path, "rb") as file:
        return tomllib.load(file)


def warm_calls_ns(function, path, repeats):
    """Per-call times of `repeats` calls after one untimed call."""
    function(path)
    return [per_call_ns(function, path, 1) for _ in range(repeats)]


def bench_load(path, size, rounds, toml_parse, load_config):
    """Warm time per load: bare toml++, our loader (C++), rust_explain, tomllib; interleaved."""
    repeats = 3 if size >= MB else 20
    samples = {"toml++": [], "loader": [], "explain": [], "tomllib": []}
    with open(os.devnull, "wb") as devnull:
        for _ in range(rounds):
            samples["toml++"] += run_timed_program(toml_parse, path, repeats)
            samples["loader"] += run_timed_program(load_config, path, repeats)
            with fd1_to(devnull.fileno()):
                samples["explain"] += warm_calls_ns(vexa_convert_inner.rust_explain, path, repeats)
            samples["tomllib"] += warm_calls_ns(tomllib_load, path, max(1, repeats // 3))
    return {name: statistics.median(values) for name, values in samples.items()}


def bench_parts(path, rounds, repeats, toml_parse, load_config):
    """Warm time per call of toml++ alone and of the loader on one file, for the notes."""
    samples = {"toml++": [], "loader": []}
    for _ in range(rounds):
        samples["toml++"] += run_timed_program(toml_parse, path, repeats)
        samples["loader"] += run_timed_program(load_config, path, repeats)
    return {name: statistics.median(values) for name, values in samples.items()}


def bench_memory(path, toml_parse, load_config, empty):
    """Peak resident set of one load in a fresh process, and that minus an empty file's."""
    python = sys.executable
    peak = "sys.stderr.write(open('/proc/self/status').read())"
    explain = f"import sys, vexa_convert_inner as m; m.rust_explain(sys.argv[1]); {peak}"
    tomlload = f"import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb')); {peak}"
    argvs = {
        "toml++": [toml_parse],
        "loader": [load_config],
        "explain": [python, "-c", explain],
        "tomllib": [python, "-c", tomlload],
    }
    result = {}
    for name, argv in argvs.items():
        base = peak_rss_bytes(argv + [empty] + (["1"] if name in ("toml++", "loader") else []))
        peak = peak_rss_bytes(argv + [path] + (["1"] if name in ("toml++", "loader") else []))
        result[name] = (peak, max(0, peak - base))
    return result


def bench_import(runs):
    """Cumulative import time of the module in fresh interpreters, as -X importtime reports it,
    and the wall-clock difference between starting with and without the import."""
    python = sys.executable
    cumulative = []
    for _ in range(runs):
        out = subprocess.run([python, "-X", "importtime", "-c", "import vexa_convert_inner"],
                             check=True, capture_output=True, text=True, cwd=ROOT)
        for line in out.stderr.splitlines():
            match = re.match(r"import time:\s*(\d+)\s*\|\s*(\d+)\s*\|\s*vexa_convert_inner\s*$", line)
            if match:
                cumulative.append(int(match.group(2)) * 1000)
    walls = {"bare": [], "import": []}
    for _ in range(runs):
        for name, code in (("bare", "pass"), ("import", "import vexa_convert_inner")):
            start = time.perf_counter_ns()
            subprocess.run([python, "-c", code], check=True, cwd=ROOT)
            walls[name].append(time.perf_counter_ns() - start)
    wall = statistics.median(walls["import"]) - statistics.median(walls["bare"])
    return statistics.median(cumulative), wall


# ---------------------------------------------------------------------------
# Report


def load_average():
    """The 1, 5 and 15 minute load averages: figures from a busy machine are not comparable."""
    return " / ".join(f"{value:.2f}" for value in os.getloadavg())


def machine():
    cpu = platform.processor() or "unknown"
    with contextlib.suppress(OSError):
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    compiler = "unknown"
    with contextlib.suppress(OSError, subprocess.CalledProcessError):
        cache = open(os.path.join(BUILD, "CMakeCache.txt")).read()
        cxx = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1)
        compiler = subprocess.run([cxx, "--version"], check=True, capture_output=True,
                                  text=True).stdout.splitlines()[0]
    tomlpp = "unknown"
    with contextlib.suppress(OSError, AttributeError):
        header = open("/usr/include/toml++/impl/version.h").read()
        tomlpp = ".".join(re.search(rf"TOML_LIB_{part}\s+(\d+)", header).group(1)
                          for part in ("MAJOR", "MINOR", "PATCH"))
    return {
        "CPU": cpu,
        "Cores": str(os.cpu_count()),
        "OS": f"{platform.system()} {platform.release()}",
        "Python": f"{platform.python_implementation()} {platform.python_version()}",
        "Compiler": compiler,
        "toml++": tomlpp,
        "Module": os.path.relpath(vexa_convert_inner.__file__, ROOT)
        if vexa_convert_inner.__file__.startswith(ROOT) else vexa_convert_inner.__file__,
    }


def verdict(ok):
    return "met" if ok else "**missed**"


def report(results, quick):
    lines = []
    add = lines.append
    info = machine()
    add("# Benchmark results")
    add("")
    add(f"Written by `python3 bench/run.py` on {datetime.date.today().isoformat()}"
        + (" (quick mode: small sizes, few rounds)" if quick else "") + ". "
        "Every comparison ran interleaved in one process run; times are medians of the rounds.")
    add("")
    add("| Machine | |")
    add("|---|---|")
    info["Load average at start (1 / 5 / 15 min)"] = results["machine load"]
    info["Load average at end"] = load_average()
    for key, value in info.items():
        add(f"| {key} | {value} |")
    add("")

    targets = []
    explain, convert = results["explain"], results["convert"]
    ratio = explain["python"] / explain["module"]
    targets.append(("`rust_explain` vs Python driver (summary example, to /dev/null)",
                    f"{fmt_time(explain['module'])} vs {fmt_time(explain['python'])}",
                    f"{ratio:.1f}× faster", f"≥ {EXPLAIN_TARGET}×", ratio >= EXPLAIN_TARGET))
    worked = results["explain worked"]
    ratio = worked["python"] / worked["module"]
    targets.append(("`rust_explain` vs Python driver (worked example, every section, to /dev/null)",
                    f"{fmt_time(worked['module'])} vs {fmt_time(worked['python'])}",
                    f"{ratio:.1f}× faster", f"≥ {EXPLAIN_TARGET}×", ratio >= EXPLAIN_TARGET))
    ratio = convert["python"] / convert["module"]
    targets.append(("`rust_convert` vs Python driver (five stages, no-op toolkit)",
                    f"{fmt_time(convert['module'])} vs {fmt_time(convert['python'])}",
                    f"{ratio:.1f}× lower", "≥ 5×", ratio >= 5))

    sizes = sorted(results["load"])
    biggest, half = sizes[-1], sizes[-2]
    worst_parse = max(results["load"][s]["loader"] / results["load"][s]["toml++"] for s in sizes)
    targets.append(("Loader (C++) vs bare toml++ parse, worst size", "", f"{worst_parse:.2f}×",
                    f"≤ {LOADER_TARGET}×", worst_parse <= LOADER_TARGET))
    least_vs_tomllib = min(results["load"][s]["tomllib"] / results["load"][s]["explain"]
                           for s in sizes)
    targets.append(("`rust_explain` vs `tomllib.load`, slowest ratio", "",
                    f"{least_vs_tomllib:.1f}× faster", "≥ 5×", least_vs_tomllib >= 5))
    worst_memory = max(results["memory"][s]["explain"][1] / s for s in memory_sizes(sizes))
    targets.append(("Peak memory of `rust_explain` over an empty file's, per file byte "
                    "(sizes ≥ 1 MB)", "", f"{worst_memory:.1f}×", f"≤ {MEMORY_TARGET}×",
                    worst_memory <= MEMORY_TARGET))
    growth = results["load"][biggest]["explain"] / results["load"][half]["explain"]
    targets.append((f"`rust_explain` time, {fmt_size(half)} → {fmt_size(biggest)}", "",
                    f"{growth:.2f}×", "≤ 2.2×", growth <= 2.2))
    imported, wall = results["import"]
    targets.append(("Module import (`-X importtime`, cumulative)", f"wall difference {fmt_time(wall)}",
                    fmt_time(imported), "≤ 2 ms", imported <= 2e6))

    add("## Targets")
    add("")
    add("| Measure | Times | Result | Target | |")
    add("|---|---|---|---|---|")
    for name, times, result, target, ok in targets:
        add(f"| {name} | {times} | {result} | {target} | {verdict(ok)} |")
    add("")

    add("## Loading generated configurations")
    add("")
    add("The real sections with a few unknown keys, then unknown `[layers.*]` tables (strings, "
        "integers, floats, booleans, arrays, inline tables). *toml++*: `bench/toml_parse.cpp`, "
        "read and parse only. *loader*: `bench/load_config.cpp`, the project's "
        "`load_configuration` (read, UTF-8 check, parse, interpret). *explain*: `rust_explain` "
        "in this process, output to /dev/null. *tomllib*: `tomllib.load` in this process. All "
        "four are warm per-call times: in every round each runs once untimed before its timed "
        "runs, and the C++ programs time themselves, so process start is excluded.")
    add("")
    add("| Size | toml++ | loader | explain | tomllib | loader / toml++ | explain / toml++ "
        "| tomllib / explain |")
    add("|---|---|---|---|---|---|---|---|")
    for size in sizes:
        row = results["load"][size]
        add(f"| {fmt_size(size)} | {fmt_time(row['toml++'])} | {fmt_time(row['loader'])} "
            f"| {fmt_time(row['explain'])} | {fmt_time(row['tomllib'])} "
            f"| {row['loader'] / row['toml++']:.2f}× | {row['explain'] / row['toml++']:.2f}× "
            f"| {row['tomllib'] / row['explain']:.1f}× |")
    add("")
    add("Growth when the file doubles (time at the larger size over time at the smaller):")
    add("")
    add("| Sizes | toml++ | loader | explain | tomllib |")
    add("|---|---|---|---|---|")
    for small, large in zip(sizes, sizes[1:]):
        if abs(large / small - 2) < 0.01:
            cells = " | ".join(f"{results['load'][large][n] / results['load'][small][n]:.2f}×"
                               for n in ("toml++", "loader", "explain", "tomllib"))
            add(f"| {fmt_size(small)} → {fmt_size(large)} | {cells} |")
    add("")
    add("Peak resident memory of one load in a fresh process (its `VmHWM`); in brackets, the "
        "peak over the same program's with an empty file, per byte of the file:")
    add("")
    add("| Size | toml++ | loader | explain | tomllib |")
    add("|---|---|---|---|---|")
    for size in sizes:
        cells = " | ".join(
            f"{fmt_bytes(results['memory'][size][n][0])} "
            f"({results['memory'][size][n][1] / size:.1f}×)"
            for n in ("toml++", "loader", "explain", "tomllib"))
        add(f"| {fmt_size(size)} | {cells} |")
    add("")
    add("## Entry functions against the Python driver")
    add("")
    add("`bench/python_driver.py` does each entry function's job with `tomllib`, the same "
        "defaults, checks and keyword dictionaries, and the same table text; the harness "
        "first checks that its output equals `rust_explain`'s byte for byte and that the "
        "no-op toolkit (`bench/vexa/api.py`) receives the same calls from both.")
    add("")
    add("| Call | module | Python driver | ratio |")
    add("|---|---|---|---|")
    add(f"| explain, summary example, to /dev/null | {fmt_time(explain['module'])} "
        f"| {fmt_time(explain['python'])} | {explain['python'] / explain['module']:.1f}× |")
    add(f"| explain, worked example, to /dev/null | {fmt_time(worked['module'])} "
        f"| {fmt_time(worked['python'])} | {worked['python'] / worked['module']:.1f}× |")
    add(f"| convert, five stages, no-op toolkit | {fmt_time(convert['module'])} "
        f"| {fmt_time(convert['python'])} | {convert['python'] / convert['module']:.1f}× |")
    add("")
    lines.append(notes(results))
    return "\n".join(lines)


def memory_sizes(sizes):
    """The sizes the memory target counts: 1 MB and up, or all in quick mode."""
    return [s for s in sizes if s >= MB] or sizes


def span(values, digits):
    low, high = min(values), max(values)
    if f"{low:.{digits}f}" == f"{high:.{digits}f}":
        return f"{low:.{digits}f}×"
    return f"{low:.{digits}f}–{high:.{digits}f}×"


def notes(results):
    """bench/notes_template.md with this run's figures.

    The template may hold no digit of its own: a figure written into it by hand
    would go stale with the next run.
    """
    with open(NOTES_TEMPLATE, encoding="utf-8") as file:
        template = string.Template(file.read())
    if re.search(r"\d", template.pattern.sub("", template.template)):
        raise SystemExit(f"{NOTES_TEMPLATE} holds a figure; quote it through a placeholder")

    explain, parts = results["explain"]["module"], results["parts"]
    driver = results["explain"]["python"]
    ratio = driver / explain
    needed = driver / EXPLAIN_TARGET
    parse_cap = driver / parts["toml++"]
    if ratio >= EXPLAIN_TARGET:
        explain_conclusion = f"The target is met: {fmt_time(needed)} per call would be enough."
    elif parse_cap < EXPLAIN_TARGET:
        explain_conclusion = (
            f"The target would need {fmt_time(needed)} per call, but toml++ alone takes "
            f"{fmt_time(parts['toml++'])}: with everything else free the ratio would stop at "
            f"{parse_cap:.1f}×.")
    else:
        explain_conclusion = (
            f"The target needs {fmt_time(needed)} per call; toml++'s parse alone would allow "
            f"up to {parse_cap:.1f}×, so the rest of the call may take at most "
            f"{fmt_time(needed - parts['toml++'])}.")

    sizes = sorted(results["load"])
    counted = memory_sizes(sizes)
    per_byte = {name: [results["memory"][s][name][1] / s for s in counted]
                for name in ("toml++", "loader", "explain", "tomllib")}
    worst_loader = max(results["load"][s]["loader"] / results["load"][s]["toml++"] for s in sizes)
    worst_memory = max(per_byte["explain"])
    if worst_memory <= MEMORY_TARGET:
        memory_conclusion = "The memory target is met."
    elif min(per_byte["toml++"]) > MEMORY_TARGET:
        memory_conclusion = (
            "toml++ alone is above the memory target: most of the peak is its document tree "
            "(one heap node per value with its source region, a map per table), so the target "
            "cannot be met while the whole document is parsed into a toml++ tree.")
    else:
        memory_conclusion = ("The memory target is missed although toml++ alone stays within "
                             "it: the excess is the project's own.")

    def share(ns):
        return f"{100 * ns / explain:.0f}%"

    load_rest = parts["loader"] - parts["toml++"]
    call_rest = explain - parts["loader"]
    return template.substitute(
        explain_target=f"≥ {EXPLAIN_TARGET}×", explain_verdict=verdict(ratio >= EXPLAIN_TARGET),
        explain_time=fmt_time(explain), driver_time=fmt_time(driver),
        explain_ratio=f"{ratio:.1f}× faster",
        parse_time=fmt_time(parts["toml++"]), parse_share=share(parts["toml++"]),
        load_rest_time=fmt_time(load_rest), load_rest_share=share(load_rest),
        call_rest_time=fmt_time(call_rest), call_rest_share=share(call_rest),
        explain_conclusion=explain_conclusion,
        loader_target=f"≤ {LOADER_TARGET}×", loader_verdict=verdict(worst_loader <= LOADER_TARGET),
        memory_target=f"≤ {MEMORY_TARGET}×", memory_verdict=verdict(worst_memory <= MEMORY_TARGET),
        loader_ratios=span([results["load"][s]["loader"] / results["load"][s]["toml++"]
                            for s in sizes], 2),
        loader_memory=span(per_byte["loader"], 1), toml_memory=span(per_byte["toml++"], 1),
        tomllib_memory=span(per_byte["tomllib"], 1),
        memory_conclusion=memory_conclusion)


# ---------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="a few seconds, small sizes; prints the table, writes nothing")
    options = parser.parse_args()
    quick = options.quick

    if not vexa.api.__file__.startswith(HERE):
        raise SystemExit(f"vexa.api resolves to {vexa.api.__file__}, not the no-op toolkit")
    toml_parse, load_config = build_programs()

    sizes = [10 * KB, 100 * KB, 200 * KB] if quick else [10 * KB, 1 * MB, 12 * MB, 24 * MB]
    rounds = 5 if quick else 21
    load_rounds = 2 if quick else 5
    batch_ns = 5e6 if quick else 50e6

    with tempfile.TemporaryDirectory(prefix="vexa-bench-") as work:
        explain_path = os.path.join(work, "explain.toml")
        convert_path = os.path.join(work, "convert.toml")
        empty_path = os.path.join(work, "empty.toml")
        for path, text in ((explain_path, EXPLAIN_EXAMPLE), (convert_path, CONVERT_EXAMPLE),
                           (empty_path, "")):
            with open(path, "w") as file:
                file.write(text)
        generated = {}
        for size in sizes:
            generated[size] = os.path.join(work, f"generated-{size}.toml")
            with open(generated[size], "w") as file:
                file.write(generate(size))

        # Equality first: a faster wrong answer is no result.
        for path in (explain_path, convert_path, empty_path, generated[sizes[0]]):
            check_same_text(path)
        stages = check_same_calls(convert_path)
        if stages != ["config", "load_onnx", "build", "accuracy_analysis", "export_vexa"]:
            raise SystemExit(f"unexpected stages {stages}")
        for path in (explain_path, empty_path, generated[sizes[0]]):
            check_same_calls(path)
        log("outputs and toolkit calls are equal")

        results = {"load": {}, "memory": {}, "machine load": load_average()}
        log("explain ...")
        results["explain"] = bench_explain(explain_path, rounds, batch_ns)
        log("explain, worked example ...")
        results["explain worked"] = bench_explain(convert_path, rounds, batch_ns)
        log("convert ...")
        results["convert"] = bench_convert(convert_path, rounds, batch_ns)
        log("parts of explain ...")
        results["parts"] = bench_parts(explain_path, load_rounds, 50 if quick else 500,
                                       toml_parse, load_config)
        for size in sizes:
            log(f"load {fmt_size(size)} ...")
            results["load"][size] = bench_load(generated[size], size, load_rounds,
                                               toml_parse, load_config)
            results["memory"][size] = bench_memory(generated[size], toml_parse, load_config,
                                                   empty_path)
        log("import ...")
        results["import"] = bench_import(5 if quick else 31)

    text = report(results, quick)
    if quick:
        print(text)
    else:
        with open(RESULTS, "w") as file:
            file.write(text)
        print(text)
        log(f"wrote {os.path.relpath(RESULTS, ROOT)}")


if __name__ == "__main__":
    main()
