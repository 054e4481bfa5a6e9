#!/usr/bin/env python3
"""The line on a desktop without a compositing manager, over a light window that fills the screen:
only the rope, the pins and the cards cover it, a flight covers no more than its card, and a
compositor starting and quitting later is followed (glass while it runs, cut windows after)."""

import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    ScenarioFailure, expect, near, note, png_bytes, run_scenario, save_by_rename, wait_until, write_png,
)
from harness.core import require_tool, timeout_scale  # noqa: E402

RUNNING = "Pegwillow is running"
SETTLED = {"welcomed": True, "inboxOffered": True}
SCREEN = (1440, 900)
LIGHT = (236, 232, 218)  # the window under everything
PANEL_HEIGHT = 210
PITCH = 174
RED, GREEN, BLUE, MAGENTA = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 0, 255)
CAPTURE = (1200, 800)
FLOWN_RECT = (300, 380, 800, 450)  # where the flown capture was taken: x, y from the top left, w, h
REST = (60, 185)  # in the panel, away from the cards: the line stays down


NO_COMPOSITOR = re.compile("^No compositing manager runs")
COMPOSITOR = re.compile("^A compositing manager runs")


def said(run, pattern):
    return sum(1 for m in run.messages() if pattern.search(m))


def panel_window(s):
    ids = s.display.find_windows(name="^Pegwillow$")
    return ids[0] if len(ids) == 1 else None


def card_xs(panel_x, width, count):
    step = min(PITCH, max(0, width - 200) / (count - 1))
    return [panel_x + width / 2 + (i - (count - 1) / 2) * step for i in range(count)]


def count_near(picture, colour, tolerance, step=4):
    return sum(1 for y in range(0, picture.height, step) for x in range(0, picture.width, step)
               if near(picture.pixel(x, y), colour, tolerance))


def uncovered(picture, points, what):
    """Fails naming every point that does not show the light window."""
    wrong = [(x, y, picture.pixel(x, y)[:3]) for x, y in points if not near(picture.pixel(x, y), LIGHT, 4)]
    expect(not wrong, f"{what}: these pixels do not show the light window {LIGHT}: {wrong}")


def around_cards(panel, xs):
    """Points of the panel that no rope, pin or card covers: beside the cards, between them, under them."""
    x, y, width, height = panel
    points = [(x + 200, y + 120), (x + width - 200, y + 120), (x + width // 2, y + height - 12),
              (x + 30, y + 60), (x + width - 30, y + 150)]
    # Between neighbours, at the height of the pictures: cards are 150 wide at most, 174 apart.
    points += [(round((a + b) / 2), y + 110) for a, b in zip(xs, xs[1:])]
    return points


def rope_darkened(picture, panel, xs):
    """Pixels of the rope's band, beside and between the cards, darker than its grey."""
    x, y, width, _ = panel
    edges = [x + 10] + [c for card in xs for c in (card - 90, card + 90)] + [x + width - 10]
    spans = list(zip(edges[::2], edges[1::2]))
    return [(cx, cy, picture.pixel(cx, cy)[:3]) for left, right in spans for cx in range(round(left), round(right), 3)
            for cy in range(y, y + 70)
            if not near(picture.pixel(cx, cy), LIGHT, 4) and min(picture.pixel(cx, cy)[:3]) < 90]


def wait_for_three(s):
    def all_there():
        picture = s.display.grab(0, 0, None, 260)
        return picture if all(count_near(picture, c, 30) >= 40 for c in (RED, GREEN, BLUE)) else None
    return wait_until(all_there, "the red, green and blue cards to show", timeout=10)


def black_rows(picture):
    """How many rows of the picture are mostly near-black: the band a translucent window leaves."""
    return sum(1 for y in range(picture.height)
               if sum(1 for x in range(0, picture.width, 8) if max(picture.pixel(x, y)[:3]) < 40)
               > picture.width // 16)


def follow_flight(s, shots):
    """Saves a capture taken in the middle of the screen and grabs the screen while it flies; returns
    the grabs that show the photo on its way."""
    data = png_bytes(800, 450, MAGENTA)
    started = time.monotonic()
    save_by_rename(shots / "Screenshot 4.png", data, marked=True, capture_rect=FLOWN_RECT)
    frames, flight_sizes = [], set()
    while time.monotonic() < started + 4.0 * timeout_scale() and len(frames) < 40:
        windows = s.display.find_windows(name="^Pegwillow Flight$")
        picture = s.display.grab()
        if count_near(picture, MAGENTA, 40, step=8) < 10:
            if frames:
                break
            continue
        frames.append(picture)
        for window in windows:
            try:
                flight_sizes.add(s.display.window_geometry(window)[2:])
            except Exception:  # gone between the search and the look
                pass
    return frames, flight_sizes


def photo_box(picture, step=4):
    xs, ys = [], []
    for y in range(0, picture.height, step):
        for x in range(0, picture.width, step):
            if near(picture.pixel(x, y), MAGENTA, 40):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)
    expect(not s.display.selection_owner("_NET_WM_CM_S0"), "no compositing manager may run for this scenario")
    s.display.backdrop(LIGHT, (0, 0, *SCREEN))
    s.display.move_pointer(*REST)
    run = s.program.start()
    run.wait_for_log(RUNNING)
    run.wait_for_log(NO_COMPOSITOR)

    s.step("three captures hang; the light window shows everywhere but the rope, pins and cards")
    for n, colour in enumerate((RED, GREEN, BLUE), start=1):
        save_by_rename(shots / f"Screenshot {n}.png", png_bytes(*CAPTURE, colour))
    wait_until(lambda: len(s.world.pegged() or []) == 3, "three captures on the line", timeout=10)
    wait_for_three(s)
    window = wait_until(lambda: panel_window(s), "the panel window", timeout=5)
    panel = s.display.window_geometry(window)
    expect(panel[3] == PANEL_HEIGHT, f"the panel is {panel}, not {PANEL_HEIGHT} points tall")
    xs = card_xs(panel[0], panel[2], 3)
    # The cards fade in after landing: wait for the whole panel to settle before judging it.
    picture = wait_until(lambda: (lambda p: p if black_rows(p) == 0 and all(
        near(p.pixel(x, y), LIGHT, 4) for x, y in around_cards(panel, xs)) else None)(s.display.grab()),
        "the panel to show the light window around its cards", timeout=5,
        describe=lambda: f"black rows: {black_rows(s.display.grab(0, 0, None, 260))}")
    write_png(picture, s.out_dir / "no-compositor.png")
    uncovered(picture, around_cards(panel, xs), "the line down without a compositor")
    # The rope is there between the cards.
    rope = [y for y in range(panel[1], panel[1] + 60)
            if max(picture.pixel(round((xs[0] + xs[1]) / 2), y)[:3]) < 200]
    expect(rope, f"no rope between the first two cards at x {round((xs[0] + xs[1]) / 2)}")
    # Away from the cards the rope shows in its own grey: a soft edge left as it was painted (premultiplied)
    # or a neighbouring row taken into the cut would show darker, in dashes along the slanting rope.
    dark = rope_darkened(picture, panel, xs)
    expect(not dark, f"the rope is darkened at {len(dark)} pixels without a compositor, e.g. {dark[:5]}")

    s.step("a capture flies in: away from the flying card the light window shows")
    frames, sizes = follow_flight(s, shots)
    note(f"{len(frames)} grabs showed the flying photo; flight windows seen: {sorted(sizes)}")
    expect(len(frames) >= 2, "fewer than two grabs caught the capture in flight")
    expect(sizes and all(w < SCREEN[0] and h < SCREEN[1] for w, h in sizes),
           f"the flight's window is {sorted(sizes)}: it should be the size of the card, not the screen's")
    for index, frame in enumerate(frames):
        box = photo_box(frame)
        far = [(x, y) for x, y in ((40, 880), (1400, 880), (40, 300), (1400, 300), (720, 880), (720, 260))
               if not (box[0] - 60 <= x <= box[2] + 60 and box[1] - 60 <= y <= box[3] + 60)]
        name = f"flight-{index:02d}.png"
        write_png(frame, s.out_dir / name)
        uncovered(frame, far, f"{name}, the photo within {box}")
    wait_until(lambda: len(s.world.pegged() or []) == 4, "the flown capture on the line", timeout=10)
    wait_until(lambda: not s.display.find_windows(name="^Pegwillow Flight$"), "the flight window to go", timeout=5)

    s.step("a compositor starts: the cards are glass over the light window again")
    compositor = s.display.start_client("xcompmgr", require_tool("xcompmgr"))
    wait_until(lambda: s.display.selection_owner("_NET_WM_CM_S0"), "xcompmgr to composite", timeout=20)
    run.wait_for_log(COMPOSITOR)
    xs = card_xs(panel[0], panel[2], 4)
    glass = wait_until(lambda: (lambda p: p if all(near(p.pixel(x, y), LIGHT, 4) for x, y in
                                                     ((panel[0] + 200, panel[1] + 120), (720, 880))) else None)(
        s.display.grab()), "the composited screen to show the light window beside the cards", timeout=5)
    write_png(glass, s.out_dir / "composited.png")
    # The four points of glass around a picture blend with the light window: lighter than the bare
    # translucent pixels are drawn when nothing blends them.
    edge = [y for y in range(panel[1] + 20, panel[1] + PANEL_HEIGHT)
            if not near(glass.pixel(round(xs[1]), y), LIGHT, 4)]
    note(f"the second card's column differs from the light window at rows {edge[:3]} … {edge[-3:]}")
    expect(edge, "the second card does not show with the compositor")
    top = edge[0] + 1 if len(edge) > 1 else edge[0]
    seen = glass.pixel(round(xs[1]), top)[:3]
    expect(min(seen) > 150, f"the glass at the top of the second card ({round(xs[1])}, {top}) is {seen}: "
           "not a translucent light frame blended with the window below")

    s.step("the compositor quits while a capture flies: the flight goes on, no black frame, the card lands")
    data = png_bytes(800, 450, MAGENTA)
    save_by_rename(shots / "Screenshot 5.png", data, marked=True, capture_rect=FLOWN_RECT)
    wait_until(lambda: s.display.find_windows(name="^Pegwillow Flight$"), "the flight to start", timeout=10)
    compositor.stop()
    wait_until(lambda: not s.display.selection_owner("_NET_WM_CM_S0"), "xcompmgr to be gone", timeout=10)
    wait_until(lambda: said(run, NO_COMPOSITOR) == 2, "the program to notice the compositor is gone", timeout=10)
    # Every grab from here on: nothing blacked out far from the line and the flying card.
    grabs = 0
    while s.display.find_windows(name="^Pegwillow Flight$"):
        frame = s.display.grab()
        grabs += 1
        box = photo_box(frame) or (0, 0, 0, 0)
        far = [(x, y) for x, y in ((40, 880), (1400, 880), (720, 880))
               if not (box[0] - 60 <= x <= box[2] + 60 and box[1] - 60 <= y <= box[3] + 60)]
        uncovered(frame, far, "a grab while the flight went on without the compositor")
    note(f"{grabs} grabs while the flight went on after the compositor quit")
    wait_until(lambda: len(s.world.pegged() or []) == 5, "the card flown across the change to be on the line",
               timeout=10)
    xs = card_xs(panel[0], panel[2], 5)
    picture = wait_until(lambda: (lambda p: p if black_rows(p) == 0 else None)(s.display.grab(0, 0, None, 260)),
                         "no black band once the compositor is gone", timeout=5)
    write_png(picture, s.out_dir / "compositor-gone.png")
    uncovered(picture, around_cards((panel[0], panel[1], panel[2], PANEL_HEIGHT), xs),
              "the line down after the compositor quit")
    for message in run.errors():
        note(f"the program logged an error: {message}")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "no_compositor", compositor=False))
