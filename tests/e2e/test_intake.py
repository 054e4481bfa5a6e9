#!/usr/bin/env python3
"""Captures that arrive awkwardly still hang: one written in two opens with a pause between
them, one too large to decode (its card says so), and one whose name is not valid UTF-8 is
logged rather than lost silently."""

import os
import re
import struct
import sys
import time
import zlib
from pathlib import Path
from signal import SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    SETTLED, expect, expect_equal, hold, note, png_bytes, run_scenario, save_by_rename, wait_until,
)

RUNNING = "Pegwillow is running"
# The placeholder's flat ground and its text, as the program draws them.
PLACEHOLDER_GROUND = (236, 236, 238)


def png_header(width, height):
    """A well-formed PNG start that claims width x height RGB pixels but holds only one row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    row = zlib.compress(b"\0" + bytes(3 * width))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", row) + chunk(b"IEND", b"")


def write_in_two_opens(path, data, pause):
    """The first half in one open, closed; the rest appended by a second open after `pause`."""
    half = len(data) // 2
    with open(path, "wb") as f:
        f.write(data[:half])
    time.sleep(pause)
    with open(path, "ab") as f:
        f.write(data[half:])
    return path


def placeholder_on_screen(picture):
    """The bounding box of the placeholder's ground and the dark text pixels inside it."""
    ground = [(x, y) for y in range(0, picture.height, 2) for x in range(0, picture.width, 2)
              if all(abs(a - b) <= 3 for a, b in zip(picture.pixel(x, y)[:3], PLACEHOLDER_GROUND))]
    if len(ground) < 1500:  # a quarter of the pixels sampled; a medium card's picture is about 150x112
        return None
    xs, ys = [p[0] for p in ground], [p[1] for p in ground]
    box = (min(xs), min(ys), max(xs), max(ys))
    dark = 0
    for y in range(box[1], box[3] + 1):
        for x in range(box[0], box[2] + 1):
            r, g, b = picture.pixel(x, y)[:3]
            dark += max(r, g, b) - min(r, g, b) <= 16 and (r + g + b) / 3 < 110
    return {"ground": len(ground), "box": box, "dark": dark}


def intake(s):
    shots = s.world.folder("Shots")
    extra = s.world.folder("Photos")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(dict(SETTLED, extraFolders=[str(extra)]))

    s.step("start-up")
    run = s.program.start()
    run.wait_for_log(RUNNING)

    s.step("a capture written in two opens 1.5 s apart hangs once it is complete")
    shot = write_in_two_opens(shots / "Screenshot two opens.png",
                              png_bytes(400, 300, (200, 60, 60), noise=30, seed=1), pause=1.5)
    s.wait_for_pegged([shot])
    hold(lambda: s.world.pegged() == [str(shot)], '"pegged" listing it once', 1.0, describe=s.describe)

    s.step("a photo too large to decode hangs with a card that says so")
    huge = save_by_rename(extra / "Huge photo.png", png_header(20000, 20000))
    s.wait_for_pegged([shot, huge])
    run.wait_for_log(re.compile(r"Too large to preview.*Huge photo\.png"))
    seen = {}

    def shown():
        seen["found"] = placeholder_on_screen(s.display.grab())
        return seen["found"] is not None and seen["found"]["dark"] >= 40

    wait_until(shown, "the placeholder card with its text on screen", timeout=8, interval=0.2,
               describe=lambda: f"  last seen: {seen.get('found')}")
    note(f"placeholder: {seen['found']}")
    s.screenshot("too-large")

    s.step("a capture whose name is not valid UTF-8 is logged")
    fd = os.open(os.fsencode(str(shots)) + b"/Screenshot \xff\xfe.png", os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, png_bytes(40, 30, (60, 160, 60)))
    os.close(fd)
    run.wait_for_log(re.compile("not valid UTF-8"), level="error")
    later = save_by_rename(shots / "Screenshot later.png", png_bytes(400, 300, (60, 90, 200)))
    s.wait_for_pegged([shot, huge, later])

    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")
    errors = run.errors()
    expect(len([m for m in errors if "UTF-8" in m]) == 1, f"one line for the undecodable name, got {errors}")


if __name__ == "__main__":
    sys.exit(run_scenario(intake, "intake"))
