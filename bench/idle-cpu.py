#!/usr/bin/env python3
"""What the program costs while nobody touches it, measured from /proc on its own Xvfb desktop.

Twelve captures on the line, then two windows of --seconds each:
  hidden: the line up, the pointer still away from it;
  shown:  the line down, the pointer resting in the top bar above it (the gusts run).
Wakeups are the context switches of all the process's threads (/proc/<pid>/task/*/status), CPU the
process's user + system time (/proc/<pid>/stat), both per second of the window. With copyq installed,
copyq runs beside it under the same X server and is measured over the same hidden window.

    bench/idle-cpu.py --program build/src/pegwillow [--seconds 30]
"""

import argparse
import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e" / "lib"))
from harness import Session, png_bytes, save_by_rename, wait_until  # noqa: E402
from harness.procs import Process  # noqa: E402

CARDS = 12
AWAY = (700, 600)
IN_TOP_BAR = (700, 3)


def thread_switches(pid):
    """Context switches so far of each thread, by thread id and name."""
    out = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            count = sum(int(line.split()[1]) for line in (task / "status").read_text().splitlines()
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            continue  # a thread that ended meanwhile
        out[(task.name, name)] = count
    return out


def switches(pid):
    return sum(thread_switches(pid).values())


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pids, seconds):
    """Wakeups per second and percent of a core, per pid, over the same window."""
    start = {pid: (switches(pid), cpu_seconds(pid)) for pid in pids}
    began = time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - began
    return {pid: ((switches(pid) - s) / took, 100 * (cpu_seconds(pid) - c) / took) for pid, (s, c) in start.items()}


def report(what, figures):
    wakeups, cpu = figures
    print(f"{what:40s} {wakeups:8.2f} wakeups/s {cpu:7.3f} % of a core", flush=True)


def report_threads(pid, before):
    woke = {}
    for key, n in thread_switches(pid).items():
        if n != before.get(key, 0):
            woke[key[1]] = woke.get(key[1], 0) + n - before.get(key, 0)
    print(f"  context switches by thread: {woke or 'none'}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--out", default="/tmp/pegwillow-idle-cpu")
    parser.add_argument("--timeline", action="store_true", help="with the line down, also print each second's figures")
    args = parser.parse_args()

    with Session("idle-cpu", out_dir=args.out, program=args.program) as s:
        shots = s.world.folder("Shots")
        s.world.point_screenshots_at(shots)
        s.world.write_defaults({"welcomed": True, "inboxOffered": True, "quietHang": True,
                                 "keepOnLine": 25})  # twelve kept, the line scrolls
        s.display.move_pointer(*AWAY)
        run = s.program.start()
        run.wait_for_log("Pegwillow is running")
        paths = [save_by_rename(shots / f"Screenshot {i}.png", png_bytes(1440, 900, (40 + 15 * i, 90, 160)),
                                marked=True) for i in range(CARDS)]
        s.wait_for_pegged(paths, timeout=30)

        pids = [run.pid]
        copyq = shutil.which("copyq")
        if copyq:
            home = Path(args.out) / "copyq-home"
            home.mkdir(exist_ok=True)
            env = dict(s.display.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
            pids.append(Process("copyq", [copyq], env, Path(args.out) / "copyq.out").pid)
        else:
            print("copyq is not installed: measuring pegwillow alone", flush=True)
        time.sleep(8)  # the peeks over and the cards settled, copyq started

        threads = thread_switches(run.pid)
        hidden = measure(pids, args.seconds)
        report("pegwillow, line up, pointer still", hidden[run.pid])
        report_threads(run.pid, threads)
        if copyq:
            report("copyq, same window", hidden[pids[1]])

        s.display.move_pointer(*IN_TOP_BAR)
        wait_until(lambda: s.display.find_windows(name="^Pegwillow$"), "the line to come down", timeout=5)
        time.sleep(1)
        if args.timeline:
            for second in range(int(args.seconds)):
                report(f"  second {second + 1}", measure([run.pid], 1)[run.pid])
        threads = thread_switches(run.pid)
        report(f"pegwillow, line down with gusts, {CARDS} cards", measure([run.pid], args.seconds)[run.pid])
        report_threads(run.pid, threads)


if __name__ == "__main__":
    main()
