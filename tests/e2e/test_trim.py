#!/usr/bin/env python3
"""Trimming a recording, end to end: a long press on a recording's card opens the trim window, titled
with the file's name and sized after the card's proportions. Dragging the end handle toward the middle and
clicking "Trim" shortens the recording to the chosen part; a second trim that drags the start handle past
the point where the recording turns from red to blue (confirmed with Return) makes the card show the new
first frame. Each time the file is copied without re-encoding and nothing is left beside it."""

import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    MIDDLE, Card, ScenarioFailure, Touching, expect, expect_equal, find_panel, near, note, run_scenario, wait_until,
)

RUNNING = "Pegwillow is running"
RED = (210, 40, 40)
BLUE = (40, 80, 210)
MOVIE = (640, 360)
LENGTH = 6  # seconds: red for the first half, blue for the second
RATE = 30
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
    out = subprocess.run([tool, "-v", "error", "-show_entries",
                          "format=duration:stream=codec_type,codec_name,profile,width,height,sample_rate,channels",
                          "-of", "json", str(path)], check=True, capture_output=True).stdout
    return json.loads(out)


def packets(path, stream):
    """The MD5 of every packet of the file's first stream of that kind ("v", "a"), in file order."""
    out = subprocess.run([shutil.which("ffprobe"), "-v", "error", "-select_streams", f"{stream}:0", "-show_entries",
                          "packet=data_hash", "-show_data_hash", "MD5", "-of", "csv=p=0", str(path)],
                         check=True, capture_output=True).stdout
    # Packets with side data (the first one after an edit) print extra fields: take the hashes alone.
    return re.findall(r"MD5:[0-9a-f]+", out.decode())


def copied_from(part, whole):
    """The packets of part are a run of whole's, byte for byte: nothing was encoded again."""
    return bool(part) and any(whole[i:i + len(part)] == part for i in range(len(whole) - len(part) + 1))


def ere(text):
    """text as a POSIX extended regular expression matching only itself (xdotool's --name)."""
    return re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", text)


def open_trim_window(s, run, touch, card, colour, name):
    """Long-presses the card (brought down, showing `colour`); returns the trim window titled `name`, its
    geometry, the y of its timeline row and the x of the yellow frame's outer left and right columns there."""
    touch.bring_down(card, colour)
    touch.display.xdotool("mousedown", "1", "sleep", "0.7", "mouseup", "1")
    trim = wait_until(lambda: (s.display.find_windows(name=f"^{ere(name)}$", pid=run.pid) or [None])[0],
                      f'the trim window titled "{name}"', timeout=5, describe=lambda: run.tail(15))
    x, y, w, h = s.display.window_geometry(trim)
    note(f"trim window {w}x{h}+{x}+{y}")
    row = y + h - 25

    def handles():
        strip = s.display.grab(x, row, w, 1)
        return [px for px in range(w) if near(strip.pixel(px, 0)[:3], HANDLE, 40)]
    found = wait_until(lambda: handles() or None, "the trimming controls to show", timeout=10,
                       describe=lambda: run.tail(15))
    return trim, (x, y, w, h), row, x + found[0], x + found[-1]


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
    half = LENGTH / 2
    ffmpeg("-f", "lavfi", "-i", f"color=c=0xD22828:size={MOVIE[0]}x{MOVIE[1]}:rate={RATE}:duration={LENGTH},"
           f"drawbox=c=0x2850D2:t=fill:enable='gte(t,{half})'",
           "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={LENGTH}",
           "-c:v", "libx264", "-g", str(RATE), "-pix_fmt", "yuv420p", "-c:a", "aac", str(staged))
    recording = inbox / NAME
    staged.rename(recording)
    s.wait_for_pegged([recording])
    before = probe(recording)
    note(f"recording: {before}")
    source = {stream: packets(recording, stream) for stream in ("v", "a")}
    t = Touching(s, run, find_panel(s))
    t.wait_still("the new card to settle")
    hung = t.panel.cards(1, MOVIE)[0]
    # Beside the play badge a recording's card shows its first frame.
    card = Card((hung.centre[0] - 35, hung.centre[1]), hung.rect)

    def open_trimmer(first_frame):
        trim, (x, y, w, h), row, left, right = open_trim_window(s, run, t, card, first_frame, NAME)
        expect_equal((w, h), (720, 405), "the trim window's size for a 16:9 card")
        wait_until(lambda: t.shows((x + w // 2, y + h // 3), first_frame), "the picture to show the recording",
                   timeout=5, describe=t.describe((x + w // 2, y + h // 3)))
        return trim, (x, y, w, h), row, left, right

    def drag(from_x, to_x, row):
        t.display.move_pointer(from_x, row)
        t.display.xdotool("mousedown", "1")
        for step in range(1, 11):
            t.display.move_pointer(from_x + (to_x - from_x) * step // 10, row)
        t.display.xdotool("mouseup", "1")

    def trimmed(count):
        """Waits for the count-th "Trimmed" line."""
        wait_until(lambda: run.messages().count(f"Trimmed {NAME}") >= count or None,
                   f'"Trimmed {NAME}" logged {count} times', timeout=20, describe=lambda: run.tail(15),
                   abort=run.died)

    def check_copy(after, expected, tolerance, source, what):
        length = float(after["format"]["duration"])
        note(f"{what}: {after}")
        for stream in ("v", "a"):
            expect(copied_from(packets(recording, stream), source[stream]),
                   f"the {stream} packets of {what} are not a run of the recording's packets")
        expect(abs(length - expected) <= tolerance,
               f"{what} lasts {length:.3f} s, not the chosen {expected:.3f} s (within {tolerance:.3f} s)")
        expect_equal(after["streams"], before["streams"], "the streams, copied as they were")
        expect_equal(sorted(p.name for p in inbox.glob(".trimming-*")), [], "working files left in the inbox")
        expect_equal(s.world.pegged(), [str(recording)], '"pegged" after the trim')

    s.step("a long press opens the trim window")
    trim, (x, y, w, h), row, left, right = open_trimmer(RED)
    s.screenshot("1-trim-window")
    # The yellow frame runs from the start handle's outer edge to the end handle's; the track lies
    # between the handles (12 wide). A drag moves a handle's time by the pointer's travel on the track.
    track = right - left + 1 - 2 * 12
    duration = float(before["format"]["duration"])
    # One frame, plus a pixel's worth of time for where the frame's antialiased edges were read.
    tolerance = 1 / RATE + duration / track

    s.step('dragging the end handle toward the middle, then clicking "Trim"')
    end_x = right - 4
    target = end_x - round(track / 3)
    drag(end_x, target, row)
    s.screenshot("2-end-dragged")
    chosen_end = duration * (1 - (end_x - target) / track)
    note(f"end handle moved {end_x - target} px on a {track} px track: keeps 0 s to {chosen_end:.3f} s")
    # The "Trim" button is the row's last control, right of "Cancel".
    t.display.move_pointer(x + w - 8 - 12, row)
    t.display.xdotool("click", "1")
    trimmed(1)
    wait_until(lambda: trim not in s.display.find_windows(pid=run.pid), "the trim window to close", timeout=3)
    first = probe(recording)
    check_copy(first, chosen_end, tolerance, source, "the recording trimmed at its end")
    expect(chosen_end > half + 0.5, f"the kept part (to {chosen_end:.3f} s) must reach into the blue half")
    s.screenshot("3-end-trimmed")

    s.step("trimming the start past the red half: the card shows the blue first frame")
    source = {stream: packets(recording, stream) for stream in ("v", "a")}
    # Away from the closed window the line goes up; it is brought down afresh for the next press.
    t.display.move_pointer(*MIDDLE)
    t.wait_up(card, "the line to go up with the pointer away")
    trim, (x, y, w, h), row, left, right = open_trimmer(RED)
    track = right - left + 1 - 2 * 12
    duration = float(first["format"]["duration"])
    tolerance = 1 / RATE + duration / track
    start_x = left + 4
    # Well into the blue half, so that even the key frame the copy starts from is blue.
    chosen_start_wanted = half + (duration - half) / 2
    target = start_x + round(track * chosen_start_wanted / duration)
    drag(start_x, target, row)
    chosen_start = duration * (target - start_x) / track
    note(f"start handle moved {target - start_x} px on a {track} px track: keeps {chosen_start:.3f} s "
         f"to {duration:.3f} s")
    s.screenshot("4-start-dragged")
    t.display.xdotool("key", "Return")
    trimmed(2)
    wait_until(lambda: trim not in s.display.find_windows(pid=run.pid), "the trim window to close", timeout=3)
    second = probe(recording)
    check_copy(second, duration - chosen_start, tolerance, source, "the recording trimmed at its start")
    t.display.move_pointer(*t.band())
    wait_until(lambda: t.shows(card.centre, BLUE), "the card to show the trimmed recording's first frame, blue",
               timeout=5, describe=t.describe(card.centre), abort=run.died)
    s.screenshot("5-start-trimmed")
    expect_equal(run.errors(), [], "errors logged")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "trim", compositor=True))
