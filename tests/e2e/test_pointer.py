#!/usr/bin/env python3
"""The pointer on two heads: resting on the top row of pixels of either head brings the line down
there, the pointer on that row keeps it down and a click there hides it; and a capture taken on a
primary head that is not the leftmost one brings the line down on the head it was taken on."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import LEFT, RIGHT, hold, note, png_bytes, run_scenario, save_by_rename, wait_until  # noqa: E402

RUNNING = "Pegwillow is running"
SETTLED = {"welcomed": True, "inboxOffered": True}
# Far from the top bar and from where the panel hangs, on the left head.
AWAY = (700, 700)


def panel(s):
    """The panel window's (x, y, width, height) while it is on screen, else None."""
    ids = s.display.find_windows(name="^Pegwillow$")
    return s.display.window_geometry(ids[0]) if len(ids) == 1 else None


def wait_for_panel_on(s, head, what):
    def placed():
        frame = panel(s)
        return frame if frame and (frame[0], frame[2]) == (head[0], head[2]) else None
    frame = wait_until(placed, f"{what} (x {head[0]}, width {head[2]})", timeout=5,
                       describe=lambda: f"the panel window is {panel(s)}")
    note(f"panel window: {frame}")
    return frame


def wait_for_no_panel(s, what):
    wait_until(lambda: panel(s) is None, what, timeout=10, describe=lambda: f"the panel window is {panel(s)}")


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)
    s.display.move_pointer(*AWAY)
    run = s.program.start()
    run.wait_for_log(RUNNING)

    s.step("a capture peeks and the line goes up again")
    first = save_by_rename(shots / "Screenshot 1.png", png_bytes(400, 300, (200, 60, 60)), marked=True)
    s.wait_for_pegged([first])
    wait_for_panel_on(s, LEFT, "the line down on the head under the pointer")
    wait_for_no_panel(s, "the line to go up after the peek")

    for head in (LEFT, RIGHT):
        s.step(f"the pointer on the top row of the head at x {head[0]}")
        top = (head[0] + 300, head[1])
        s.display.move_pointer(*top)
        wait_for_panel_on(s, head, "the line down after resting in the top bar")
        hold(lambda: panel(s) is not None, "the line down while the pointer stays on the top row", 1.0)
        s.display.xdotool("click", "1")
        wait_for_no_panel(s, "a click on the top row (the top bar) to hide the line")
        # Resting in the top bar does nothing more until the pointer has left it for a tick or two.
        s.display.move_pointer(*AWAY)
        hold(lambda: panel(s) is None, "the line up while the pointer is away", 0.3)

    s.step("the right head becomes the primary one")
    run.stop()
    s.display.make_primary(RIGHT)
    s.display.move_pointer(*AWAY)
    run = s.program.start()
    run.wait_for_log(RUNNING)
    wait_for_panel_on(s, LEFT, "the restored line down on the head under the pointer")
    wait_for_no_panel(s, "the line to go up after the start")

    s.step("a capture taken on the primary head comes down there, though the pointer is on the other")
    # Where it was taken, as the screenshot tool records it: from the primary head's top left.
    second = save_by_rename(shots / "Screenshot 2.png", png_bytes(400, 300, (60, 160, 60)), marked=True,
                            capture_rect=(100, 200, 400, 300))
    s.wait_for_pegged([first, second])
    wait_for_panel_on(s, RIGHT, "the line down on the primary head, where the capture was taken")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "pointer", heads=2))
