#!/usr/bin/env python3
"""One instance per session, and pegwillow <command> talking to it over the session bus."""
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    ScenarioFailure, expect, expect_equal, hold, near, note, png_bytes, run_scenario, save_by_rename,
    wait_until,
)


def command(s, *args, cwd=None):
    """Runs `pegwillow <args>` to its end, not as a run of the program (the line's waits follow the
    instance); returns (status, stdout, stderr)."""
    note(f"pegwillow {' '.join(map(str, args))}")
    try:
        done = subprocess.run([str(s.program.path), *map(str, args)], env=s.environment(), cwd=cwd,
                              capture_output=True, timeout=60)
    except subprocess.TimeoutExpired as error:
        raise ScenarioFailure(f"pegwillow {' '.join(map(str, args))} did not finish in 60 s") from error
    out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    note(f"  status {done.returncode}, stdout {out!r}, stderr {err!r}")
    return done.returncode, out, err


def hang_piped(s, data):
    """Runs `printf … | pegwillow hang -` in a shell, the image's bytes written by printf; returns (status,
    stderr)."""
    escaped = "".join(f"\\{byte:03o}" for byte in data)
    line = f"printf '{escaped}' | {shlex.quote(str(s.program.path))} hang -"
    note(f"printf <{len(data)} bytes> | pegwillow hang -")
    try:
        done = subprocess.run(["sh", "-c", line], env=s.environment(), capture_output=True, timeout=60)
    except subprocess.TimeoutExpired as error:
        raise ScenarioFailure("printf … | pegwillow hang - did not finish in 60 s") from error
    err = done.stderr.decode("utf-8", "replace")
    note(f"  status {done.returncode}, stderr {err!r}")
    return done.returncode, err


def shows_colour(s, colour):
    """Whether a card of this solid colour shows in the top of the screen, where the line hangs."""
    picture = s.display.grab(0, 0, None, 260)
    seen = sum(1 for y in range(0, picture.height, 4) for x in range(0, picture.width, 4)
               if near(picture.pixel(x, y), colour, 6))
    return seen >= 20


def panel_shown(s):
    return bool(s.display.find_windows(name="^Pegwillow$"))


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults({"welcomed": True, "inboxOffered": True})
    captures = s.world.folder("Captures")

    s.step("with nothing running, a command says so")
    status, out, err = command(s, "list")
    expect(status != 0, "list without an instance fails")
    expect("Pegwillow is not running" in err, f"the error says Pegwillow is not running: {err!r}")
    expect_equal(out, "", "what list printed without an instance")

    s.step("a second start lowers the first one's line and leaves one process")
    first = s.program.start()
    first.wait_for_log("Pegwillow is running")
    # Welcomed and with nothing hung, the line stays up until someone asks for it.
    hold(lambda: not panel_shown(s), "the line to stay up after the start", 1.0)
    second = s.program.start()
    expect_equal(second.wait_exit(20), 0, "exit status of the second start")
    expect(first.alive(), "the first instance still runs")
    expect("Pegwillow is running" not in second.messages(), "the second start never launched")
    wait_until(lambda: panel_shown(s), "the first instance's line to come down", timeout=10,
               describe=first.tail)
    s.program.runs.append(first)  # the waits below follow the first instance

    s.step("hang, with a path relative to the caller's folder")
    shot = save_by_rename(captures / "Shot 1.png", png_bytes(400, 300, (200, 60, 60)))
    status, out, err = command(s, "hang", "Shot 1.png", cwd=captures)
    expect_equal(status, 0, f"exit status of hang (stderr {err!r})")
    s.wait_for_pegged([shot])
    status, out, err = command(s, "list")
    expect_equal((status, out), (0, f"{shot}\n"), "status and output of list")
    status, out, err = command(s, "list", "--json")
    expect_equal(status, 0, "exit status of list --json")
    expect_equal(json.loads(out), [{"path": str(shot), "kind": "image", "size": shot.stat().st_size, "inbox": False}],
                 "list --json")

    s.step("files that cannot be hung are named, and nothing is hung")
    missing = captures / "Missing.png"
    text = captures / "notes.png"
    text.write_text("not an image\n")
    # A whole header over cut-off data: only decoding it, after the command was taken, finds that out.
    cut = captures / "Cut.png"
    data = shot.read_bytes()
    cut.write_bytes(data[:max(60, len(data) // 2)])
    for bad, why in ((missing, "No such file"), (text, "is not an image"), (captures, "is a folder"),
                     (cut, "could not be read as an image or a movie")):
        status, out, err = command(s, "hang", bad)
        expect(status != 0, f"hang {bad} fails")
        expect(str(bad) in err and why in err, f"the error names {bad} and says why: {err!r}")
    status, out, err = command(s, "copy", "2")
    expect(status != 0 and "no capture 2" in err, f"copy of a place past the line's end fails: {err!r}")
    expect_equal(s.world.pegged(), [str(shot)], '"pegged" after the refused commands')

    s.step("quit ends the instance through its normal quit")
    status, out, err = command(s, "quit")
    expect_equal(status, 0, f"exit status of quit (stderr {err!r})")
    expect_equal(first.wait_exit(20), 0, "exit status of the instance after quit")
    status, out, err = command(s, "list")
    expect(status != 0 and "Pegwillow is not running" in err, f"list after quit fails: {err!r}")

    s.step("a new start after the quit runs again with the line it kept")
    again = s.program.start()
    again.wait_for_log("Pegwillow is running")
    status, out, err = command(s, "list")
    expect_equal((status, out), (0, f"{shot}\n"), "list from the new instance")

    s.step("an image piped to hang - is kept in the inbox as a copied image and hung")
    piped_colour = (40, 200, 90)
    piped = png_bytes(400, 300, piped_colour)
    status, err = hang_piped(s, piped)
    expect_equal(status, 0, f"exit status of hang - (stderr {err!r})")
    pegged = wait_until(lambda: (lambda p: p if p and len(p) == 2 else None)(s.world.pegged()),
                        '"pegged" to list the piped image', timeout=10, describe=s.describe)
    expect_equal(pegged[0], str(shot), "the first card after hang -")
    kept = Path(pegged[1])
    expect_equal(kept.parent, s.world.inbox, "the folder of the piped image")
    expect(re.fullmatch(r"Clipboard \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \d+)?\.png", kept.name),
           f"the piped image is named as a copied image: {kept.name!r}")
    expect_equal(kept.read_bytes(), piped, "the bytes of the kept file")
    expect_equal(sorted(p.name for p in s.world.inbox.iterdir()), [kept.name],
                 "the inbox's files (no staging file left)")

    s.step("hang - refuses what is no image, and nothing is written")
    for data, why in ((b"", "empty"), (b"not a picture\n", "not an image"), (piped[:200], "not an image")):
        status, err = hang_piped(s, data)
        expect(status == 1 and why in err and err.count("\n") == 1,
               f"hang - of {len(data)} bytes fails saying {why!r} in one line: {err!r}")
    endless = subprocess.Popen([str(s.program.path), "hang", "-"], env=s.environment(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        endless.stdin.write(piped[:100])
        endless.stdin.flush()
        endless.wait(timeout=60)  # standard input stays open meanwhile
    except subprocess.TimeoutExpired as error:
        endless.kill()
        raise ScenarioFailure("hang - with standard input left open did not give up in 60 s") from error
    finally:
        endless.stdin.close()
    err = endless.stderr.read().decode("utf-8", "replace")
    endless.stdout.close()
    endless.stderr.close()
    expect(endless.returncode == 1 and "did not end" in err,
           f"hang - with standard input left open fails and says so: {endless.returncode}, {err!r}")
    expect_equal(len(s.world.pegged()), 2, 'the length of "pegged" after the refusals')
    expect_equal(sorted(p.name for p in s.world.inbox.iterdir()), [kept.name], "the inbox after the refusals")

    s.step("toggle brings the line down, and up again")
    # The hang lowered the line for a peek; it goes up again by itself.
    wait_until(lambda: not shows_colour(s, piped_colour), "the line to go up after the hang's peek",
               timeout=15, describe=s.describe)
    expect_equal(command(s, "toggle")[0], 0, "exit status of the first toggle")
    wait_until(lambda: shows_colour(s, piped_colour), "the piped image's card to show after toggle",
               timeout=10, describe=s.describe)
    s.screenshot("toggled-down")
    expect_equal(command(s, "toggle")[0], 0, "exit status of the second toggle")
    wait_until(lambda: not shows_colour(s, piped_colour), "the line to go up after the second toggle",
               timeout=10, describe=s.describe)
    s.screenshot("toggled-up")

    s.step("copy N puts the N-th card's PNG on the clipboard")
    for n, path in ((1, shot), (2, kept)):
        status, out, err = command(s, "copy", n)
        expect_equal(status, 0, f"exit status of copy {n} (stderr {err!r})")
        wanted = Path(path).read_bytes()
        wait_until(lambda: s.display.clipboard("image/png") == wanted,
                   f"the clipboard's image/png to be the bytes of {path}", timeout=10)

    s.step("clear takes every card down")
    expect_equal(command(s, "clear")[0], 0, "exit status of clear")
    s.wait_for_pegged([])
    status, out, err = command(s, "list")
    expect_equal((status, out), (0, ""), "status and output of list after clear")
    expect_equal(command(s, "quit")[0], 0, "exit status of the second quit")
    expect_equal(again.wait_exit(20), 0, "exit status of the new instance")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "instance", session_bus=True))
