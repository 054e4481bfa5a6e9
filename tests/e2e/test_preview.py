#!/usr/bin/env python3
"""Previewing and marking up, end to end: a force click (the middle button) or the card menu's
"Quick Look" opens the preview window on that card, the arrow keys step through the line without
wrapping, Escape or Space closes it; a long press hands an image to the annotation program named
by "markupCommand", whose result replaces the capture's file and the card's picture."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    MIDDLE, Touching, expect, expect_equal, find_panel, near, note, png_bytes, read_png, run_scenario,
    save_by_rename, wait_until,
)

RUNNING = "Pegwillow is running"
CAPTURE = (400, 300)
RED, GREEN, BLUE = (210, 40, 40), (40, 170, 60), (50, 70, 200)
YELLOW = (250, 220, 0)
NAMES = ["Shot one.png", "Shot two.png", "Shot three.png"]
SCREEN = (1440, 900)


def preview_window(t, title, timeout=5):
    return wait_until(lambda: (t.display.find_windows(name=f"^{title}$", pid=t.run.pid) or [None])[0],
                      f'the preview window titled "{title}"', timeout=timeout, describe=lambda: t.run.tail(15))


def wait_showing(t, window, colour, what):
    """The middle of the preview window shows colour."""
    def centre():
        x, y, w, h = t.display.window_geometry(window)
        return x + w // 2, y + h // 2
    wait_until(lambda: t.shows(centre(), colour), what, timeout=5,
               describe=lambda: f"pixel at the window's centre {centre()}: {t.pixel(centre())}")


def wait_closed(t, window, what):
    wait_until(lambda: window not in t.display.find_windows(pid=t.run.pid), what, timeout=3)


def scenario(s):
    inbox = s.world.inbox
    inbox.mkdir(parents=True, exist_ok=True)
    s.world.point_screenshots_at(inbox)
    # The annotation program: paints the whole copy yellow, as a user's drawing would cover it.
    script = s.world.folder("bin") / "annotate me.sh"
    script.write_text("#!/bin/sh\nconvert \"$1\" -fill 'rgb(250,220,0)' -draw 'rectangle 0,0 10000,10000' "
                      "\"png24:$1\"\n")
    script.chmod(0o755)
    s.world.write_defaults({"welcomed": True, "inboxOffered": True, "markupCommand": f'"{script}" {{file}}'})

    s.display.move_pointer(*MIDDLE)
    run = s.program.start()
    run.wait_for_log(RUNNING)

    s.step("three captures hang")
    shots = []
    for name, colour in zip(NAMES, (RED, GREEN, BLUE)):
        shots.append(save_by_rename(inbox / name, png_bytes(*CAPTURE, colour)))
        s.wait_for_pegged(shots)
    t = Touching(s, run, find_panel(s))
    t.wait_still("the new cards to settle")

    s.step("a force click on the second card opens the preview on it")
    t.bring_down(t.card(shots[1]), GREEN)
    t.display.xdotool("click", "2")
    preview = preview_window(t, NAMES[1])
    x, y, w, h = s.display.window_geometry(preview)
    note(f"preview window {w}x{h}+{x}+{y}")
    expect(w >= SCREEN[0] * 0.6 and h >= SCREEN[1] * 0.6, f"the preview {w}x{h} is not large")
    expect(abs(x + w / 2 - SCREEN[0] / 2) <= 40 and abs(y + h / 2 - SCREEN[1] / 2) <= 60,
           f"the preview {w}x{h}+{x}+{y} is not centred on the screen")
    wait_showing(t, preview, GREEN, "the preview to show the second capture")
    s.screenshot("1-preview-second")

    s.step("right arrow steps to the third card and stops there; Escape closes")
    t.display.xdotool("key", "Right")
    preview = preview_window(t, NAMES[2])
    wait_showing(t, preview, BLUE, "the preview to show the third capture")
    t.display.xdotool("key", "Right")
    time.sleep(0.3)  # a key that does nothing: give it the time to do something wrong
    expect_equal(s.display.find_windows(name=f"^{NAMES[2]}$", pid=run.pid), [preview],
                 "the preview after a right arrow on the last card")
    s.screenshot("2-preview-third")
    t.display.xdotool("key", "Escape")
    wait_closed(t, preview, "the preview to close on Escape")

    s.step("the card menu's Quick Look opens the preview; Space closes it")
    t.display.move_pointer(*MIDDLE)
    t.wait_up(t.card(shots[0]), "the line to go up")
    t.bring_down(t.card(shots[0]), RED)
    t.display.xdotool("click", "3")
    time.sleep(0.5)  # the menu maps and takes the keyboard
    # Copy, Open, Quick Look.
    t.display.xdotool("key", "Down", "Down", "Down", "Return")
    preview = preview_window(t, NAMES[0])
    wait_showing(t, preview, RED, "the preview to show the first capture")
    s.screenshot("3-preview-from-menu")
    t.display.xdotool("key", "space")
    wait_closed(t, preview, "the preview to close on Space")

    s.step("a long press marks the first capture up; the file and its card change")
    before = shots[0].read_bytes()
    t.display.move_pointer(*MIDDLE)
    t.wait_up(t.card(shots[0]), "the line to go up")
    card = t.card(shots[0])
    t.bring_down(card, RED)
    t.display.xdotool("mousedown", "1", "sleep", "0.7", "mouseup", "1")
    run.wait_for_log("Markup returned URL")
    wait_until(lambda: shots[0].read_bytes() != before, "the capture's file to be rewritten", timeout=5)
    picture = read_png(shots[0])
    expect(near(picture.pixel(200, 150)[:3], YELLOW, 10),
           f"the rewritten capture's middle is {picture.pixel(200, 150)}, not the annotation's yellow")
    t.display.move_pointer(*card.centre)
    wait_until(lambda: t.shows(card.centre, YELLOW), "the card to show the marked-up picture", timeout=5,
               describe=t.describe(card.centre))
    s.screenshot("4-marked-up")
    expect_equal(s.world.pegged(), [str(p) for p in shots], '"pegged" after the markup')
    expect_equal(run.errors(), [], "errors logged")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "preview", compositor=True))
