#!/usr/bin/env python3
"""Touching the line, end to end: it comes down when the pointer rests in the top bar and goes up
when the pointer leaves; a click on a card copies it, a double click opens it, its corner sends an
inbox capture to the Trash, a right click shows its menu, a drag hands the file to another program,
and clicks beside the cards reach the window under the panel."""

import os
import re
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    CAPTURE, MIDDLE, SETTLED, ScenarioFailure, Touching, expect, expect_equal, find_panel, hold, menu_rows, near,
    note, open_card_menu, png_bytes, run_scenario, run_steps, save_by_rename, settled_grab, wait_until, write_png,
)

RUNNING = "Pegwillow is running"

RED, GREEN = (210, 40, 40), (40, 170, 60)
# A space and a non-ASCII letter: the clipboard and the opener get the file's URL percent-encoded.
FIRST_NAME = "Screenshot café 1.png"
SECOND_NAME = "Screenshot Küche 2.png"

CORNER = (8, 8)  # from a card's top-left, inside its 26 x 26 corner square
DROP_TARGET = "300x200+570+420"  # below the panel

# The menu of a capture in the inbox folder, row by row (None: the separator).
MENU_ROWS = ["Copy", "Open", "Quick Look", "Edit", "Markup", "Show in Folder", "Save to Desktop", "Save As",
             None, "Discard", "Take down everything to the left", "Take down everything to the right"]


def file_url(path):
    return "file://" + urllib.parse.quote(str(path))


def uri_list(data):
    """The URIs of a text/uri-list (lines end in CRLF; # starts a comment)."""
    return [line for line in re.split(r"\r?\n", data.decode("utf-8", "replace")) if line and not line.startswith("#")]


# 1. The top bar

def reveal_by_top_bar(t, path):
    card = t.card(path)
    t.display.move_pointer(*MIDDLE)
    elapsed = t.wait_up(card, "the line to go up after the new card's peek", timeout=8)
    note(f"the line went up {elapsed:.2f} s after the card was first seen")
    wait_until(lambda: t.map_state() == "IsUnMapped", "the panel window to be unmapped once the line is up",
               timeout=2, describe=lambda: f"map state {t.map_state()}")
    t.s.screenshot("1-up")

    t.display.move_pointer(*t.band())
    entered = time.monotonic()
    # It must rest there a quarter of a second first.
    hold(lambda: t.bare(card.centre), "the line staying up for the first 0.2 s in the top bar", 0.2,
         describe=t.describe(card.centre))
    t.wait_down(card, RED, "the line to come down while the pointer rests in the top bar", timeout=2)
    note(f"the card showed {time.monotonic() - entered:.2f} s after the pointer came to rest at {t.band()}")
    hold(lambda: t.shows(card.centre, RED), "the line staying down while the pointer rests in the top bar", 1.0,
         describe=t.describe(card.centre))
    t.s.screenshot("1-down")

    t.display.move_pointer(*MIDDLE)
    left = time.monotonic()
    # Half a second away before it goes.
    hold(lambda: t.shows(card.centre, RED), "the line staying down for 0.35 s after the pointer left", 0.35,
         describe=t.describe(card.centre))
    t.wait_up(card, "the line to go up after the pointer left it", timeout=2)
    note(f"the card was gone {time.monotonic() - left:.2f} s after the pointer left for {MIDDLE}")

    # A click in the top bar sends the line up, and resting there does not bring it back until the
    # pointer has left the bar once.
    t.display.move_pointer(*t.band())
    t.wait_down(card, RED, "the line to come down again in the top bar", timeout=2)
    t.display.xdotool("click", "1")
    t.wait_up(card, "the line to go up after a click in the top bar", timeout=2)
    hold(lambda: t.bare(card.centre), "the line staying up while the pointer rests where it clicked", 1.0,
         describe=t.describe(card.centre))
    t.display.move_pointer(t.band()[0], t.panel.y + t.panel.height + 50)
    time.sleep(0.5)  # long enough for the 30 Hz polling to see the pointer outside the bar
    t.display.move_pointer(*t.band())
    t.wait_down(card, RED, "the line to come down in the top bar once the pointer had left it", timeout=2)
    t.display.move_pointer(*MIDDLE)
    t.wait_up(card, "the line to go up after the pointer left it", timeout=2)


# 2. Copy

def copy_by_click(t, path):
    card = t.card(path)
    t.bring_down(card, RED)
    hold(lambda: t.shows(card.centre, RED), "the line staying down while the pointer rests on the card", 1.0,
         describe=t.describe(card.centre))
    # A new screenshot in the inbox is copied as it hangs; another program's copy stands between, so the
    # click has something to replace.
    t.display.set_clipboard("someone else's text", "text/plain")
    expect("image/png" not in t.display.clipboard_targets(), "the other program's copy offers no image")
    t.display.xdotool("click", "1")
    wait_until(lambda: {"image/png", "text/uri-list"} <= set(t.display.clipboard_targets()),
               "the clipboard to offer image/png and text/uri-list", timeout=5,
               describe=lambda: f"targets: {t.display.clipboard_targets()}\n{t.run.tail(15)}")
    t.s.screenshot("2-copied")
    note(f"clipboard targets: {' '.join(t.display.clipboard_targets())}")
    png = t.display.clipboard("image/png") or b""
    expect(png == path.read_bytes(), f"the clipboard's image/png is {len(png)} bytes that are not the file's own "
           f"{path.stat().st_size} bytes")
    uris = t.display.clipboard("text/uri-list") or b""
    note(f"clipboard text/uri-list: {uris!r}")
    expect_equal(uri_list(uris), [file_url(path)], "the clipboard's text/uri-list")
    expect(t.shows(card.centre, RED), "the line must stay down after the click on the card",
           describe=t.describe(card.centre))


# 3. Open

def open_by_double_click(t, path, record):
    card = t.card(path)
    expect(not record.exists(), "the opener ran before the double click: "
           + (record.read_text() if record.exists() else ""))
    t.bring_down(card, RED)
    t.display.xdotool("click", "--repeat", "2", "--delay", "120", "1")
    wait_until(lambda: record.exists() and record.read_text().endswith("\n"), "xdg-open to be run", timeout=5,
               describe=lambda: t.run.tail(15))
    hold(lambda: len(record.read_text().splitlines()) == 1, "a single run of the opener", 0.5)
    arguments = record.read_text().splitlines()[0].split("\t")
    note(f"xdg-open was run with {arguments}")
    expect(arguments in ([file_url(path)], [str(path)]),
           f"xdg-open's arguments {arguments} are neither the URL {file_url(path)} nor the path {path}")


# 4. The corner

def trash_by_corner(t, first, inbox):
    data = png_bytes(*CAPTURE, GREEN)
    path = save_by_rename(inbox / SECOND_NAME, data)
    t.s.wait_for_pegged([first, path])
    card, other = t.card(path), t.card(first)
    t.wait_down(card, GREEN, "the second card to come down")
    t.wait_down(other, RED, "the first card to move aside")
    t.wait_still("the two cards to come to rest")
    t.display.move_pointer(*card.centre)
    wait_until(lambda: t.badge_shows(card, GREEN), "the corner badge to show on the card under the pointer",
               timeout=3, describe=t.describe(card.at(15, 15)))
    expect(not t.badge_shows(other, RED), "the card that is not under the pointer shows its corner badge too")
    t.s.screenshot("4-badge")
    clipboard = t.display.clipboard("image/png")

    t.display.xdotool("mousemove", "--sync", *card.at(*CORNER), "click", "1")
    trash = t.s.world.data / "Trash"
    trashed, info = trash / "files" / path.name, trash / "info" / f"{path.name}.trashinfo"
    wait_until(lambda: trashed.exists() and info.exists() and not path.exists(), f"{path.name} to move to {trash}",
               timeout=5, describe=lambda: f"in the inbox: {path.exists()}, in the Trash: {trashed.exists()}, "
                                           f"its info: {info.exists()}\n{t.run.tail(15)}")
    expect(trashed.read_bytes() == data, f"{trashed} does not hold the capture's bytes")
    t.run.wait_for_log(f"Trashed {path.name}", timeout=5)
    t.s.wait_for_pegged([first])
    fields = dict(line.split("=", 1) for line in info.read_text().splitlines() if "=" in line)
    note(f"{info.name}: {fields}")
    expect_equal(urllib.parse.unquote(fields.get("Path", "")), str(path), "the Path of the trash info, decoded")
    expect(t.display.clipboard("image/png") == clipboard, "the corner click changed the clipboard")
    t.wait_down(t.card(first), RED, "the first card to move back to the middle")
    t.s.screenshot("4-trashed")


# 5. The menu

def card_menu(t, path):
    card = t.card(path)
    pegged = t.s.world.pegged()
    index = pegged.index(str(path))
    enabled = {"Take down everything to the left": index > 0,
               "Take down everything to the right": index < len(pegged) - 1}
    window, geometry = open_card_menu(t, card, RED)
    note(f"menu window {window:#x}: {geometry[2]}x{geometry[3]}+{geometry[0]}+{geometry[1]}; "
         f"the right click at {card.centre}")
    expect(max(abs(a - b) for a, b in zip(geometry[:2], card.centre)) <= 2,
           f"the menu's top-left corner {geometry[:2]} is not at the right click {card.centre}")

    picture = settled_grab(t.display, geometry, "the menu to be drawn")
    write_png(picture, t.s.out_dir / "5-menu-window.png")
    t.s.screenshot("5-menu")
    rows = menu_rows(picture)
    note("menu rows: " + ", ".join("separator" if r[0] == "separator" else
                                   f"{'enabled' if r[1] else 'disabled'} text at y {r[2]}" for r in rows))
    expected = [("separator",) if title is None else ("item", enabled.get(title, True)) for title in MENU_ROWS]
    expect_equal([r[:2] for r in rows], expected,
                 "the menu's rows (text, enabled or not; separators) for "
                 + " | ".join(title or "---" for title in MENU_ROWS))
    tops = [r[2] for r in rows if r[0] == "item"]
    note(f"text rows {min(b - a for a, b in zip(tops, tops[1:]))}…{max(b - a for a, b in zip(tops, tops[1:]))} "
         "pixels apart")

    # The line stays down while the menu is open, even with the pointer away from the panel.
    away = (geometry[0] + geometry[2] // 2, min(geometry[1] + geometry[3] - 10, t.panel.y + t.panel.height + 40))
    expect(not t.panel.contains(*away), f"the menu must reach below the panel {t.panel!r} for this check")
    t.display.move_pointer(*away)
    beside = (card.centre[0] - 30, card.centre[1] + 20)  # on the card, left of the menu
    hold(lambda: t.shows(beside, RED), f"the line staying down while its menu is open, the pointer at {away}", 1.2,
         describe=t.describe(beside))
    t.s.screenshot("5-menu-pointer-away")
    t.display.xdotool("key", "Escape")
    wait_until(lambda: window not in t.display.find_windows(pid=t.run.pid), "the menu to close on Escape", timeout=3)
    # Closed, with the pointer away: the line goes up.
    elapsed = t.wait_up(card, "the line to go up after its menu closed, the pointer away", timeout=3)
    note(f"the line went up {elapsed:.2f} s after the menu closed")
    expect(path.exists(), f"{path} must stay where it is after Escape")
    expect_equal(t.s.world.pegged(), pegged, '"pegged" after the menu was closed')


# 6. Dragging out

def drag_out(t, path, drop_target):
    target = t.display.start_client("drop-target", drop_target, "--accept", "copy", "--geometry", DROP_TARGET)
    output = Path(target.output)

    def said(prefix):
        lines = output.read_text(errors="replace").splitlines() if output.exists() else []
        return [line for line in lines if line.startswith(prefix)]

    def describe():
        return f"the drop target said:\n{output.read_text(errors='replace')}\n{t.run.tail(10)}"
    try:
        ready = wait_until(lambda: said("ready "), "the drop target to show", timeout=10)
        window = int(ready[0].split()[1])
        wait_until(lambda: window in t.display.find_windows(name="^pegwillow-drop-target$"),
                   "the drop target's window to be mapped", timeout=5)
        area = t.display.window_geometry(window)
        note(f"drop target window: {area[2]}x{area[3]}+{area[0]}+{area[1]}")
        expect(area[1] >= t.panel.y + t.panel.height, f"the drop target {area} must lie below the panel {t.panel!r}")
        goal = (area[0] + area[2] // 2, area[1] + area[3] // 2)

        card = t.card(path)
        t.bring_down(card, RED)
        x, y = card.centre
        # Moving 4 points with the button down is no drag: the card stays whole on the line, and the
        # release, well within the long press's 0.45 s, is a click that copies the card once more
        # (the clipboard is taken anew).
        taken = t.display.clipboard("TIMESTAMP")
        t.display.xdotool("mousedown", "1", *(a for d in (1, 2, 3, 4) for a in ("mousemove", x + d, y)))
        try:
            hold(lambda: t.shows(card.centre, RED), "the card staying whole 4 points from the press", 0.1,
                 describe=t.describe(card.centre))
        finally:
            t.display.xdotool("mouseup", "1")
        wait_until(lambda: t.display.clipboard("TIMESTAMP") not in (None, taken),
                   "the press moved by 4 points to end as a click, which copies the card", timeout=3,
                   describe=lambda: f"clipboard TIMESTAMP {t.display.clipboard('TIMESTAMP')!r}, before {taken!r}\n"
                                    + t.run.tail(5))
        expect(not [m for m in t.run.messages() if m.startswith("Drag ended")],
               "a press moved by 4 points made a drag:\n" + t.run.tail(5))
        # The next press must not make a double click with that one.
        time.sleep(1.0)
        t.bring_down(card, RED)
        # Beyond 4 points the drag starts, and the file goes with the pointer.
        t.display.xdotool("mousedown", "1", "sleep", "0.05",
                          *(a for d in (2, 4, 6, 8) for a in ("mousemove", x + d, y, "sleep", "0.03")))
        try:
            steps = 12
            for i in range(1, steps + 1):
                t.display.xdotool("mousemove", round(x + 8 + (goal[0] - x - 8) * i / steps),
                                  round(y + (goal[1] - y) * i / steps))
                time.sleep(0.03)
            wiggle = iter(range(1000))

            def entered():
                t.display.xdotool("mousemove", goal[0] + next(wiggle) % 2 * 3, goal[1])
                return said("enter ")
            wait_until(entered, "the drag to enter the drop target", timeout=5, interval=0.05, describe=describe)
            note(f"drop target: {said('enter ')[0]}")
            # The file's picture follows the pointer; the faded card stays, and the line stays down
            # for as long as the drag goes on, with the pointer away from it.
            under = (goal[0] + 12, goal[1] + 12)
            wait_until(lambda: t.shows(under, RED), f"the dragged picture to show under the pointer at {under}",
                       timeout=2, describe=t.describe(under))
            t.s.screenshot("6-dragging")
            hold(lambda: not t.bare(card.centre) and not t.shows(card.centre, RED),
                 "the line staying down during the drag, the card faded", 0.8, describe=t.describe(card.centre))
            note(f"the card on the line during the drag: {t.pixel(card.centre)} at its centre")
        finally:
            t.display.xdotool("mouseup", "1")
        drops = wait_until(lambda: said("drop "), "the drop target to receive the drop", timeout=5, describe=describe)
        note(f"drop target: {drops}")
        expect_equal(drops, [f"drop copy {file_url(path)}"], "what the drop target received")
        t.run.wait_for_log("Drag ended with operation 1", timeout=5)
        expect(path.exists(), f"{path} must stay in its folder after a copy")
        hold(lambda: t.s.world.pegged() == [str(path)], '"pegged" keeping the dragged card', 1.0,
             describe=t.s.describe)
        t.wait_up(card, "the line to go up after the drop, the pointer away", timeout=3)
    finally:
        target.stop()
    # Still on the line: it comes down with it, whole.
    t.bring_down(card, RED)


# 7. Through the panel

def rope_grey(pixel):
    """The rope's grey body over a white window."""
    r, g, b = pixel[:3]
    return max(r, g, b) - min(r, g, b) <= 12 and 100 <= (r + g + b) / 3 <= 200


def click_through(t, path):
    card = t.card(path)
    p = t.panel
    message = t.display.start_client("xmessage", "xmessage", "-name", "Underneath",
                                     "-geometry", f"250x120+{p.x + 200}+{p.y}", "under")
    window = wait_until(lambda: (t.display.find_windows(name="^Underneath$") or [None])[0],
                        "the xmessage window", timeout=10)
    client = t.display.window_geometry(window)
    tree = t.display.tool("xwininfo", "-tree", "-id", window).stdout.decode()
    children = [tuple(int(v) for v in (m[3], m[4], m[1], m[2])) for m in
                re.finditer(r"^\s+0x[0-9a-f]+ .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$", tree, re.M)]
    expect(children, f"xmessage's window has no child windows:\n{tree}")
    button = max(children, key=lambda c: c[1])  # the okay button is its lowest child
    note(f"xmessage window {client}, its okay button {button}")
    expect(p.contains(button[0], button[1]) and p.contains(button[0] + button[2], button[1] + button[3])
           and button[0] + button[2] < card.rect[0] - 4,
           f"the okay button {button} must lie under the panel {p!r}, left of the card {card.rect}")

    t.bring_down(card, RED)
    centre = (button[0] + button[2] // 2, button[1] + button[3] // 2)
    t.display.move_pointer(*centre)
    # The panel lies over the window: the rope shows across the message's white text box.
    x = client[0] + client[2] - 40
    rope = round(p.rope_y(x - p.x))
    column = range(rope - 6, rope + 7)
    picture = t.display.grab()
    write_png(picture, t.s.out_dir / "7-under-the-panel.png")
    found = [y for y in column if rope_grey(picture.pixel(x, y))]
    expect(found, f"the rope must show over the xmessage window at x {x} near y {rope}: "
           f"{[picture.pixel(x, y)[:3] for y in column]}")
    note(f"the rope crosses the xmessage window at ({x}, {found[0]}); computed y {rope}")
    expect(all(near(picture.pixel(x, y), (255, 255, 255), 40) for y in (found[0] - 8, found[-1] + 8)),
           f"the xmessage text box should be white around the rope at x {x}")
    expect(t.shows(card.centre, RED), "the line must be down when the click beside the card is made",
           describe=t.describe(card.centre))
    t.display.xdotool("click", "1")
    status = message.wait(5)
    if status is None:
        message.stop()
        raise ScenarioFailure(f"the click at {centre}, through the panel, did not reach xmessage's okay button "
                              f"under it: xmessage still ran 5 s later (input shape of the panel window: "
                              f"{t.display.input_shape(p.window)})")
    expect_equal(status, 0, "xmessage's exit status after its okay button was clicked")
    expect(t.shows(card.centre, RED), "the line must stay down after a click beside the cards",
           describe=t.describe(card.centre))


def scenario(s):
    inbox = s.world.inbox
    inbox.mkdir(parents=True, exist_ok=True)
    # Screenshots land in the inbox folder itself, so every card is an inbox capture.
    s.world.point_screenshots_at(inbox)
    s.world.write_defaults(SETTLED)

    # The desktop's opener, first on the program's PATH: a stand-in that records its arguments,
    # tab-separated, one run a line.
    bin_dir = s.world.folder("bin")
    record = s.out_dir / "xdg-open.calls"
    opener = bin_dir / "xdg-open"
    opener.write_text(f"#!/bin/sh\n(IFS=\"$(printf '\\t')\"; echo \"$*\") >> '{record}'\n")
    opener.chmod(0o755)

    s.display.move_pointer(*MIDDLE)
    run = s.program.start(env={"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"})
    run.wait_for_log(RUNNING)

    s.step("a capture hangs and peeks")
    first = save_by_rename(inbox / FIRST_NAME, png_bytes(*CAPTURE, RED))
    s.wait_for_pegged([first])
    panel = find_panel(s)
    note(f"panel window {panel.window:#x}: {panel!r}; work area {s.display.work_area()}")
    t = Touching(s, run, panel)
    t.wait_down(t.card(first), RED, "the new card to peek", timeout=5)
    s.screenshot("0-peek")

    steps = [
        ("1. the line comes down while the pointer rests in the top bar, and goes up when it leaves",
         lambda: reveal_by_top_bar(t, first)),
        ("2. a click on a card copies its PNG bytes and its file URL", lambda: copy_by_click(t, first)),
        ("3. a double click on a card opens it with the default application",
         lambda: open_by_double_click(t, first, record)),
        ("4. a click on the corner of an inbox capture's card sends it to the Trash",
         lambda: trash_by_corner(t, first, inbox)),
        ("5. a right click on a card shows its menu; Escape closes it", lambda: card_menu(t, first)),
        ("6. a card dragged onto another program hands it the file",
         lambda: drag_out(t, first, s.tools["drop-target"])),
        ("7. a click beside the cards reaches the window under the panel", lambda: click_through(t, first)),
    ]
    failures = []
    run_steps(s, t, steps, failures)

    for message in run.errors():
        note(f"the program logged an error: {message}")
    if failures:
        raise ScenarioFailure("\n".join(failures))


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "touching", compositor=True, tools=("drop-target",)))
