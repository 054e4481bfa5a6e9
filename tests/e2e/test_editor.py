#!/usr/bin/env python3
"""The image editor, end to end: "Edit" in a card's menu opens the editor window on the capture; a
rectangle, an arrow and a mosaic stroke dragged on the canvas with their tools, a word typed with the text
tool, and Done make a new "-编辑-" image in the inbox folder with the four marks burnt in, which hangs as a
new card and is on the clipboard as PNG with the editor's marker; "Extract Text" reads the capture's
text into the sidebar and "Copy All Text" puts it on the clipboard."""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    MIDDLE, SETTLED, Touching, choose_menu_row, expect, expect_equal, find_panel, near, note, read_png, require_tool,
    run_scenario, save_by_rename, wait_until,
)

RUNNING = "Pegwillow is running"
# A text band on white over a blue field; the card's centre shows the blue.
CAPTURE = (800, 400)
TEXT_BAND = 160
BLUE = (40, 60, 200)
LINES = ["Quarterly report ready", "Meeting moved to Friday"]
# The menu of a capture outside the inbox folder: Copy, Open, Quick Look, Edit, …
EDIT_ROW = 3
MARKER = "app.pegwillow.editor-result"
RED = (255, 0, 0)

# Toolbar buttons in order, then the marks made with them (capture pixels).
RECTANGLE_TOOL, ARROW_TOOL, MOSAIC_TOOL, TEXT_TOOL, EXTRACT = range(5)
BOX = ((300, 220), (560, 360))
ARROW = ((620, 380), (760, 200))
ARROW_MIDDLE = (690, 290)
# Across "Quarterly" on the first text line; the medium brush is 32 pixels wide.
MOSAIC = ((50, 52), (250, 52))
MOSAIC_PROBE = (60, 42, 180, 20)  # x, y, width, height: well inside the brush
WORD = "Hello"
TEXT_AT = (60, 200)
TEXT_PROBE = (60, 200, 200, 50)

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
         "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "32", *draw, "-depth", "8", "png:-"],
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
    layout = Layout(geometry)
    centre = layout.on_image(CAPTURE[0] / 2, 300)
    # The line came down for the card's menu; away from it, it goes up and uncovers the toolbar.
    s.display.move_pointer(*centre)
    toolbar = (layout.x + 700, layout.y + TOOLBAR // 2)
    look = lambda point: s.display.grab(*point, 1, 1).pixel(0, 0)  # noqa: E731
    wait_until(lambda: near(look(centre), BLUE, 20) and near(look(toolbar), (247, 247, 247), 6),
               "the editor's canvas and toolbar to show", timeout=5,
               describe=lambda: f"canvas {look(centre)}, toolbar {look(toolbar)}")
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


def luminance(pixels):
    return [0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] for p in pixels]


def variance(values):
    mean = sum(values) / len(values)
    return sum((v - mean) ** 2 for v in values) / len(values)


def reds(pixels):
    return sum(1 for p in pixels if near(p, RED, 60))


def drag(s, start, end, steps=10):
    """Presses at start, moves to end in steps (each one seen by the server before the next) and releases."""
    s.display.xdotool("mousemove", "--sync", *start, "mousedown", "1")
    for k in range(1, steps + 1):
        s.display.xdotool("mousemove", "--sync", round(start[0] + (end[0] - start[0]) * k / steps),
                          round(start[1] + (end[1] - start[1]) * k / steps))
    s.display.xdotool("mouseup", "1")


def on_screen(s, layout, box):
    """The pixels the canvas shows for a box of capture pixels (x, y, width, height)."""
    x, y, width, height = box
    at = layout.on_image(x, y)
    size = (max(1, round(width * layout.scale)), max(1, round(height * layout.scale)))
    return s.display.grab(*at, *size).region(0, 0, *size)


def click(s, point):
    s.display.xdotool("mousemove", "--sync", *point, "click", "1")


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)
    s.display.move_pointer(*MIDDLE)
    run = s.program.start()
    run.wait_for_log(RUNNING)
    capture = save_by_rename(shots / "Screenshot 1.png", capture_bytes(), marked=True)
    s.wait_for_pegged([capture])
    t = Touching(s, run, find_panel(s))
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

    s.step("2. a rectangle, an arrow, a mosaic stroke and a text, each with its tool; then Done")
    source = read_png(capture)
    screen = lambda point: s.display.grab(*point, 1, 1).pixel(0, 0)  # noqa: E731

    # A quarter down the left edge: the selection's handles sit at the corners and the middle.
    edge = layout.on_image(BOX[0][0], (3 * BOX[0][1] + BOX[1][1]) / 4)
    click(s, layout.toolbar(RECTANGLE_TOOL))
    drag(s, layout.on_image(*BOX[0]), layout.on_image(*BOX[1]))
    wait_until(lambda: near(screen(edge), RED, 60), "the rectangle's left edge to show red on the canvas",
               timeout=5, describe=lambda: f"at {edge}: {screen(edge)}")

    arrow_middle = layout.on_image(*ARROW_MIDDLE)
    click(s, layout.toolbar(ARROW_TOOL))
    drag(s, layout.on_image(*ARROW[0]), layout.on_image(*ARROW[1]))
    wait_until(lambda: near(screen(arrow_middle), RED, 60), "the arrow to show red on the canvas", timeout=5,
               describe=lambda: f"at {arrow_middle}: {screen(arrow_middle)}")

    # The probe as the canvas shows it: the capture's text there before, cells of one colour after.
    mosaic_shown = lambda: variance(luminance(on_screen(s, layout, MOSAIC_PROBE)))  # noqa: E731
    before = mosaic_shown()
    click(s, layout.toolbar(MOSAIC_TOOL))
    drag(s, layout.on_image(*MOSAIC[0]), layout.on_image(*MOSAIC[1]))
    wait_until(lambda: mosaic_shown() < before / 2, "the mosaic to show on the canvas", timeout=5,
               describe=lambda: f"variance {mosaic_shown():.0f}, {before:.0f} before")

    text_shown = lambda: reds(on_screen(s, layout, TEXT_PROBE))  # noqa: E731
    click(s, layout.toolbar(TEXT_TOOL))
    click(s, layout.on_image(*TEXT_AT))
    s.display.xdotool("type", "--delay", "40", WORD)
    # Choosing another tool commits the text; the preview then renders it.
    click(s, layout.toolbar(RECTANGLE_TOOL))
    wait_until(lambda: text_shown() > 200, "the committed text to show red on the canvas", timeout=5,
               describe=lambda: f"{text_shown()} red pixels")
    shot = read_png(s.screenshot("2-marks"))
    expect(near(shot.pixel(*edge), RED, 60), f"the rectangle's left edge shows {shot.pixel(*edge)[:3]}")
    status = shot.pixel(layout.x + 5, layout.y + layout.height - 5)
    expect(near(status, (247, 247, 247), 6), f"the status line's background is {status[:3]} with the marks")
    click(s, layout.done())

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
    expect(near(saved.pixel(300, 290), RED, 40), f"the saved rectangle's edge is {saved.pixel(300, 290)}")
    expect(near(saved.pixel(430, 290), BLUE, 10), f"inside the rectangle the saved image is {saved.pixel(430, 290)}")
    expect(near(saved.pixel(*ARROW_MIDDLE), RED, 40), f"the saved arrow's middle is {saved.pixel(*ARROW_MIDDLE)}")
    beside = (ARROW_MIDDLE[0] + 20, ARROW_MIDDLE[1])
    expect(near(saved.pixel(*beside), BLUE, 10), f"beside the saved arrow the image is {saved.pixel(*beside)}")
    head = reds(saved.region(ARROW[1][0] - 20, ARROW[1][1], 20, 20))
    expect(head > 60, f"the saved arrow's head has {head} red pixels under its tip")
    before, after = (luminance(picture.region(*MOSAIC_PROBE)) for picture in (source, saved))
    expect(variance(after) < variance(before) / 2,
           f"under the mosaic the variance is {variance(after):.0f}, the capture's text there {variance(before):.0f}")
    expect(sum(after) / len(after) < 250, "the mosaic averages the text, it does not paint it out white")
    clear = luminance(saved.region(MOSAIC[1][0] + 60, MOSAIC_PROBE[1], 60, MOSAIC_PROBE[3]))
    expect(variance(clear) > variance(after), "the text beyond the mosaic is still there")
    text_red = reds(saved.region(*TEXT_PROBE))
    expect(text_red > 150 and reds(source.region(*TEXT_PROBE)) == 0,
           f"the saved text has {text_red} pixels in the text colour (red)")
    t.display.move_pointer(*MIDDLE)
    t.wait_still("the new card to come to rest")
    t.bring_down(t.card(edited), BLUE)
    s.screenshot("2-hung")
    t.display.move_pointer(*MIDDLE)
    t.wait_up(t.card(edited), "the line to go up again")

    s.step("3. Extract Text reads the capture's lines; Copy All Text copies them")
    window, geometry = open_editor(s, t, capture, "3-editor")
    layout = Layout(geometry, sidebar=True)
    click(s, layout.toolbar(EXTRACT))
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
