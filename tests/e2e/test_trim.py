#!/usr/bin/env python3
"""Trimming a recording, end to end: a long press on a recording's card opens the trim window, titled
with the file's name and sized after the card's proportions; dragging the start handle and pressing
"Trim" replaces the recording with a shorter one, copied without re-encoding, and nothing is left
beside it."""

import json
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import ScenarioFailure, expect, expect_equal, near, note, run_scenario, wait_until  # noqa: E402
from test_touching import MIDDLE, Card, Panel, Touching  # noqa: E402  the line's geometry, shared

RUNNING = "Pegwillow is running"
RED = (210, 40, 40)
MOVIE = (640, 360)
NAME = "Screen Recording 1.mov"
HANDLE = (0xF5, 0xC2, 0x11)  # the trimming controls' yellow frame


def ffmpeg(*args):
    tool = shutil.which("ffmpeg")
    if not tool:
        raise ScenarioFailure("the ffmpeg command is missing: install the Debian package ffmpeg")
    subprocess.run([tool, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def probe(path):
    tool = shutil.which("ffprobe")
    if not tool:
        raise ScenarioFailure("the ffprobe command is missing: install the Debian package ffmpeg")
    out = subprocess.run([tool, "-v", "error", "-show_entries", "format=duration:stream=codec_name,width,height",
                          "-of", "json", str(path)], check=True, capture_output=True).stdout
    return json.loads(out)


def scenario(s):
    inbox = s.world.inbox
    inbox.mkdir(parents=True, exist_ok=True)
    s.world.point_screenshots_at(inbox)
    s.world.write_defaults({"welcomed": True, "inboxOffered": True})

    s.display.move_pointer(*MIDDLE)
    # Qt's FFmpeg media backend plays the recording (the GStreamer one has no demuxers here).
    run = s.program.start(env={"QT_MEDIA_BACKEND": "ffmpeg"})
    run.wait_for_log(RUNNING)

    s.step("a recording hangs in the inbox")
    staged = s.world.folder("staging") / NAME
    ffmpeg("-f", "lavfi", "-i", f"color=c=0xD22828:size={MOVIE[0]}x{MOVIE[1]}:rate=30:duration=4",
           "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", str(staged))
    recording = inbox / NAME
    staged.rename(recording)
    s.wait_for_pegged([recording])
    before = probe(recording)
    note(f"recording: {before}")
    window = wait_until(lambda: (s.display.find_windows(name="^Pegwillow$") or [None])[0],
                        "the panel window to show", timeout=5)
    t = Touching(s, run, Panel(window, *s.display.window_geometry(window)))
    t.wait_still("the new card to settle")

    s.step("a long press opens the trim window")
    hung = t.panel.cards(1, MOVIE)[0]
    # Beside the play badge a recording's card shows its first frame.
    card = Card((hung.centre[0] - 35, hung.centre[1]), hung.rect)
    t.bring_down(card, RED)
    t.display.xdotool("mousedown", "1", "sleep", "0.7", "mouseup", "1")
    trim = wait_until(lambda: (s.display.find_windows(name=f"^{NAME}$", pid=run.pid) or [None])[0],
                      f'the trim window titled "{NAME}"', timeout=5, describe=lambda: run.tail(15))
    x, y, w, h = s.display.window_geometry(trim)
    note(f"trim window {w}x{h}+{x}+{y}")
    expect_equal((w, h), (720, 405), "the trim window's size for a 16:9 card")

    def handles():
        """The yellow frame's columns along the timeline row, left to right."""
        row = y + h - 25
        strip = s.display.grab(x, row, w, 1)
        return [px for px in range(w) if near(strip.pixel(px, 0)[:3], HANDLE, 40)]
    found = wait_until(lambda: handles() or None, "the trimming controls to show", timeout=10,
                       describe=lambda: run.tail(15))
    wait_until(lambda: t.shows((x + w // 2, y + h // 3), RED), "the picture to show the recording", timeout=5,
               describe=t.describe((x + w // 2, y + h // 3)))
    s.screenshot("1-trim-window")

    s.step("dragging the start handle to the middle, then Trim")
    start_x, end_x = x + found[0] + 4, x + found[-1] - 4
    row = y + h - 25
    target = start_x + (end_x - start_x) // 2
    t.display.move_pointer(start_x, row)
    t.display.xdotool("mousedown", "1")
    for step in range(1, 11):
        t.display.move_pointer(start_x + (target - start_x) * step // 10, row)
    t.display.xdotool("mouseup", "1")
    s.screenshot("2-start-dragged")
    t.display.xdotool("key", "Return")
    run.wait_for_log(f"Trimmed {NAME}")
    wait_until(lambda: trim not in s.display.find_windows(pid=run.pid), "the trim window to close", timeout=3)

    after = probe(recording)
    note(f"trimmed: {after}")
    length, trimmed = float(before["format"]["duration"]), float(after["format"]["duration"])
    expect(0.3 * length < trimmed < 0.7 * length,
           f"the trimmed recording lasts {trimmed} s of {length} s, not about half")
    expect_equal(after["streams"], before["streams"], "the streams, copied as they were")
    expect_equal(sorted(p.name for p in inbox.glob(".trimming-*")), [], "working files left in the inbox")
    expect_equal(s.world.pegged(), [str(recording)], '"pegged" after the trim')
    s.screenshot("3-trimmed")
    expect_equal(run.errors(), [], "errors logged")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "trim", compositor=True))
