"""Shared parts of the benchmarks.

Each benchmark builds a deterministic synthetic drive under a scratch directory (made with
mkdtemp, removed at the end), runs a program on it and a reference tool on the same files, in
alternating repetitions after one untimed warm-up of each, and prints medians and ratios. Peak
resident memory and system call counts come from separate runs, so that measuring them does not
disturb the timings.

The benchmarks build nothing: they run the programs found in --bin (default <repo>/build/bin).
"""

import argparse
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

EPILOG = (
    "The benchmark builds nothing: build the programs first (for example\n"
    "  cmake -S . -B build -G Ninja && cmake --build build)\n"
    "or name the directory that holds them with --bin. Times are printed as medians and\n"
    "ratios against the reference tool measured in the same run; nothing is judged."
)


class BenchError(Exception):
    """A run went wrong: the figures would be meaningless, so the benchmark stops."""


def parse_options(description, default_repetitions, small_repetitions):
    parser = argparse.ArgumentParser(
        description=description,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--small", action="store_true", help="small sizes, a quick check that the benchmark still runs")
    parser.add_argument("--bin", type=Path, default=REPO / "build" / "bin", help="directory of the built programs (default: %(default)s)")
    parser.add_argument("--repetitions", type=int, default=None, help=f"timed repetitions of each command (default: {default_repetitions}, {small_repetitions} with --small)")
    parser.add_argument("--scratch-parent", type=Path, default=None, help="where the scratch directory is made (default: the system's temporary directory)")
    options = parser.parse_args()
    if options.repetitions is None:
        options.repetitions = small_repetitions if options.small else default_repetitions
    if options.repetitions < 1:
        parser.error("--repetitions must be at least 1")
    return options


def program(options, name):
    path = (options.bin / name).resolve()
    if not (path.is_file() and os.access(path, os.X_OK)):
        raise BenchError(f"{path} is not a built program; build it first or pass --bin")
    return str(path)


class Scratch:
    """A scratch directory that is removed however the benchmark ends (SIGTERM included)."""

    def __init__(self, name, parent=None):
        self.name = name
        self.parent = parent
        self.path = None

    def __enter__(self):
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        self.path = Path(tempfile.mkdtemp(prefix=f"{self.name}.", dir=self.parent))
        return self.path

    def __exit__(self, *_):
        shutil.rmtree(self.path, ignore_errors=True)
        return False


def drive_environment(root):
    """The environment of a program whose drive C: is `root`; no other DOS_ variable leaks in."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("DOS_")}
    environment["DOS_DRIVE_C"] = str(root)
    return environment


@dataclass
class Command:
    name: str
    argv: list
    cwd: Path
    env: dict = None
    stdin: bytes = None  # None: /dev/null
    capture: bool = False  # keep standard output (small outputs only)
    expected_exit: int = 0
    before: object = None  # untimed preparation before every run
    check: object = None  # check(stdout) after a run; raises BenchError on a wrong result


@dataclass
class Result:
    seconds: float
    stdout: bytes = b""
    user: float = 0.0  # CPU time of the command and everything it started
    system: float = 0.0


def _prepare(command):
    if command.before is not None:
        command.before()
    os.sync()  # earlier runs' dirty pages are not written back inside this run's time


def _run(argv, command):
    arguments = dict(cwd=command.cwd, env=command.env, stderr=subprocess.PIPE,
                     stdout=subprocess.PIPE if command.capture else subprocess.DEVNULL)
    if command.stdin is None:
        arguments["stdin"] = subprocess.DEVNULL
    else:
        arguments["input"] = command.stdin
    return subprocess.run(argv, **arguments)


def _check(command, exit_code, process, how):
    if exit_code != command.expected_exit:
        stderr = process.stderr.decode(errors="replace").strip()
        raise BenchError(f"{command.name}{how}: exit code {exit_code}, expected {command.expected_exit}; stderr: {stderr}")
    if command.check is not None:
        command.check(process.stdout or b"")


def run_once(command):
    _prepare(command)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    process = _run(command.argv, command)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    _check(command, process.returncode, process, "")
    return Result(seconds, process.stdout or b"", after.ru_utime - usage.ru_utime, after.ru_stime - usage.ru_stime)


def alternate_results(commands, repetitions):
    """One untimed warm-up of each command, then `repetitions` rounds whose order alternates
    (A B, B A, ...). Returns the list of results of each command, by name."""
    for command in commands:
        run_once(command)
    results = {command.name: [] for command in commands}
    for round_number in range(repetitions):
        order = commands if round_number % 2 == 0 else list(reversed(commands))
        for command in order:
            results[command.name].append(run_once(command))
    return results


def alternate(commands, repetitions):
    """As alternate_results, with the wall times alone."""
    results = alternate_results(commands, repetitions)
    return {name: [result.seconds for result in runs] for name, runs in results.items()}


def median(values):
    return statistics.median(values)


# Peak resident memory. A process forked from this Python interpreter inherits the
# interpreter's resident set as its own high-water mark (Linux carries it across exec), so the
# program is started by a small shell instead; the shell then becomes a Python that reports the
# largest resident set of the shell's children, which is the program's.
_REPORTER = (
    "import resource, sys\n"
    "with open(sys.argv[2], 'w') as f:\n"
    "    f.write('%d %s' % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, sys.argv[1]))\n"
)
_WRAPPER = 'report=$1 python=$2 code=$3; shift 3; "$@"; rc=$?; exec "$python" -S -c "$code" "$rc" "$report"'


def peak_rss_kib(command, scratch):
    """Peak resident set of one run of `command`, in KiB."""
    _prepare(command)
    report = Path(scratch) / "rss-report"
    argv = ["/bin/sh", "-c", _WRAPPER, "sh", str(report), sys.executable, _REPORTER, *command.argv]
    process = _run(argv, command)
    kib, exit_code = (int(x) for x in report.read_text().split())
    report.unlink()
    _check(command, exit_code, process, " (memory run)")
    return kib


def measurement_floor_kib(scratch):
    """What the memory measurement reports for a program that does nothing (/bin/true)."""
    return peak_rss_kib(Command("true", ["/bin/true"], cwd=Path(scratch)), scratch)


# System calls.
def strace_available():
    """Whether strace is installed and may trace here (some containers forbid ptrace)."""
    if shutil.which("strace") is None:
        return False
    probe = subprocess.run(["strace", "-f", "-c", "-o", os.devnull, "--", "/bin/true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def syscall_counts(command, scratch):
    """Calls per system call name (and "total") over one run under strace -f. The calls are
    counted from a full trace rather than strace -c, whose summary leaves out the calls this
    strace knows by number only (getxattrat, which the drive model uses, among them)."""
    _prepare(command)
    out_file = Path(scratch) / "strace-trace"
    process = _run(["strace", "-f", "-qq", "-o", str(out_file), "--", *command.argv], command)
    _check(command, process.returncode, process, " (under strace)")
    counts = {}
    with out_file.open(errors="replace") as trace:
        for line in trace:
            fields = line.split(None, 1)
            if len(fields) < 2 or fields[1].startswith("<...") or "(" not in fields[1]:
                continue
            name = fields[1].split("(", 1)[0]
            if name.startswith("syscall_0x1d0"):
                name = "getxattrat"
            counts[name] = counts.get(name, 0) + 1
    out_file.unlink()
    if not counts:
        raise BenchError(f"{command.name}: empty strace trace")
    counts["total"] = sum(counts.values())
    return counts


def completed_listings(command, scratch):
    """How many directory listings one run reads to their end: each ends with a getdents64
    call that returns 0."""
    _prepare(command)
    out_file = Path(scratch) / "strace-getdents"
    argv = ["strace", "-f", "-qq", "-e", "trace=getdents64", "-o", str(out_file), "--", *command.argv]
    process = _run(argv, command)
    _check(command, process.returncode, process, " (under strace)")
    ends = sum(1 for line in out_file.read_text().splitlines() if line.rstrip().endswith("= 0"))
    out_file.unlink()
    return ends


def top_calls(counts, per, limit=8):
    """The most frequent calls as 'name n.nn' (calls divided by `per`)."""
    calls = sorted(((n, name) for name, n in counts.items() if name != "total"), reverse=True)[:limit]
    return ", ".join(f"{name} {n / per:.2f}" for n, name in calls)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def mib(kib):
    return f"{kib / 1024:.2f} MiB"


def say(text=""):
    print(text, flush=True)


def main_guard(function):
    """Runs a benchmark's main; a BenchError ends it with one line and exit code 1."""
    try:
        function()
    except BenchError as error:
        print(f"benchmark failed: {error}", file=sys.stderr)
        sys.exit(1)
