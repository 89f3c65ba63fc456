"""Long runs: Ctrl+C ends them within a second with KeyboardInterrupt and no thread left behind, a
progress callback sees them advance, and other Python threads run meanwhile."""
import _thread
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import emcsim

# Far more electrons than a test waits for: only a stop can end such a run in time.
LONG = dict(element="CU", energy=20, electrons=10**9, seed=1, threads=4)


def threads_now():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("run", [
    lambda progress: emcsim.bulk(**LONG, progress=progress),
    # Lead at 3 MeV through 1 cm: a chunk of 1024 electrons takes seconds, an electron milliseconds.
    lambda progress: emcsim.film("PB", 3000, 1e8, electrons=10**9, seed=1, threads=4, progress=progress),
], ids=["bulk", "film with long chunks"])
def test_ctrl_c_raises_keyboard_interrupt_within_a_second_and_joins_every_worker(run):
    before = threads_now()
    asked = []

    def interrupt(run, runs, done, expected):
        if not asked:
            asked.append(time.monotonic())
            _thread.interrupt_main()  # what Ctrl+C does to the main thread

    with pytest.raises(KeyboardInterrupt):
        run(interrupt)
    assert time.monotonic() - asked[0] < 1.0
    assert threads_now() == before
    # Nothing is left half done: the next run is whole.
    again = emcsim.bulk("CU", 20, electrons=3000, seed=1)
    assert again.bulk_tally.total == 3000


def test_a_signal_from_outside_interrupts_the_run_of_another_process():
    child = textwrap.dedent("""
        import os, sys, time, emcsim
        started = []
        def progress(run, runs, done, expected):
            if not started:
                started.append(1)
                print("running", flush=True)
        before = len(os.listdir("/proc/self/task"))
        try:
            emcsim.film("AU", 100, 500, electrons=10**9, seed=1, threads=3, progress=progress)
        except KeyboardInterrupt:
            print("interrupted", len(os.listdir("/proc/self/task")) - before, flush=True)
    """)
    process = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "running\n"
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        line = process.stdout.readline()
        assert time.monotonic() - sent < 1.0
        assert line == "interrupted 0\n"
        assert process.wait(timeout=30) == 0
    finally:
        process.kill()
        process.wait(timeout=30)


def test_an_exception_in_the_progress_callback_stops_the_run_and_is_raised():
    before = threads_now()

    def fail(run, runs, done, expected):
        raise RuntimeError("stop here")

    started = time.monotonic()
    with pytest.raises(RuntimeError, match="stop here"):
        emcsim.film("CU", 20, 1000, **{k: v for k, v in LONG.items() if k not in ("element", "energy")},
                    progress=fail)
    assert time.monotonic() - started < 5.0
    assert threads_now() == before


def test_progress_reports_every_run_of_a_sweep_up_to_its_electrons():
    calls = []
    emcsim.bulk(["C", "AU"], 20, electrons=200000, seed=2, threads=2,
                progress=lambda *call: calls.append(call))
    assert {c[:2] for c in calls} == {(0, 2), (1, 2)}
    for run in (0, 1):
        done = [c[2] for c in calls if c[0] == run]
        assert done == sorted(done) and done[-1] == 200000
        assert [c[3] for c in calls if c[0] == run][-1] == 200000


def test_other_python_threads_run_while_a_run_computes():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        started = time.monotonic()
        result = emcsim.bulk("CU", 20, electrons=300000, seed=3, threads=2)
        ended = time.monotonic()
    finally:
        stop.set()
        counter.join(timeout=10)
    assert result.bulk_tally.total == 300000
    during = [started] + [t for t in ticks if started < t < ended] + [ended]
    # A run that held the GIL would stop the counter for the whole run; a busy machine only for a while.
    assert max(b - a for a, b in zip(during, during[1:])) < (ended - started) / 2


def test_runs_from_several_python_threads_at_once_are_those_run_alone():
    jobs = [dict(element="CU", energy=20, electrons=20000, seed=s) for s in (1, 2, 3)]
    alone = [emcsim.bulk(**job, threads=2).to_json() for job in jobs]
    together = [None] * len(jobs)

    def run(i):
        together[i] = emcsim.bulk(**jobs[i], threads=2).to_json()

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=60)
    assert together == alone
