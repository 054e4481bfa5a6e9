#!/usr/bin/env python3
"""Copying and saving a copy of a card, end to end: a click on a screenshot's card puts it on the
clipboard as PNG (the file's own bytes for a PNG, converted for a JPEG) and the card says "Copied";
"Save As" in the card's menu opens a save dialog, a name typed without extension gets the capture's
own, the copy is byte-identical, the next dialog opens in the folder last saved to, and a copy saved
into a watched folder does not hang as a new card."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    MIDDLE, SETTLED, Touching, choose_menu_row, expect, expect_equal, find_panel, hold, near, note, png_bytes,
    read_png, require_tool, run_scenario, save_by_rename, wait_until,
)

RUNNING = "Pegwillow is running"
CAPTURE = (400, 300)
RED, BLUE = (210, 40, 40), (40, 60, 200)
# The menu of a capture outside the inbox folder: Copy, Open, Quick Look, Edit, Markup, Show in Folder, Save As.
SAVE_AS_ROW = 6


def jpeg_bytes(width, height, colour):
    result = subprocess.run([require_tool("convert"), "-size", f"{width}x{height}", f"xc:rgb{colour}", "-quality",
                             "95", "jpg:-"], capture_output=True, check=True)
    return result.stdout


def png_size(data):
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"not a PNG: {data[:16]!r}")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def tag_band(card):
    """Below the card, where its "Copied" tag shows."""
    x, y, w, _ = card.rect
    return round(x), round(card.rect[1] + card.rect[3] + 6), round(w), 40


def changed_pixels(a, b):
    return sum(1 for y in range(a.height) for x in range(a.width) if not near(a.pixel(x, y), b.pixel(x, y), 24))


def click_copies(t, path, colour, name):
    """Clicks the card once the auto-copy is done; returns the clipboard's image/png."""
    card = t.card(path)
    wait_until(lambda: "image/png" in t.display.clipboard_targets(), "the auto-copy to put the screenshot on the "
               "clipboard", timeout=8, describe=lambda: t.run.tail(10))
    t.bring_down(card, colour)
    time.sleep(1.5)  # the auto-copy's own "Copied" tag is gone after 1.2 s
    band = tag_band(card)
    before = t.display.grab(*band)
    taken = t.display.clipboard("TIMESTAMP")
    t.display.xdotool("click", "1")
    wait_until(lambda: t.display.clipboard("TIMESTAMP") not in (None, taken), "the click to take the clipboard",
               timeout=5, describe=lambda: t.run.tail(10))
    wait_until(lambda: changed_pixels(before, t.display.grab(*band)) > 150,
               f"the \"Copied\" tag to show below the card, in {band}", timeout=2, interval=0.05)
    t.s.screenshot(f"{name}-copied")
    expect({"image/png", "text/uri-list"} <= set(t.display.clipboard_targets()),
           f"the clipboard offers {t.display.clipboard_targets()}")
    return t.display.clipboard("image/png") or b""


def open_with_menu(t, path, colour):
    """Chooses Save As in the card's menu."""
    choose_menu_row(t, path, colour, SAVE_AS_ROW)


def open_save_dialog(t, path, colour, name):
    open_with_menu(t, path, colour)
    dialog = wait_until(lambda: (t.display.find_windows(name="^Save As$", pid=t.run.pid) or [None])[0],
                        "the Save As dialog to open", timeout=8, describe=lambda: t.run.tail(10))
    time.sleep(0.5)  # drawn and listed
    t.s.screenshot(f"{name}-dialog")
    note(f"save dialog {dialog:#x}: {t.display.window_geometry(dialog)}")
    return dialog


def type_name(t, dialog, text, closes=True):
    t.display.xdotool("windowfocus", "--sync", dialog)
    t.display.xdotool("key", "--clearmodifiers", "ctrl+a")
    t.display.xdotool("type", "--delay", "15", text)
    t.display.xdotool("key", "Return")
    if closes:
        wait_until(lambda: dialog not in t.display.find_windows(pid=t.run.pid), "the dialog to close on Return",
                   timeout=5, describe=lambda: t.run.tail(10))


def save_windows(t):
    """The dialog and any question or message it shows: all are titled Save As."""
    return t.display.find_windows(name="^Save As$", pid=t.run.pid)


def wait_for_message(t, dialog, what):
    """A window the dialog shows over itself, while it stays open."""
    box = wait_until(lambda: ([w for w in save_windows(t) if w != dialog] or [None])[0], what, timeout=5,
                     describe=lambda: f"windows: {save_windows(t)}\n{t.run.tail(10)}")
    time.sleep(0.4)  # drawn
    return box


def wait_for_copy(t, copy, source):
    wait_until(lambda: copy.exists() and copy.read_bytes() == source.read_bytes(),
               f"{copy} to be written, byte for byte the capture {source.name}", timeout=8,
               describe=lambda: f"exists: {copy.exists()}; in {copy.parent}: "
                                f"{sorted(p.name for p in copy.parent.iterdir())}\n{t.run.tail(10)}")


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.folder("Pictures")
    exports = s.world.folder("Exports")
    # The Desktop is watched for any new image.
    s.world.write_defaults({**SETTLED, "extraFolders": [str(s.world.desktop)]})
    s.display.move_pointer(*MIDDLE)
    run = s.program.start()
    run.wait_for_log(RUNNING)

    s.step("1. a click on a tagged PNG screenshot copies its own bytes, and the card says Copied")
    png = save_by_rename(shots / "Screenshot 1.png", png_bytes(*CAPTURE, RED), marked=True)
    s.wait_for_pegged([png])
    t = Touching(s, run, find_panel(s))
    data = click_copies(t, png, RED, "1")
    expect(data == png.read_bytes(), f"the clipboard's image/png is {len(data)} bytes, not the file's own "
           f"{png.stat().st_size}")

    s.step("2. a click on a tagged JPEG screenshot copies it as PNG of the same size")
    jpeg = save_by_rename(shots / "Screenshot 2.jpg", jpeg_bytes(*CAPTURE, BLUE), marked=True)
    s.wait_for_pegged([png, jpeg])
    t.display.move_pointer(*MIDDLE)
    t.wait_still("the two cards to come to rest")
    data = click_copies(t, jpeg, BLUE, "2")
    expect_equal(png_size(data), CAPTURE, "the size of the clipboard's PNG")
    (s.out_dir / "2-clipboard.png").write_bytes(data)
    centre = read_png(s.out_dir / "2-clipboard.png").pixel(CAPTURE[0] // 2, CAPTURE[1] // 2)
    expect(near(centre, BLUE, 12), f"the clipboard's PNG shows {centre[:3]} in its middle, not {BLUE}")

    s.step("3. Save As with a name without extension writes an identical copy with the capture's extension")
    t.display.move_pointer(*MIDDLE)
    dialog = open_save_dialog(t, png, RED, "3")
    type_name(t, dialog, str(exports / "Saved copy"))
    copy = exports / "Saved copy.png"
    wait_for_copy(t, copy, png)
    s.wait_for_defaults(lambda d: d.get("lastSuccessfulSaveDirectory") == str(exports.resolve()),
                        f"lastSuccessfulSaveDirectory to be {exports}")
    expect(png.exists() and png.read_bytes() == copy.read_bytes(), "the capture itself changed")

    s.step("4. the next Save As opens in the folder saved to last")
    t.display.move_pointer(*MIDDLE)
    dialog = open_save_dialog(t, jpeg, BLUE, "4")
    type_name(t, dialog, "Second copy")
    wait_for_copy(t, exports / "Second copy.jpg", jpeg)
    expect(not (s.world.home / "Pictures" / "Second copy.jpg").exists(), "the copy went to Pictures")

    s.step("5. a copy saved into a watched folder does not hang as a new card")
    t.display.move_pointer(*MIDDLE)
    dialog = open_save_dialog(t, png, RED, "5")
    type_name(t, dialog, str(s.world.desktop / "On the desktop"))
    mine = s.world.desktop / "On the desktop.png"
    wait_for_copy(t, mine, png)
    hold(lambda: s.world.pegged() == [str(png), str(jpeg)], '"pegged" staying without the saved copy', 2.0,
         describe=s.describe)
    # The Desktop's watcher does hang what another program saves there.
    other = save_by_rename(s.world.desktop / "Other.png", png_bytes(*CAPTURE, (40, 170, 60)))
    s.wait_for_pegged([png, jpeg, other])

    s.step("6. replacing a file on the line, after the dialog asked, refreshes its card")
    t.display.move_pointer(*MIDDLE)
    t.wait_still("the new card to come to rest")
    dialog = open_save_dialog(t, png, RED, "6")
    type_name(t, dialog, str(other), closes=False)
    wait_for_message(t, dialog, "the dialog to ask whether to replace Other.png")
    s.screenshot("6-replace-question")
    expect(other.read_bytes() != png.read_bytes(), "Other.png was replaced before the question was answered")
    t.display.xdotool("key", "alt+r")
    wait_for_copy(t, other, png)
    wait_until(lambda: dialog not in t.display.find_windows(pid=t.run.pid), "the dialog to close after Replace",
               timeout=5)
    t.display.move_pointer(*MIDDLE)
    t.bring_down(t.card(other), RED)
    s.screenshot("6-replaced")
    expect_equal(s.world.pegged(), [str(png), str(jpeg), str(other)], '"pegged" after replacing a file on it')

    s.step("7. another extension is refused in the dialog, which stays open; cancelling ends the save")
    t.display.move_pointer(*MIDDLE)
    dialog = open_save_dialog(t, png, RED, "7")
    type_name(t, dialog, str(exports / "Wrong.jpg"), closes=False)
    wait_for_message(t, dialog, "the dialog to show why the name is refused")
    s.screenshot("7-refused")
    t.display.xdotool("key", "Return")
    wait_until(lambda: save_windows(t) == [dialog], "the message to close, the dialog staying open", timeout=5,
               describe=lambda: f"windows: {save_windows(t)}")
    expect(not (exports / "Wrong.jpg").exists(), "a refused name was written")

    s.step("8. Save As on another card while the dialog is open starts no second save")
    # The line stays usable beside the open dialog.
    open_with_menu(t, jpeg, BLUE)
    hold(lambda: save_windows(t) == [dialog], "one dialog only", 1.0, describe=lambda: f"windows: {save_windows(t)}")
    t.display.xdotool("windowfocus", "--sync", dialog)
    t.display.xdotool("key", "Escape")
    wait_until(lambda: not save_windows(t), "the dialog to close on Escape", timeout=5)
    expect_equal(sorted(p.name for p in exports.iterdir()), ["Saved copy.png", "Second copy.jpg"],
                 "what the Exports folder holds")
    t.display.move_pointer(*MIDDLE)
    dialog = open_save_dialog(t, jpeg, BLUE, "8")
    t.display.xdotool("key", "Escape")
    wait_until(lambda: not save_windows(t), "the new dialog to close on Escape", timeout=5)

    for message in run.errors():
        note(f"the program logged an error: {message}")
    expect_equal(run.errors(), [], "errors in the log")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "export", compositor=True))
