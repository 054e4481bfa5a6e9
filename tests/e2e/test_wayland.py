#!/usr/bin/env python3
"""A Wayland session (weston, headless, with XWayland): the program starts through XWayland, a
capture hangs and shows on the line, and `pegwillow toggle` hides and shows the line. Started as GNOME,
it asks once whether GNOME should run its toggle on the shortcut, and adds nothing unasked."""

import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import ScenarioFailure, expect, note, png_bytes, read_png, run_scenario, wait_until  # noqa: E402

RUNNING = "Pegwillow is running"
SETTLED = {"welcomed": True, "inboxOffered": True}


def command(s, *args):
    note(f"pegwillow {' '.join(map(str, args))}")
    done = subprocess.run([str(s.program.path), *map(str, args)], env=s.environment(), capture_output=True,
                          timeout=60)
    out, err = done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
    if done.returncode != 0:
        raise ScenarioFailure(f"pegwillow {' '.join(map(str, args))} failed ({done.returncode}): {err}")
    return out


def panel_shown(s):
    return any(s.display.window_geometry(w)[3] > 150 for w in s.display.find_windows(name="^Pegwillow$"))


def scenario(s):
    s.world.write_defaults(SETTLED)
    capture = s.world.folder("Pictures") / "red.png"
    capture.write_bytes(png_bytes(1200, 800, (255, 0, 0)))
    run = s.program.start()
    run.wait_for_log(RUNNING)
    run.wait_for_log(re.compile("^A Wayland session: Pegwillow runs through XWayland"))
    expect(run.alive(), "the program must keep running in the Wayland session")

    s.step("a capture hangs and the line comes down over the Wayland desktop")
    command(s, "hang", capture)
    wait_until(lambda: s.world.pegged() == [str(capture)], "the capture on the line", timeout=10)
    wait_until(lambda: panel_shown(s), "the line's panel to show", timeout=10)
    window = [w for w in s.display.find_windows(name="^Pegwillow$")][0]
    geometry = s.display.window_geometry(window)
    note(f"the panel on XWayland: {geometry}")
    expect(geometry[0] == 0 and geometry[1] == 0 and geometry[2] == 1440,
           f"the panel is at {geometry}, not along the top of the 1440-wide output")
    def red_samples():
        picture = read_png(s.display.window_screenshot(window, s.out_dir / "panel.png"))
        return sum(1 for y in range(0, picture.height, 4) for x in range(0, picture.width, 4)
                   if picture.pixel(x, y)[:3] == (255, 0, 0))
    # The card fades in after it lands.
    red = wait_until(lambda: (lambda n: n if n > 50 else None)(red_samples()),
                     "the card's red picture in the panel window", timeout=10)
    note(f"{red} red samples in the panel window")
    expect(command(s, "list").strip() == str(capture), "list does not name the capture")

    s.step("pegwillow toggle hides the line, and shows it again")
    # The peek after hanging keeps the line down for a moment; the first toggle may find it shown.
    command(s, "toggle")
    wait_until(lambda: not panel_shown(s), "the line to go up after toggle", timeout=10)
    command(s, "toggle")
    wait_until(lambda: panel_shown(s), "the line to come down after the second toggle", timeout=10)
    for message in run.errors():
        note(f"the program logged an error: {message}")
    run.stop()

    gnome_offer(s)


def gsettings(s, env, *args):
    done = subprocess.run(["gsettings", *args], env=s.environment(env), capture_output=True, timeout=30)
    if done.returncode != 0:
        raise ScenarioFailure(f"gsettings {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode().strip()


def gnome_offer(s):
    s.step("as GNOME: the program asks once to add a GNOME shortcut, and adds nothing unasked")
    # GNOME's real keyboard settings schema, kept by GLib's keyfile backend in the world's own folder.
    env = {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"}
    media_keys = "org.gnome.settings-daemon.plugins.media-keys"
    expect(gsettings(s, env, "get", media_keys, "custom-keybindings") in ("@as []", "[]"),
           "the world starts with no custom shortcuts")
    run = s.program.start(env=env)
    run.wait_for_log(RUNNING)
    run.wait_for_log(re.compile("^Offering to add a GNOME keyboard shortcut for ⌃⌥⇧T"))
    def question():
        # Any of the program's windows but the line's panel, which spans the output.
        found = [w for w in s.display.find_windows(name="^Pegwillow$", pid=str(run.pid))
                 if s.display.window_geometry(w)[2] < 1440]
        return found[0] if found else None
    window = wait_until(question, "the question's window", timeout=10)
    note(f"the question's window: {window} {s.display.window_geometry(window)}")
    s.display.window_screenshot(window, s.out_dir / "gnome-offer.png")
    expect(gsettings(s, env, "get", media_keys, "custom-keybindings") in ("@as []", "[]"),
           "nothing is added before the user answers")
    # Answering it takes a key press XWayland under headless weston does not deliver to the window; what
    # the two answers do is tested against the real GSettings in the unit tests.
    run.stop()
    expect(gsettings(s, env, "get", media_keys, "custom-keybindings") in ("@as []", "[]"),
           "nothing is added without an answer")

    s.step("the next start asks nothing")
    run = s.program.start(env=env)
    run.wait_for_log(RUNNING)  # logged after the offer would have been made
    expect(not any("Offering to add a GNOME" in m for m in run.messages()), "asked a second time")
    expect(gsettings(s, env, "get", media_keys, "custom-keybindings") in ("@as []", "[]"),
           "nothing is added without an answer")
    run.stop()


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "wayland", wayland=True, session_bus=True))
