#!/usr/bin/env python3
"""A desktop with no tray at all (GNOME without the AppIndicator extension): the first-run welcome
says how the line is reached without the icon, and `pegwillow toggle` does reach it."""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import ScenarioFailure, expect, note, run_scenario, wait_until  # noqa: E402

RUNNING = "Pegwillow is running"


def notices(s):
    return [w for w in s.display.find_windows(name="^Pegwillow$") if s.display.window_geometry(w)[2] < 1000]


def panel_shown(s):
    return any(s.display.window_geometry(w)[3] > 150 for w in s.display.find_windows(name="^Pegwillow$"))


def scenario(s):
    s.world.write_defaults({"inboxOffered": True})
    run = s.program.start(env={"XDG_CURRENT_DESKTOP": "GNOME"})
    run.wait_for_log(RUNNING)
    window = wait_until(lambda: notices(s), "the welcome's word on reaching the line", timeout=10)[0]
    x, y, w, h = s.display.window_geometry(window)

    def read():
        shot = s.screenshot("no-tray")
        crop = shot.with_name("no-tray-crop.png")
        subprocess.run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-scale", "200%", str(crop)], check=True)
        return " ".join(subprocess.run(["tesseract", str(crop), "-"], capture_output=True, check=True)
                        .stdout.decode().split())
    # Mapped before it is painted: read until the text is there.
    text = wait_until(lambda: (lambda t: t if "tray" in t else None)(read()), "the notice's text", timeout=60)
    note(f"the notice reads: {text}")
    expect("no tray" in text and "pegwillow toggle" in text,
           f"the notice must say there is no tray and how to show the line: {text!r}")
    s.display.xdotool("windowactivate", "--sync", window)
    s.display.xdotool("key", "Escape")
    wait_until(lambda: not notices(s), "the notice to close", timeout=10)

    # The welcome's own 5 s on screen ends; then the command brings the line down.
    wait_until(lambda: not panel_shown(s), "the welcome's line to go up", timeout=15)
    done = subprocess.run([str(s.program.path), "toggle"], env=s.environment(), capture_output=True, timeout=60)
    if done.returncode != 0:
        raise ScenarioFailure(f"pegwillow toggle failed: {done.stderr.decode(errors='replace')}")
    wait_until(lambda: panel_shown(s), "the line to come down on pegwillow toggle", timeout=10)


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "no_tray", tray=False, session_bus=True))
