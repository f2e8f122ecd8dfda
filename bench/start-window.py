#!/usr/bin/env python3
"""The program's start to its main window's first paint, as a user sees it.

Each run starts bench/window-start (the program's main, its settings file
in a folder of its own) as a fresh process, so that loading its libraries
counts: the time from just before the process is started (CLOCK_MONOTONIC
here) to the end of the window's first paint (CLOCK_MONOTONIC in the
child), and VmRSS and VmHWM after the window has been idle for a moment.
Two cases, interleaved run by run: no history file, and a history of
ENTRIES stored requests with the pane shown (HistoryShown=1 in the
settings file). The history file is filled once, before the runs; the first
run of each case comes just after it was written (the page cache as it is),
the rest repeat. With --evict, the history file's pages are dropped from
the page cache before each run (posix_fadvise), so that every run reads it
from the disk as the first start after a boot would. Prints each run and a median (min, max) per case, with the
load average at the start and the end.

  bench/start-window.py [--build DIR] [--runs N] [--entries N] [--idle-ms MS]
                          [--evict]

QT_QPA_PLATFORM is offscreen unless set (xvfb-run sets DISPLAY; run with
QT_QPA_PLATFORM=xcb there).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def evict(path):
    """Drops the file's pages from the page cache (those that are not dirty:
    it is synced first)."""
    if os.path.exists(path):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def run_once(prog, folder, history, idle_ms, shown, drop):
    """One start: a settings file of its own, the history file as given."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    with open(os.path.join(folder, "ombrel.ini"), "w") as f:
        f.write("[settings]\nHistoryShown=%d\n" % (1 if shown else 0))
    if drop:
        for suffix in ("", "-wal", "-shm"):
            evict(history + suffix)
    env = dict(os.environ, OMBREL_HISTORY=history)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    before = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    proc = subprocess.run([prog, folder, str(idle_ms)], env=env, capture_output=True, text=True,
                          timeout=60)
    if proc.returncode != 0:
        sys.exit(f"start-window: {prog} failed ({proc.returncode}): {proc.stderr}")
    words = proc.stdout.split()
    got = {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    return {"ms": (got["painted"] - before) / 1e6, "main_ms": (got["start"] - before) / 1e6,
            "rows": got["rows"], "idle_rows": got["idlerows"],
            "rss": got["VmRSS"] / 1024, "hwm": got["VmHWM"] / 1024}


def text(values, unit):
    return (f"{statistics.median(values):.1f} {unit} (min {min(values):.1f}, "
            f"max {max(values):.1f})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--runs", type=int, default=12)
    ap.add_argument("--entries", type=int, default=100000)
    ap.add_argument("--idle-ms", type=int, default=1000)
    ap.add_argument("--evict", action="store_true",
                    help="drop the history file from the page cache before each run")
    args = ap.parse_args()
    prog = os.path.join(os.path.abspath(args.build), "bench", "window-start")
    if not os.access(prog, os.X_OK):
        sys.exit(f"start-window: {prog} is missing (build the target window-start)")
    load_before = os.getloadavg()
    tmp = tempfile.mkdtemp(prefix="ombrel-start-")
    try:
        history = os.path.join(tmp, "history.sqlite")
        start = time.monotonic()
        subprocess.run([prog, "--fill", history, str(args.entries)], check=True)
        print(f"{args.entries} entries stored in {time.monotonic() - start:.1f} s, "
              f"{os.path.getsize(history) / (1 << 20):.0f} MiB", flush=True)
        cases = [("no history", os.path.join(tmp, "none.sqlite"), False),
                 (f"{args.entries} entries, pane shown", history, True)]
        runs = {name: [] for name, _, _ in cases}
        for r in range(args.runs):
            for name, path, shown in cases if r % 2 == 0 else reversed(cases):
                got = run_once(prog, os.path.join(tmp, "settings"), path, args.idle_ms, shown,
                               args.evict)
                if shown and (got["rows"] <= 0 or got["idle_rows"] <= 0):
                    sys.exit(f"start-window: the pane showed no rows: {got}")
                if os.path.exists(os.path.join(tmp, "none.sqlite")):
                    sys.exit("start-window: a start without the pane made a history file")
                runs[name].append(got)
                print(f"  run {r + 1}, {name}: painted {got['ms']:.1f} ms (main at "
                      f"{got['main_ms']:.1f} ms), rows {got['rows']} then {got['idle_rows']}, "
                      f"VmRSS {got['rss']:.1f} MiB, VmHWM {got['hwm']:.1f} MiB", flush=True)
        load_after = os.getloadavg()
        loads = lambda l: " ".join(f"{v:.1f}" for v in l)
        print(f"\nQT_QPA_PLATFORM={os.environ.get('QT_QPA_PLATFORM', 'offscreen')}"
              f"{', the history evicted before each run' if args.evict else ''}; load "
              f"average (1, 5, 15 min) {loads(load_before)} at the start, {loads(load_after)} "
              f"at the end")
        for name, got in runs.items():
            print(f"{name}: first run {got[0]['ms']:.1f} ms; the {len(got) - 1} after it "
                  f"{text([g['ms'] for g in got[1:]], 'ms')}; main reached "
                  f"{text([g['main_ms'] for g in got], 'ms')}; idle VmRSS "
                  f"{text([g['rss'] for g in got], 'MiB')}, VmHWM "
                  f"{text([g['hwm'] for g in got], 'MiB')}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
