"""Several Python threads calling both functions at once.

The interpreter lock is held for a whole call except while the toolkit's own
Python code runs, where the interpreter may switch threads; the toolkit below
yields on purpose at every stage. Runs in a fresh interpreter so that the
summaries on fd 1 can be captured whole and a crash fails the test.
"""

import json

from fresh_interpreter import run_python

THREADS = 8
ROUNDS = 40

TOOLKIT = '''
import itertools, threading, time

records = []  # (thread name, toolkit object serial, stage, export path)
serials = itertools.count()

class VEXA:
    def __init__(self):
        self.serial = next(serials)

    def _stage(self, name, path=None):
        time.sleep(0)  # let another thread in, in the middle of a call
        records.append((threading.current_thread().name, self.serial, name, path))
        return 0

    def config(self, **kwargs):
        return self._stage("config")

    def load_onnx(self, model, **kwargs):
        if model.startswith("fail"):
            raise ValueError(model)
        return self._stage("load_onnx")

    def build(self, **kwargs):
        return self._stage("build")

    def accuracy_analysis(self, **kwargs):
        return self._stage("accuracy_analysis")

    def export_vexa(self, path):
        return self._stage("export_vexa", path)
'''

SCRIPT = '''
import json, os, sys, threading
sys.setswitchinterval(1e-6)
sys.path.insert(0, TOOLKIT_DIR)
from vexa_convert_inner import rust_convert, rust_explain
import vexa.api

CONFIGS = json.loads(CONFIGS_JSON)
barrier = threading.Barrier(THREADS)
results = {}

def work(index):
    barrier.wait()
    outcomes = []
    for round_ in range(ROUNDS):
        kind = (index + round_) % 4
        try:
            if kind == 0:
                outcomes.append(("convert", rust_convert(CONFIGS["good"][index])))
            elif kind == 1:
                rust_convert(CONFIGS["failing"][index])
                outcomes.append(("failing", "no error"))
            elif kind == 2:
                outcomes.append(("explain", rust_explain(CONFIGS["explain"])))
            else:
                rust_explain(CONFIGS["invalid"])
                outcomes.append(("invalid", "no error"))
        except RuntimeError as error:
            outcomes.append(("failing" if kind == 1 else "invalid", str(error)))
    results[index] = outcomes

threads = [threading.Thread(target=work, args=(i,), name=f"worker{i}") for i in range(THREADS)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
os.write(2, ("RESULT " + json.dumps({"results": results, "records": vexa.api.records})).encode())
'''


def test_threads_calling_both_functions_at_once(tmp_path):
    toolkit = tmp_path / "toolkit"
    (toolkit / "vexa").mkdir(parents=True)
    (toolkit / "vexa" / "__init__.py").write_text("")
    (toolkit / "vexa" / "api.py").write_text(TOOLKIT)

    def config(name, text):
        path = tmp_path / name
        path.write_text(text)
        return str(path)

    configs = {
        "good": [config(f"good{i}.toml", f'[load]\nmodel_type = "Onnx"\nmodel = "m{i}.onnx"\n'
                                         f'[accuracy_analysis]\ninputs = ["s"]\n'
                                         f'[export]\nexport_path = "out{i}.vexa"\n')
                 for i in range(THREADS)],
        "failing": [config(f"fail{i}.toml", f'[load]\nmodel_type = "Onnx"\nmodel = "fail{i}"\n')
                    for i in range(THREADS)],
        "explain": config("explain.toml", '[build]\ndataset = "d.txt"\n[export]\nexport_path = "e.vexa"\n'),
        "invalid": config("invalid.toml", "[config]\noptimization_level = 300\n"),
    }
    script = (SCRIPT.replace("TOOLKIT_DIR", repr(str(toolkit)))
              .replace("CONFIGS_JSON", repr(json.dumps(configs)))
              .replace("THREADS", str(THREADS)).replace("ROUNDS", str(ROUNDS)))

    single = run_python(f"from vexa_convert_inner import rust_explain\nrust_explain({configs['explain']!r})\n")
    assert single.returncode == 0, single.stderr.decode()
    result = run_python(script, timeout=300)
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-3000:]
    report = json.loads(result.stderr[result.stderr.rindex(b"RESULT ") + len(b"RESULT "):])

    invalid_text = ("TOML parse error at line 2, column 22\n  |\n2 | optimization_level = 300\n"
                    "  |                      ^^^\ninvalid value: integer `300`, expected u8\n")
    explains = 0
    for index, outcomes in report["results"].items():
        assert len(outcomes) == ROUNDS
        for kind, value in outcomes:
            if kind == "convert":
                assert value is None
            elif kind == "failing":
                assert value == f"ValueError: fail{index}"
            elif kind == "explain":
                assert value is None
                explains += 1
            else:
                assert value == invalid_text

    # Every summary arrived whole: no call's lines were split by another's.
    assert result.stdout == single.stdout * explains

    # Each toolkit object went through its stages in order, on one thread,
    # with that thread's own export path.
    runs = {}
    for thread, serial, stage, path in report["records"]:
        runs.setdefault(serial, []).append((thread, stage, path))
    good = failing = 0
    for run in runs.values():
        thread = run[0][0]
        if len(run) == 1:
            assert run == [(thread, "config", None)]  # load_onnx raised
            failing += 1
        else:
            index = thread.removeprefix("worker")
            assert run == [(thread, "config", None), (thread, "load_onnx", None), (thread, "build", None),
                              (thread, "accuracy_analysis", None), (thread, "export_vexa", f"out{index}.vexa")]
            good += 1
    # The calls did overlap: some toolkit object's stages are not contiguous.
    positions = {}
    for position, (_, serial, _, _) in enumerate(report["records"]):
        positions.setdefault(serial, []).append(position)
    assert any(places[-1] - places[0] + 1 != len(places) for places in positions.values())
    assert good == sum((i + r) % 4 == 0 for i in range(THREADS) for r in range(ROUNDS))
    assert failing == sum((i + r) % 4 == 1 for i in range(THREADS) for r in range(ROUNDS))
