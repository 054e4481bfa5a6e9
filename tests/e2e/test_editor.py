#!/usr/bin/env python3
"""The image editor, end to end: "Edit" in a card's menu opens the editor window on the capture; a
rectangle dragged on the canvas and Done make a new "-编辑-" image in the inbox folder, which hangs as a
new card and is on the clipboard as PNG with the editor's marker; "Extract Text" reads the capture's
text into the sidebar and "Copy All Text" puts it on the clipboard."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    expect, expect_equal, near, note, read_png, require_tool, run_scenario, save_by_rename, wait_until,
)
from test_touching import MIDDLE, SETTLED, Panel, Touching, choose_menu_row  # noqa: E402

RUNNING = "Pegwillow is running"
# A text band on white over a blue field; the card's centre shows the blue.
CAPTURE = (800, 400)
TEXT_BAND = 160
BLUE = (40, 60, 200)
LINES = ["Quarterly report ready", "Meeting moved to Friday"]
# The menu of a capture outside the inbox folder: Copy, Open, Quick Look, Edit, …
EDIT_ROW = 3
MARKER = "app.pegwillow.editor-result"

# The window's layout (points from the window's top-left): a 58-point toolbar whose buttons start 12 in and
# are 58 wide, 8 apart; a separator, the 44-point parameter bar, a separator; the canvas; the 28-point status.
TOOLBAR, PARAMETERS, STATUS = 58, 44, 28
CANVAS_TOP = TOOLBAR + 1 + PARAMETERS + 1
CANVAS_MARGIN = 24
SIDEBAR = 280


def capture_bytes():
    draw = []
    for i, line in enumerate(LINES):
        draw += ["-annotate", f"+40+{62 + i * 70}", line]
    result = subprocess.run(
        [require_tool("convert"), "-size", f"{CAPTURE[0]}x{CAPTURE[1]}", f"xc:rgb{BLUE}",
         "-fill", "white", "-draw", f"rectangle 0,0 {CAPTURE[0]},{TEXT_BAND - 1}",
         "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "32", *draw, "png:-"],
        capture_output=True, check=True)
    return result.stdout


def choose_edit(t, path, colour):
    choose_menu_row(t, path, colour, EDIT_ROW)


def open_editor(s, t, path, name):
    t.display.move_pointer(*MIDDLE)
    choose_edit(t, path, BLUE)
    window = wait_until(lambda: (s.display.find_windows(name="^Edit Image$", pid=t.run.pid) or [None])[0],
                        "the editor window to open", timeout=8, describe=lambda: t.run.tail(10))
    geometry = s.display.window_geometry(window)
    note(f"editor window {window:#x}: {geometry}")
    time.sleep(0.6)  # mapped and drawn
    s.screenshot(name)
    return window, geometry


class Layout:
    """Where things are in the editor window on screen."""

    def __init__(self, geometry, sidebar=False):
        self.x, self.y, self.width, self.height = geometry
        canvas_width = self.width - (SIDEBAR if sidebar else 0)
        canvas_height = self.height - CANVAS_TOP - STATUS
        scale = min((canvas_width - 2 * CANVAS_MARGIN) / CAPTURE[0], (canvas_height - 2 * CANVAS_MARGIN) / CAPTURE[1])
        self.scale = scale
        self.image_x = self.x + (canvas_width - CAPTURE[0] * scale) / 2
        self.image_y = self.y + CANVAS_TOP + (canvas_height - CAPTURE[1] * scale) / 2

    def on_image(self, px, py):
        return round(self.image_x + px * self.scale), round(self.image_y + py * self.scale)

    def toolbar(self, index):
        return self.x + 12 + index * 66 + 29, self.y + TOOLBAR // 2

    def done(self):
        return self.x + self.width - 12 - 35, self.y + TOOLBAR // 2

    def copy_all(self):
        return self.x + self.width - SIDEBAR // 2, self.y + self.height - STATUS - 12 - 14


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)
    s.display.move_pointer(*MIDDLE)
    run = s.program.start()
    run.wait_for_log(RUNNING)
    capture = save_by_rename(shots / "Screenshot 1.png", capture_bytes(), marked=True)
    s.wait_for_pegged([capture])
    panel = wait_until(lambda: (s.display.find_windows(name="^Pegwillow$") or [None])[0], "the panel window",
                       timeout=5)
    t = Touching(s, run, Panel(panel, *s.display.window_geometry(panel)))
    original = capture.read_bytes()

    s.step("1. Edit in the card's menu opens the editor on the capture")
    window, geometry = open_editor(s, t, capture, "1-editor")
    expect_equal(geometry[2:], (1160, 780), "the editor window's size on a 1440 x 900 screen")
    layout = Layout(geometry)
    shot = read_png(s.out_dir / "1-editor.png")
    centre = shot.pixel(*layout.on_image(CAPTURE[0] / 2, 300))
    expect(near(centre, BLUE, 20), f"the canvas shows {centre[:3]} in the capture's blue field, not {BLUE}")
    status = shot.pixel(layout.x + 5, layout.y + layout.height - 5)
    expect(near(status, (247, 247, 247), 6), f"the status line's background is {status[:3]}")

    s.step("2. a rectangle dragged on the blue field, then Done")
    start, end = layout.on_image(300, 220), layout.on_image(560, 360)
    s.display.xdotool("mousemove", "--sync", *start, "mousedown", "1")
    for k in range(1, 11):
        s.display.xdotool("mousemove", "--sync", round(start[0] + (end[0] - start[0]) * k / 10),
                          round(start[1] + (end[1] - start[1]) * k / 10))
        time.sleep(0.02)
    s.display.xdotool("mouseup", "1")
    time.sleep(0.8)  # the preview renders
    s.screenshot("2-rectangle")
    # A quarter down the left edge: the selection's handles sit at the corners and the middle.
    edge = read_png(s.out_dir / "2-rectangle.png").pixel(start[0], (3 * start[1] + end[1]) // 4)
    expect(near(edge, (255, 0, 0), 60), f"the rectangle's left edge shows {edge[:3]}, not red")
    s.display.xdotool("mousemove", "--sync", *layout.done(), "click", "1")

    inbox = s.world.inbox
    edited = wait_until(lambda: ([p for p in inbox.glob("*.png") if "-编辑-" in p.name] or [None])[0],
                        "an edited image in the inbox folder", timeout=10,
                        describe=lambda: f"inbox: {sorted(p.name for p in inbox.glob('*'))}\n{run.tail(10)}")
    expect(edited.name.startswith("Screenshot 1-编辑-"), f"the edited image is named {edited.name}")
    s.wait_for_pegged([capture, edited])
    wait_until(lambda: window not in s.display.find_windows(pid=run.pid), "the editor window to close", timeout=5)
    targets = s.display.clipboard_targets()
    expect({"image/png", MARKER} <= set(targets), f"the clipboard offers {targets}")
    expect_equal(s.display.clipboard(MARKER), b"1", "the editor's marker on the clipboard")
    expect(s.display.clipboard("image/png") == edited.read_bytes(), "the clipboard's PNG is not the edited file")
    expect(capture.read_bytes() == original, "the capture itself changed")
    saved = read_png(edited)
    expect_equal((saved.width, saved.height), CAPTURE, "the edited image's size")
    expect(near(saved.pixel(300, 290), (255, 0, 0), 40), f"the saved rectangle's edge is {saved.pixel(300, 290)}")
    expect(near(saved.pixel(430, 290), BLUE, 10), f"inside the rectangle the saved image is {saved.pixel(430, 290)}")
    t.display.move_pointer(*MIDDLE)
    t.wait_still("the new card to come to rest")
    t.bring_down(t.card(edited), BLUE)
    s.screenshot("2-hung")
    t.display.move_pointer(*MIDDLE)
    t.wait_up(t.card(edited), "the line to go up again")

    s.step("3. Extract Text reads the capture's lines; Copy All Text copies them")
    window, geometry = open_editor(s, t, capture, "3-editor")
    layout = Layout(geometry, sidebar=True)
    s.display.xdotool("mousemove", "--sync", *layout.toolbar(4), "click", "1")
    expected = "\n".join(LINES).encode()

    def copied():
        s.display.xdotool("mousemove", "--sync", *layout.copy_all(), "click", "1")
        return s.display.clipboard("UTF8_STRING") == expected
    wait_until(copied, "Copy All Text to put the recognised lines on the clipboard", timeout=20, interval=0.5,
               describe=lambda: f"clipboard: {s.display.clipboard('UTF8_STRING')!r}\n{run.tail(10)}")
    s.screenshot("3-extracted")
    targets = s.display.clipboard_targets()
    expect(MARKER not in targets and "image/png" not in targets, f"the text copy offers {targets}")

    s.step("4. Cancel closes an editor without marks at once")
    s.display.xdotool("mousemove", "--sync", layout.x + layout.width - 12 - 70 - 8 - 30, layout.y + TOOLBAR // 2,
                      "click", "1")
    wait_until(lambda: window not in s.display.find_windows(pid=run.pid), "the editor window to close on Cancel",
               timeout=5, describe=lambda: run.tail(10))
    expect_equal(s.world.pegged(), [str(capture), str(edited)], '"pegged" after the editor closed')


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "editor"))
