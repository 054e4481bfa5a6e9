#!/usr/bin/env python3
"""The watched folder goes and comes back while the program runs: deleted and made again, or moved away
and replaced by a new one. Captures saved into the new folder hang without a restart, and the log says
once each time that the folder is watched again."""

import shutil
import sys
from pathlib import Path
from signal import SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import SETTLED, expect_equal, png_bytes, run_scenario, save_by_rename, wait_until  # noqa: E402

RUNNING = "Pegwillow is running"


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)
    run = s.program.start()
    run.wait_for_log(RUNNING)
    again = f"Pegwillow: watching {shots} again"

    s.step("a capture hangs")
    first = save_by_rename(shots / "Screenshot 1.png", png_bytes(400, 300, (200, 60, 60)))
    s.wait_for_pegged([first])

    s.step("the folder is deleted and made again: the next capture hangs")
    shutil.rmtree(shots)
    s.wait_for_pegged([])  # its card leaves with its file
    shots.mkdir()
    second = save_by_rename(shots / "Screenshot 2.png", png_bytes(400, 300, (60, 160, 60)))
    s.wait_for_pegged([second])
    run.wait_for_log(again)

    s.step("the folder is moved away and a new one takes its place: the next capture hangs")
    shots.rename(shots.with_name("Shots (old)"))
    s.wait_for_pegged([])
    shots.mkdir()
    third = save_by_rename(shots / "Screenshot 3.png", png_bytes(400, 300, (60, 90, 200)))
    s.wait_for_pegged([third])
    wait_until(lambda: run.messages().count(again) == 2, "the second 'watching again' line", timeout=5,
               describe=lambda: run.tail(10))
    s.screenshot("after")

    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "folders"))
