#!/usr/bin/env python3
"""The tray icon and its settings, end to end: the icon sits in the tray and its menu opens on a
click; "Handle screenshots" takes over the screenshot tool's settings and SIGTERM puts them back;
copied images hang, unless a password manager copied them; the global shortcut shows and hides the
line; "Open at login" writes and removes the autostart entry."""

import re
import stat
import sys
import time
from pathlib import Path
from signal import SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    SETTLED, ScenarioFailure, expect, expect_equal, hold, menu_rows, near, note, png_bytes, run_scenario,
    run_steps, save_by_rename, settled_grab, wait_until, write_png,
)

RUNNING = "Pegwillow is running"
DOMAIN = "com.apple.screencapture"
MIDDLE = (720, 600)

# The tray menu, row by row (None: a separator); only "Take everything down" is disabled while the
# line is empty.
MENU_ROWS = ["Show line", "Find Capture…", "Take everything down", "Handle screenshots", "Hang copied images",
             "Bring the line down", "Also watch folders", "Search", "Keep on line", "Size", "Shortcut", "Open screenshots folder", None, "Sounds",
             "Open at login", "Check for Updates…", None, "Quit Pegwillow"]
CHECKABLE = ("Handle screenshots", "Hang copied images", "Sounds", "Open at login")
HANDLE_SCREENSHOTS = MENU_ROWS.index("Handle screenshots")
SHORTCUT = MENU_ROWS.index("Shortcut")
OPEN_AT_LOGIN = MENU_ROWS.index("Open at login")

GREEN, BLUE = (40, 170, 60), (40, 60, 200)
CLIPBOARD_NAME = re.compile(r"^Clipboard \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \d+)?\.png$")


def new_menu(t, before):
    """The one menu window of the program that is not among before. The icon's tooltip, which shows
    while the pointer rests on it, is a window of the program too, and is left out."""
    new = [w for w in t.display.find_windows(pid=t.run.pid) if w not in before
           and "TOOLTIP" not in (t.display.window_property(w, "_NET_WM_WINDOW_TYPE") or "")]
    return new[0] if len(new) == 1 else None


class Tray:
    """The program's icon in trayer and the menu it opens."""

    def __init__(self, s, run):
        self.s, self.run, self.display = s, run, s.display

    def icon(self):
        """(x, y, width, height) of the window embedded in trayer, or None."""
        trayers = self.display.find_windows(class_name="^trayer$", only_visible=False)
        for trayer in trayers:
            tree = self.display.tool("xwininfo", "-tree", "-id", trayer).stdout.decode()
            # Lines of children: "0x… name: (class) WxH+x+y  +X+Y"
            found = [(int(m[3]), int(m[4]), int(m[1]), int(m[2])) for m in
                     re.finditer(r"^\s+0x[0-9a-f]+ .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$", tree, re.M)]
            icons = [g for g in found if 12 <= g[2] <= 48 and 12 <= g[3] <= 48]
            if icons:
                return icons[-1]
        return None

    def open_menu(self):
        """Clicks the icon; returns the menu's window, geometry, picture and rows once drawn."""
        icon = wait_until(self.icon, "the tray icon to be embedded in trayer", timeout=10,
                          describe=lambda: self.display.tool("xwininfo", "-root", "-tree").stdout.decode()[-3000:])
        # The menu window is reused: wait until the last one has really closed, or it would not count as new.
        last_menu = getattr(self, "last_menu", None)
        if last_menu:
            wait_until(lambda: last_menu not in self.display.find_windows(pid=self.run.pid),
                       "the previous menu to close", timeout=5, describe=lambda: self.run.tail(15))
            # A press within the double-click time of the last one (on the menu row) reaches the tray
            # icon as a double click, which does not open the menu.
            time.sleep(0.6)
        before = set(self.display.find_windows(pid=self.run.pid))
        self.display.move_pointer(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        self.display.xdotool("click", "1")

        window = wait_until(lambda: new_menu(self, before), "the tray menu to open", timeout=5,
                            describe=lambda: self.run.tail(15))
        self.last_menu = window
        geometry = self.display.window_geometry(window)
        picture = settled_grab(self.display, geometry, "the tray menu to be drawn")
        return icon, window, geometry, picture, menu_rows(picture)

    @staticmethod
    def ticked(picture, row):
        """The row's check box, left of its text, holds a tick (dark strokes inside the box)."""
        top = row[2]
        return sum(1 for x in range(10, 20) for y in range(top, top + 12)
                   if y < picture.height and max(picture.pixel(x, y)[:3]) < 90) >= 6

    def ticks(self, picture, rows):
        return {title: self.ticked(picture, row) for title, row in zip(MENU_ROWS, rows)
                if title in CHECKABLE and row[0] == "item"}

    def choose(self, index, shot):
        """Opens the menu and clicks its row (counted from 0, separators included)."""
        _, window, geometry, picture, rows = self.open_menu()
        write_png(picture, self.s.out_dir / f"{shot}-menu.png")
        expect_equal(len(rows), len(MENU_ROWS), "the number of rows of the tray menu")
        top = rows[index][2]
        self.display.xdotool("mousemove", "--sync", geometry[0] + 40, geometry[1] + top + 4, "click", "1")
        wait_until(lambda: window not in self.display.find_windows(pid=self.run.pid),
                   "the tray menu to close after a choice", timeout=3)

    def recover(self):
        self.display.tool("xdotool", "key", "Escape", check=False)
        self.display.move_pointer(*MIDDLE)
        time.sleep(1.0)


# 1. The icon and its menu

def icon_and_menu(t):
    icon, window, geometry, picture, rows = t.open_menu()
    note(f"tray icon {icon[2]}x{icon[3]}+{icon[0]}+{icon[1]}; menu window {window:#x}: "
         f"{geometry[2]}x{geometry[3]}+{geometry[0]}+{geometry[1]}")
    write_png(picture, t.s.out_dir / "1-menu-window.png")
    t.s.screenshot("1-menu")
    override = t.display.tool("xwininfo", "-id", window).stdout.decode()
    expect("Override Redirect State: yes" in override, f"the menu window is not override-redirect:\n{override}")
    expect(120 <= geometry[2] <= 600 and 200 <= geometry[3] <= 800,
           f"the menu's size {geometry[2]}x{geometry[3]} is not that of a menu of {len(MENU_ROWS)} rows")
    note("menu rows: " + ", ".join("separator" if r[0] == "separator" else
                                   f"{'enabled' if r[1] else 'disabled'} text at y {r[2]}" for r in rows))
    expected = [("separator",) if title is None else ("item", title != "Take everything down") for title in MENU_ROWS]
    expect_equal([r[:2] for r in rows], expected,
                 "the tray menu's rows (text, enabled or not; separators) for "
                 + " | ".join(title or "---" for title in MENU_ROWS))
    expect_equal(t.ticks(picture, rows),
                 {"Handle screenshots": False, "Hang copied images": False, "Sounds": True, "Open at login": False},
                 "the ticks of a fresh install")
    t.display.xdotool("key", "Escape")
    wait_until(lambda: window not in t.display.find_windows(pid=t.run.pid), "the tray menu to close on Escape",
               timeout=3)


# 2. Handle screenshots

def handle_screenshots(t, before):
    world = t.s.world
    t.choose(HANDLE_SCREENSHOTS, "2")
    inbox = str(world.inbox)
    taken = {"location": inbox, "location-screenshot": inbox, "location-screenrecording": inbox,
             "target": "file", "target-screenshot": "file", "target-screenrecording": "file",
             "show-thumbnail": False}
    wait_until(lambda: world.read_domain(DOMAIN) == taken, "the screenshot tool's settings to point at the inbox",
               timeout=5, describe=lambda: f"domain: {world.read_domain(DOMAIN)}\n{t.run.tail(10)}")
    t.s.wait_for_defaults(lambda d: d.get("inboxEnabled") is True and isinstance(d.get("inboxSavedSettings"), dict),
                          '"inboxEnabled" true and "inboxSavedSettings" stored')
    saved = world.read_defaults()["inboxSavedSettings"]
    note(f"inboxSavedSettings: {saved}")
    expect_equal(saved.get("location"), before["location"], 'the saved "location"')
    status = t.run.stop(SIGTERM)
    expect_equal(status, 0, "exit status after SIGTERM")
    expect_equal(world.read_domain(DOMAIN), before, "the screenshot tool's settings after SIGTERM")


# 3. Copied images

def clipboard_files(inbox):
    return sorted(p.name for p in inbox.glob("Clipboard *.png")) if inbox.exists() else []


def copied_image(t, source):
    inbox = t.s.world.inbox
    t.display.set_clipboard(source.read_bytes(), "image/png")
    names = wait_until(lambda: clipboard_files(inbox), "a Clipboard … .png file in the inbox", timeout=5,
                       describe=lambda: f"inbox: {sorted(p.name for p in inbox.iterdir()) if inbox.exists() else []}"
                                        f"\n{t.run.tail(10)}")
    expect_equal(len(names), 1, "the number of files the copy made")
    path = inbox / names[0]
    note(f"the copy became {path.name}")
    expect(CLIPBOARD_NAME.match(path.name), f"{path.name} is not named \"Clipboard yyyy-MM-dd at HH.mm.ss.png\"")
    expect_equal(oct(stat.S_IMODE(path.stat().st_mode)), oct(0o600), f"the permissions of {path.name}")
    expect(path.read_bytes() == source.read_bytes(), f"{path.name} does not hold the copied PNG's bytes")
    t.s.wait_for_pegged([path])
    return path


def concealed_image(t, clip_owner, image):
    inbox = t.s.world.inbox
    before = clipboard_files(inbox)
    owner = t.display.start_client("clip-owner", clip_owner, str(image), "x-kde-passwordManagerHint=secret")
    try:
        wait_until(lambda: {"image/png", "x-kde-passwordManagerHint"} <= set(t.display.clipboard_targets()),
                   "the clip owner to offer image/png with the password-manager hint", timeout=10,
                   describe=lambda: f"targets: {t.display.clipboard_targets()}")
        note(f"clipboard targets: {' '.join(t.display.clipboard_targets())}")
        hold(lambda: clipboard_files(inbox) == before, "no new file for an image with the password-manager hint", 3.0,
             describe=lambda: f"Clipboard files: {clipboard_files(inbox)}\n{t.run.tail(10)}")
    finally:
        owner.stop()
    # The watcher still runs: the same image without the hint is taken.
    t.display.set_clipboard(image.read_bytes(), "image/png")
    wait_until(lambda: len(clipboard_files(inbox)) == len(before) + 1,
               "the same image copied without the hint to be saved", timeout=5,
               describe=lambda: f"Clipboard files: {clipboard_files(inbox)}\n{t.run.tail(10)}")
    saved = inbox / sorted(set(clipboard_files(inbox)) - set(before))[0]
    wait_until(lambda: str(saved) in (t.s.world.pegged() or []), f"{saved.name} to hang", timeout=5,
               describe=t.s.describe)


# 4. The shortcut

def card_pixels(t, colour):
    """How many pixels of the top of the screen show the card's colour."""
    picture = t.display.grab(0, 0, 1440, 300)
    return sum(1 for y in range(0, 300, 3) for x in range(0, 1440, 3) if near(picture.pixel(x, y), colour, 40))


def wait_settled_up(t, colour, what):
    """Waits until the line has been up for a second on end: a card that has just hung peeks first."""
    since = {}

    def up_for_a_second():
        if card_pixels(t, colour):
            since.clear()
            return False
        since.setdefault("up", time.monotonic())
        return time.monotonic() - since["up"] >= 1.0
    wait_until(up_for_a_second, what, timeout=12, describe=lambda: f"{card_pixels(t, colour)} card pixels\n"
                                                                   f"{t.run.tail(10)}")


def shortcut_toggles(t, colour):
    t.display.move_pointer(*MIDDLE)
    wait_settled_up(t, colour, "the line to be up before the shortcut")
    t.display.xdotool("key", "ctrl+alt+t")
    wait_until(lambda: card_pixels(t, colour) > 200, "the line to come down after ctrl+alt+t", timeout=3,
               describe=lambda: f"{card_pixels(t, colour)} card pixels\n{t.run.tail(10)}")
    hold(lambda: card_pixels(t, colour) > 200, "the line staying down after the shortcut, the pointer away", 1.5)
    t.s.screenshot("4-shortcut-down")
    t.display.xdotool("key", "ctrl+alt+t")
    wait_until(lambda: card_pixels(t, colour) == 0, "the line to go up after ctrl+alt+t again", timeout=3,
               describe=lambda: f"{card_pixels(t, colour)} card pixels\n{t.run.tail(10)}")
    t.s.screenshot("4-shortcut-up")


# 5. Open at login

def open_at_login(t):
    entry = t.s.world.config / "autostart" / "pegwillow.desktop"
    expect(not entry.exists(), f"{entry} exists before \"Open at login\" was chosen")
    t.choose(OPEN_AT_LOGIN, "5-on")
    wait_until(entry.exists, f"{entry} to be written", timeout=5, describe=lambda: t.run.tail(10))
    text = entry.read_text()
    note(f"{entry.name}:\n{text}")
    expect("[Desktop Entry]" in text and re.search(r"^Exec=.*pegwillow", text, re.M),
           f"{entry.name} is no autostart entry that runs the program:\n{text}")
    _, window, geometry, picture, rows = t.open_menu()
    write_png(picture, t.s.out_dir / "5-ticked-menu.png")
    expect_equal(t.ticks(picture, rows),
                 {"Handle screenshots": False, "Hang copied images": True, "Sounds": True, "Open at login": True},
                 "the ticks with copied images on and the autostart entry written")
    t.display.xdotool("key", "Escape")
    wait_until(lambda: window not in t.display.find_windows(pid=t.run.pid), "the tray menu to close", timeout=3)
    t.choose(OPEN_AT_LOGIN, "5-off")
    wait_until(lambda: not entry.exists(), f"{entry} to be removed", timeout=5, describe=lambda: t.run.tail(10))


# 6. The recorder

def open_recorder(t):
    """Chooses "Change Shortcut…" in the Shortcut submenu; returns the recorder's window once it has the focus."""
    _, window, geometry, picture, rows = t.open_menu()
    before = set(t.display.find_windows(pid=t.run.pid))
    t.display.xdotool("mousemove", "--sync", geometry[0] + 40, geometry[1] + rows[SHORTCUT][2] + 4)

    sub = wait_until(lambda: new_menu(t, before), "the Shortcut submenu to open", timeout=5,
                     describe=lambda: t.run.tail(10))
    area = t.display.window_geometry(sub)
    time.sleep(0.3)  # drawn
    picture = t.display.grab(*area)
    write_png(picture, t.s.out_dir / "6-shortcut-submenu.png")
    sub_rows = menu_rows(picture)
    expect_equal([r[:2] for r in sub_rows], [("item", False), ("item", True)],
                 "the Shortcut submenu's rows (the shortcut shown, disabled | Change Shortcut…)")
    # Along the submenu's first row, then down to the second, so the pointer never leaves the menus.
    t.display.xdotool("mousemove", "--sync", area[0] + 30, area[1] + sub_rows[0][2] + 4)
    t.display.xdotool("mousemove", "--sync", area[0] + 30, area[1] + sub_rows[1][2] + 4, "click", "1")
    recorder = wait_until(lambda: (t.display.find_windows(name="^Change Shortcut$", pid=t.run.pid) or [None])[0],
                          "the \"Change Shortcut\" window to open", timeout=5, describe=lambda: t.run.tail(10))

    def focused():
        text = t.display.tool("xdotool", "getwindowfocus", check=False).stdout.decode().strip()
        return text.isdigit() and int(text) == recorder
    wait_until(focused, "the recorder window to have the keyboard focus", timeout=5,
               describe=lambda: f"focus on {t.display.tool('xdotool', 'getwindowfocus', check=False).stdout!r}, "
                                f"the recorder is {recorder}")
    return recorder


def recorder_gone(t, recorder):
    return recorder not in t.display.find_windows(pid=t.run.pid)


def shortcut_setting(t):
    return (t.s.world.read_defaults() or {}).get("shortcut")


def toggles_with(t, keys, colour):
    t.display.xdotool("key", keys)
    wait_until(lambda: card_pixels(t, colour) > 200, f"the line to come down after {keys}", timeout=3,
               describe=lambda: f"{card_pixels(t, colour)} card pixels\n{t.run.tail(10)}")
    t.display.xdotool("key", keys)
    wait_until(lambda: card_pixels(t, colour) == 0, f"the line to go up after {keys} again", timeout=3,
               describe=lambda: f"{card_pixels(t, colour)} card pixels\n{t.run.tail(10)}")


def stays_up_with(t, keys, colour, what):
    t.display.xdotool("key", keys)
    hold(lambda: card_pixels(t, colour) == 0, what, 1.0,
         describe=lambda: f"{card_pixels(t, colour)} card pixels\n{t.run.tail(10)}")


def record_shortcut(t, colour):
    t.display.move_pointer(*MIDDLE)
    wait_settled_up(t, colour, "the line to be up before recording")
    recorder = open_recorder(t)
    geometry = t.display.window_geometry(recorder)
    note(f"recorder window {recorder:#x}: {geometry[2]}x{geometry[3]}+{geometry[0]}+{geometry[1]}")
    t.s.screenshot("6-recorder")
    # Shift alone is not enough: recording goes on.
    t.display.xdotool("key", "shift+k")
    hold(lambda: not recorder_gone(t, recorder) and shortcut_setting(t) is None,
         "the recorder staying open, nothing stored, after shift+k", 0.8,
         describe=lambda: f"shortcut {shortcut_setting(t)!r}\n{t.run.tail(10)}")
    t.display.xdotool("key", "ctrl+shift+k")
    wait_until(lambda: recorder_gone(t, recorder), "the recorder to close after ctrl+shift+k", timeout=3)
    t.s.wait_for_defaults(lambda d: isinstance(d.get("shortcut"), dict), '"shortcut" to be stored')
    stored = shortcut_setting(t)
    note(f"stored shortcut: {stored}")
    expect_equal((stored.get("modifiers"), stored.get("key")), (0x20000 | 0x40000, "k"),
                 '"modifiers" and "key" of the recorded ctrl+shift+k')
    expect(isinstance(stored.get("keyCode"), int), f'"keyCode" {stored.get("keyCode")!r} is no integer')
    # The line at rest first: the old shortcut doing nothing can only be told from a line that is up.
    wait_settled_up(t, colour, "the line to be up after the recorder closed")
    stays_up_with(t, "ctrl+alt+t", colour, "the line staying up after the old shortcut ctrl+alt+t")
    toggles_with(t, "ctrl+shift+k", colour)

    # Escape cancels: the shortcut stays, and works again afterwards.
    recorder = open_recorder(t)
    t.display.xdotool("key", "Escape")
    wait_until(lambda: recorder_gone(t, recorder), "the recorder to close on Escape", timeout=3)
    hold(lambda: shortcut_setting(t) == stored, '"shortcut" unchanged after Escape', 0.5)
    toggles_with(t, "ctrl+shift+k", colour)

    # While recording, the combination in use reaches the recorder and does not toggle the line, even held
    # past the keyboard's repeat delay, so that it repeats after the recorder has closed.
    recorder = open_recorder(t)
    t.display.xdotool("keydown", "ctrl+shift+k", "sleep", "1", "keyup", "ctrl+shift+k")
    wait_until(lambda: recorder_gone(t, recorder), "the recorder to close after ctrl+shift+k, the current shortcut",
               timeout=3)
    hold(lambda: card_pixels(t, colour) == 0, "the line staying up: the held combination went to the recorder", 1.0,
         describe=lambda: f"{card_pixels(t, colour)} card pixels\n{t.run.tail(10)}")
    expect_equal(shortcut_setting(t), stored, '"shortcut" after recording the same combination')
    toggles_with(t, "ctrl+shift+k", colour)


def scenario(s):
    failures = []
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    before = s.world.read_domain(DOMAIN)
    s.world.write_defaults(SETTLED)
    s.display.move_pointer(*MIDDLE)

    run = s.program.start()
    run.wait_for_log(RUNNING)
    t = Tray(s, run)
    run_steps(s, t, [
        ("1. the tray icon shows and opens the menu; Escape closes it", lambda: icon_and_menu(t)),
        ("2. \"Handle screenshots\" takes over the screenshot settings; SIGTERM puts them back",
         lambda: handle_screenshots(t, before)),
    ], failures)
    for message in run.errors():
        note(f"the program logged an error: {message}")
    if run.alive():
        run.stop(SIGTERM)

    # A second start, with copied images on and inbox mode off again.
    s.world.write_domain(DOMAIN, before)
    s.world.write_defaults({**SETTLED, "clipboardEnabled": True})
    images = s.world.folder("Images")
    green, blue = images / "green.png", images / "blue.png"
    green.write_bytes(png_bytes(400, 300, GREEN))
    blue.write_bytes(png_bytes(400, 300, BLUE))
    run = s.program.start()
    run.wait_for_log(RUNNING)
    t = Tray(s, run)
    state = {}

    def copy():
        state["card"] = copied_image(t, green)

    def shortcut():
        if "card" not in state:  # without the copy, a screenshot gives the line a card
            save_by_rename(shots / "Screenshot 1.png", png_bytes(400, 300, GREEN))
            wait_until(lambda: s.world.pegged(), "a card on the line", timeout=10, describe=s.describe)
        shortcut_toggles(t, GREEN)

    run_steps(s, t, [
        ("3a. a copied image is saved in the inbox and hangs", copy),
        ("3b. an image copied with the password-manager hint is left alone",
         lambda: concealed_image(t, s.tools["clip-owner"], blue)),
        ("4. ctrl+alt+t shows the line and hides it again", shortcut),
        ("5. \"Open at login\" writes the autostart entry and removes it again", lambda: open_at_login(t)),
        ("6. the recorder stores a new shortcut, Escape cancels, and the combination in use reaches it",
         lambda: record_shortcut(t, GREEN)),
    ], failures)
    for message in run.errors():
        note(f"the program logged an error: {message}")
    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")
    if failures:
        raise ScenarioFailure("\n".join(failures))


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "settings", tools=("clip-owner",)))
