#!/usr/bin/env python3
"""One instance per session, and pegwillow <command> talking to it over the session bus."""
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    ScenarioFailure, expect, expect_equal, hold, note, png_bytes, run_scenario, save_by_rename, wait_until,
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
    expect_equal(json.loads(out), [{"path": str(shot), "kind": "image", "inbox": False}], "list --json")

    s.step("files that cannot be hung are named, and nothing is hung")
    missing = captures / "Missing.png"
    text = captures / "notes.png"
    text.write_text("not an image\n")
    for bad, why in ((missing, "No such file"), (text, "is not an image"), (captures, "is a folder")):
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
    expect_equal(command(s, "quit")[0], 0, "exit status of the second quit")
    expect_equal(again.wait_exit(20), 0, "exit status of the new instance")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "instance", session_bus=True))
