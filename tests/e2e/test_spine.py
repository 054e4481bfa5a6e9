#!/usr/bin/env python3
"""The spine of the program, end to end: start-up, captures hang once and in order,
the line's capacity, restoring the line after a restart, and the termination signals."""

import sys
import time
from pathlib import Path
from signal import SIGHUP, SIGINT, SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    SETTLED, expect, expect_equal, hold, note, png_bytes, run_scenario, save_by_rename, save_slowly,
)

RUNNING = "Pegwillow is running"
# Skips the first-run welcome and the inbox offer, which would otherwise pop up.
# Medium cards (150 points + 24 between them) on a 1440-point screen less 200:
# (1440 - 200) / 174 = 7.
CAPACITY = 7

COLOURS = [(200, 60, 60), (60, 160, 60), (60, 90, 200), (220, 180, 40), (150, 60, 170),
           (40, 170, 170), (230, 120, 30), (120, 120, 120), (90, 40, 20), (250, 150, 190)]


def capture(n):
    # Noise makes each file some hundreds of kilobytes, so a half-written one is
    # really incomplete, and different from every other.
    return png_bytes(400, 300, COLOURS[n % len(COLOURS)], noise=30, seed=n)


def start(session):
    run = session.program.start()
    run.wait_for_log(RUNNING)
    return run


def spine(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)

    s.step("start-up")
    run = start(s)

    s.step("a capture renamed into place hangs")
    first = save_by_rename(shots / "Screenshot 1.png", capture(1), marked=True)
    s.wait_for_pegged([first])

    s.step("a capture written slowly in place hangs once, after the first")
    second = save_slowly(shots / "Screenshot 2.png", capture(2), pause=1.0)
    s.wait_for_pegged([first, second])
    hold(lambda: s.world.pegged() == [str(first), str(second)], '"pegged" listing the two captures', 1.0,
         describe=s.describe)

    s.step(f"the line holds {CAPACITY}: an eighth capture makes the oldest fall")
    hung = [first, second]
    for n in range(3, 9):
        hung.append(save_by_rename(shots / f"Screenshot {n}.png", capture(n)))
        time.sleep(0.05)  # distinct creation times; several still land in one scan
    s.wait_for_pegged(hung[-CAPACITY:])
    expect(first.exists(), f"the fallen capture {first} must stay in its folder (only inbox files go to the Trash)")
    s.screenshot("line-full")

    s.step("SIGTERM ends the program with status 0")
    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")

    s.step("after a restart the line comes back without the file deleted meanwhile")
    # A middle one: were it restored, the oldest would fall instead of nobody,
    # so the capacity cannot hide the mistake.
    stale = hung[3]
    stale.unlink()
    restored = [p for p in hung[-CAPACITY:] if p != stale]
    run = start(s)
    note(f'"pegged" at restore (rewritten only at the next hang or drop): {[Path(p).name for p in s.world.pegged() or []]}')
    ninth = save_by_rename(shots / "Screenshot 9.png", capture(9))
    s.wait_for_pegged(restored + [ninth])
    tenth = save_by_rename(shots / "Screenshot 10.png", capture(10))
    s.wait_for_pegged((restored + [ninth, tenth])[-CAPACITY:])
    persisted = s.world.pegged()

    s.step("SIGINT ends the program with status 0")
    expect_equal(run.stop(SIGINT), 0, "exit status after SIGINT")

    s.step("SIGHUP ends the program with status 0")
    run = start(s)
    expect_equal(run.stop(SIGHUP), 0, "exit status after SIGHUP")
    expect_equal(s.world.pegged(), persisted, '"pegged" after the signals')

    for run in s.program.runs:
        for message in run.errors():
            note(f"run {run.index} logged an error: {message}")


if __name__ == "__main__":
    sys.exit(run_scenario(spine, "spine"))
