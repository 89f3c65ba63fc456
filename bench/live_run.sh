#!/usr/bin/env bash
# Electrons per second of a headless live run (every segment drawn, the counters panel after every
# electron, the keyboard polled at every poll point) against the bare model on one thread.
#
# Both sides are timed the same way, as whole processes: the live program runs until its key script
# is used up after POLLS polls; then emcsim follows as many electrons as the live run finished, with
# --threads 1. The two alternate, ROUNDS times per program; the report gives the ratio of the best
# rates and of the median rates. Goals: bulksim at least 0.9, filmsim at least 0.8.
#
# With --callgrind each side runs once under valgrind's callgrind (fewer polls) and the report gives
# instructions per electron: slow, but the same figure however busy the machine is. With the model on
# a thread of its own the live rate is bounded by the busier thread, so that thread's count (its waits
# for the other thread left out) is set against the bare model; "all" is the inline figure. The
# snapshot the run writes as its script runs out (where this script reads the electron count) is left
# out too: it is not part of the run, and compressing a full screen costs more than the almost empty
# screen of the start run it is set against (about 1800 instructions per electron of filmsim's run).
#
# Usage: bench/live_run.sh [--callgrind] [BUILD_DIR [ROUNDS]]   (a Release build; default build/release, 5)
set -euo pipefail
mode=time
if [[ ${1:-} == --callgrind ]]; then
  mode=callgrind
  shift
fi
build=${1:-build/release}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$mode" "$build" "$rounds" "$work" <<'PY'
import os, re, statistics, subprocess, sys, time

mode, build, rounds, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

# name, program, dialogue, polls for a timed round, emcsim arguments, counters row pattern, goal
CASES = [
    ("bulksim, copper 20 keV", "bulksim", "cu\n20\n0\n\n", 10_000_000,
     ["bulk", "--element", "cu", "--energy", "20"], r"^Total electrons :\s*(\d+)", 0.9),
    ("filmsim, gold 500 A at 100 keV", "filmsim", "au\n100\n500\n\n", 10_000_000,
     ["film", "--element", "au", "--energy", "100", "--thickness", "500"], r"^Total electrons :\s*(\d+)", 0.8),
]
CALLGRIND_POLLS = 100_000


def run_live(program, dialogue, polls, pattern, wrap=()):
    """Runs the program headless for `polls` polls; returns (electrons finished, seconds)."""
    keys = os.path.join(work, "keys.txt")
    with open(keys, "w") as f:
        f.write(f"{dialogue}{{WAIT {polls}}}")
    env = dict(os.environ, EMCSIM_VIDEO="headless", EMCSIM_KEYS=keys, EMCSIM_CLOCK="36000",
               EMCSIM_SNAPSHOTS=work)
    start = time.perf_counter()
    subprocess.run([*wrap, os.path.join(build, program)], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(os.path.join(work, "exit.txt")) as f:
        match = re.search(pattern, f.read(), re.M)
    return int(match.group(1)), seconds


def run_bare(args, electrons, wrap=()):
    """emcsim on one thread over `electrons` electrons; returns seconds."""
    start = time.perf_counter()
    subprocess.run([*wrap, os.path.join(build, "emcsim"), *args, "--electrons", str(electrons), "--threads", "1",
                    "--seed", "36000", "--format", "json"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def instructions(out_prefix):
    """Instructions per thread of a callgrind run (--separate-threads), without the time a thread
    spent waiting for the other one (the feed's out-of-line waits) and without the exit snapshot."""
    counts = []
    for name in sorted(os.listdir(work)):
        if not name.startswith(os.path.basename(out_prefix) + "-"):
            continue
        path = os.path.join(work, name)
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                                check=True, capture_output=True, text=True).stdout
        total = waits = 0
        for line in report.splitlines():
            m = re.match(r"\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(.*)", line)
            if not m:
                continue
            value = int(m.group(1).replace(",", ""))
            if "PROGRAM TOTALS" in m.group(2):
                total = value
            elif "ModelFeed" in m.group(2) and ("WaitForRoom" in m.group(2) or "WaitForEvents" in m.group(2)):
                waits += value
            elif re.search(r"\bemc::platform::WriteSnapshot\(", m.group(2)):
                waits += value
        counts.append(total - waits)
        os.remove(path)
    for name in os.listdir(work):
        if name.startswith(os.path.basename(out_prefix)):
            os.remove(os.path.join(work, name))
    return counts


for name, program, dialogue, polls, args, pattern, goal in CASES:
    if mode == "callgrind":
        # Each side's start (dialogue, model set-up, snapshot, loading) is measured by a run of one
        # poll or one electron and taken away.
        out = os.path.join(work, "cg.out")
        wrap = ["valgrind", "--tool=callgrind", "--separate-threads=yes", "--callgrind-out-file=" + out]
        start_electrons, _ = run_live(program, dialogue, 1, pattern, wrap)
        start = instructions(out)
        electrons, _ = run_live(program, dialogue, CALLGRIND_POLLS, pattern, wrap)
        whole = instructions(out)
        electrons -= start_electrons
        live = [(count - (start[i] if i < len(start) else 0)) / electrons for i, count in enumerate(whole)]
        run_bare(args, 1, wrap)
        bare_start = sum(instructions(out))
        run_bare(args, electrons + 1, wrap)
        bare = (sum(instructions(out)) - bare_start) / electrons
        threads = ", ".join(f"{count:.0f}" for count in live)
        print(f"{name}: {electrons} electrons; instructions per electron: bare model {bare:.0f}, live "
              f"{sum(live):.0f} in all ({threads} by thread); bare / busiest thread {bare / max(live):.3f}, "
              f"bare / all {bare / sum(live):.3f} (goal >= {goal})")
        continue
    live_rates, bare_rates = [], []
    for _ in range(rounds):
        electrons, seconds = run_live(program, dialogue, polls, pattern)
        live_rates.append(electrons / seconds)
        bare_rates.append(electrons / run_bare(args, electrons))
    best = max(live_rates) / max(bare_rates)
    median = statistics.median(live_rates) / statistics.median(bare_rates)
    print(f"{name}: live {max(live_rates):9.0f} e/s best, {statistics.median(live_rates):9.0f} median; "
          f"bare model {max(bare_rates):9.0f} best, {statistics.median(bare_rates):9.0f} median; "
          f"ratio {best:.3f} best, {median:.3f} median (goal >= {goal}, {rounds} rounds)")
PY
