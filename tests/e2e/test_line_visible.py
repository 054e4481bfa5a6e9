#!/usr/bin/env python3
"""The line as a user sees it, on two heads with a compositor: cards at their places under the
sagging rope of a transparent panel, clicks that pass through the panel to the window underneath,
and a capture taken on the other head flying from where it was taken to its card there."""

import math
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    BACKGROUND, LEFT, RIGHT, SETTLED, ScenarioFailure, expect, expect_equal, near, note, png_bytes, run_scenario,
    save_by_rename, wait_until, write_png,
)
from harness.core import timeout_scale  # noqa: E402

RUNNING = "Pegwillow is running"

# Medium cards: 150 x 104 points, 174 from centre to centre, a 210-point panel; the
# picture is fitted into 136 x 104 and framed by 4 points of glass on every side.
PITCH = 174
PANEL_HEIGHT = 210
PICTURE_BOX = (136, 104)
GLASS = 4
# From the top of the clothespin (the point a card turns about) to the top of the card.
PIN_TO_CARD = 14
ARC = 30  # how far a flight bulges above the straight line, half-way

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
MAGENTA, CYAN, YELLOW = (255, 0, 255), (0, 255, 255), (255, 255, 0)
CAPTURE = (1200, 800)
# Taken on the right head: top-left origin, y downward, as the screenshot tool records it.
FLOWN = (800, 600)
FLOWN_RECT = (1700, 200, 800, 600)
MARK = (200, 150)  # the block in the middle of the flown capture

# The pointer rests inside the panel, away from the cards, so the line stays down
# however long the checks take; the left head's panel starts at 0, the right one at 1440.
REST = (60, 185)


class Panel:
    """The line panel as the X server has it."""

    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}"

    def sag(self):
        return min(0.018 * self.width, 30)

    def rope_y(self, x):
        """The rope's height under x (both from the panel's top left)."""
        t = x / self.width
        return 10 + 4 * self.sag() * t * (1 - t)

    def card_xs(self, count):
        """Centres of count cards when all fit, from the panel's left edge, oldest first."""
        if count <= 1:
            return [self.width / 2]
        step = min(PITCH, max(0, self.width - 200) / (count - 1))
        return [self.width / 2 + (i - (count - 1) / 2) * step for i in range(count)]

    def cards(self, sizes):
        """Where the cards of captures of these pixel sizes hang, oldest first."""
        return [Card(self, x, size) for x, size in zip(self.card_xs(len(sizes)), sizes)]


class Card:
    """One card as it should appear: its picture fitted into the box, hung from the rope."""

    def __init__(self, panel, x, capture_size):
        k = min(PICTURE_BOX[0] / capture_size[0], PICTURE_BOX[1] / capture_size[1])
        self.picture = (capture_size[0] * k, capture_size[1] * k)
        self.rope = panel.rope_y(x)
        self.x = panel.x + x
        # The card turns about the top of its clothespin, 9.5 points above the rope.
        self.pivot = (self.x, panel.y + self.rope - 9.5)
        self.reach = PIN_TO_CARD + GLASS + self.picture[1] / 2
        width, height = self.picture[0] + 2 * GLASS, self.picture[1] + 2 * GLASS
        self.rect = (self.x - width / 2, panel.y + self.rope + 4.5, width, height)

    def centre(self, angle=0.0):
        """The picture's centre on screen with the card turned clockwise by angle (radians)."""
        return (self.pivot[0] - self.reach * math.sin(angle), self.pivot[1] + self.reach * math.cos(angle))


def colour_match(colour, tolerance=60):
    return lambda pixel: near(pixel, colour, tolerance)


def blend_match(colour, other, tolerance=40):
    """Any mix of two colours: a picture of two colours scaled smoothly shows their blend where they meet."""
    def match(pixel):
        span = [b - a for a, b in zip(colour, other)]
        share = sum((p - a) * d for p, a, d in zip(pixel, colour, span)) / sum(d * d for d in span)
        share = min(1.0, max(0.0, share))
        return near(pixel, [a + d * share for a, d in zip(colour, span)], tolerance)
    return match


def measure_card(picture, card, match):
    """Finds the card's picture around where it should be: its centre, size and tilt as seen.
    Returns (measurement, None) or (None, what was wrong)."""
    cx, cy = (round(v) for v in card.centre())
    seen = picture.pixel(cx, cy)
    if not match(seen):
        return None, f"the pixel at the card's centre ({cx}, {cy}) is {seen[:3]}"
    left, right = picture.edge(cx, cy, -1, 0, match)[0], picture.edge(cx, cy, 1, 0, match)[0]
    middle = (left + right) // 2
    # The tilt from the bottom edge, well inside the rounded corners.
    bottoms = [picture.edge(middle + dx, cy, 0, 1, match) for dx in (-40, 40)]
    if None in bottoms:
        return None, f"the picture is narrower than 80 pixels at y {cy} (from x {left} to {right})"
    angle = math.atan((bottoms[1][1] - bottoms[0][1]) / 80)
    # A column beside the clothespin, which covers the top of the picture in the middle.
    column = middle + 15
    if not match(picture.pixel(column, cy)):
        return None, f"the picture is narrower than expected at y {cy} (from x {left} to {right})"
    top, bottom = picture.edge(column, cy, 0, -1, match)[1], picture.edge(column, cy, 0, 1, match)[1]
    # Pixel n covers n … n + 1.
    return {
        "centre": ((left + right + 1) / 2, (top + bottom + 1) / 2 - 15 * math.tan(angle)),
        "size": (right - left + 1, bottom - top + 1),
        "angle": math.degrees(angle),
    }, None


def check_card(picture, card, match, tolerance=3.0, max_angle=5.0):
    """None when the picture shows the card where and as big as it should be, turned no more
    than its resting tilt and a little swing, else why not."""
    seen, problem = measure_card(picture, card, match)
    if problem:
        return problem
    angle = math.radians(seen["angle"])
    expected_centre = card.centre(angle)
    expected_size = (card.picture[0] / math.cos(angle), card.picture[1] / math.cos(angle))
    off = [abs(a - b) for a, b in zip(seen["centre"] + seen["size"], expected_centre + expected_size)]
    if max(off) > tolerance or abs(seen["angle"]) > max_angle:
        return (f"picture centred at ({seen['centre'][0]:.1f}, {seen['centre'][1]:.1f}), "
                f"{seen['size'][0]}x{seen['size'][1]}, turned {seen['angle']:.1f}°; expected "
                f"({expected_centre[0]:.1f}, {expected_centre[1]:.1f}), "
                f"{expected_size[0]:.1f}x{expected_size[1]:.1f}")
    return None


def describe_card(picture, card, match):
    seen, problem = measure_card(picture, card, match)
    if problem:
        return problem
    c = card.centre(math.radians(seen["angle"]))
    return (f"seen at ({seen['centre'][0]:.1f}, {seen['centre'][1]:.1f}) {seen['size'][0]}x{seen['size'][1]} "
            f"turned {seen['angle']:+.1f}°, computed ({c[0]:.1f}, {c[1]:.1f}) "
            f"{card.picture[0]:.1f}x{card.picture[1]:.1f}")


def wait_for_cards(s, cards, matches, what):
    """Waits until every card shows where it should (they drop and swing for a while first) and
    returns the screen grab that showed it."""
    last = {}

    def settled():
        picture = s.display.grab()
        last["picture"] = picture
        return picture if all(check_card(picture, c, m) is None for c, m in zip(cards, matches)) else None

    def describe():
        picture = last.get("picture")
        if picture is None:
            return ""
        return "\n".join(f"  card {i}: {check_card(picture, c, m) or 'as expected'}"
                         for i, (c, m) in enumerate(zip(cards, matches)))

    picture = wait_until(settled, what, timeout=8, interval=0.1, describe=describe)
    for i, (card, match) in enumerate(zip(cards, matches)):
        note(f"card {i}: {describe_card(picture, card, match)}")
    return picture


def rope_grey(pixel):
    """The rope's mid-grey body, over the blue-grey root or over a white window alike."""
    r, g, b = pixel[:3]
    return max(r, g, b) - min(r, g, b) <= 12 and 100 <= (r + g + b) / 3 <= 200


def find_rope(picture, panel, x, reach=5):
    """The y of the rope's grey body nearest to where it should be under panel x, or None."""
    expected = panel.y + panel.rope_y(x)
    found = [y for y in range(round(expected) - reach, round(expected) + reach + 1)
             if rope_grey(picture.pixel(round(panel.x + x), y))]
    return min(found, key=lambda y: abs(y - expected)) if found else None


def panel_window(s):
    ids = s.display.find_windows(name="^Pegwillow$")
    return ids[0] if len(ids) == 1 else None


def panel_geometry(s):
    window = panel_window(s)
    return Panel(*s.display.window_geometry(window)) if window else None


def visible_frame(s, head):
    """The part of a head outside the tray's strut: the work area the window manager publishes
    (one for the whole desktop) cut down to the head."""
    area = s.display.work_area() or head
    left, top = max(head[0], area[0]), max(head[1], area[1])
    right, bottom = min(head[0] + head[2], area[0] + area[2]), min(head[1] + head[3], area[1] + area[3])
    return left, top, right - left, bottom - top


def wait_for_panel_on(s, head, what):
    """Waits for the panel along the top of a head, as wide as the head. With two screens Qt leaves
    the tray's strut in a screen's available area on some runs and takes it out on others (left in
    when the work area was published before start-up, taken out when it changed afterwards), so
    the panel may start at the top of the head or at the top of its visible frame."""
    frame = visible_frame(s, head)
    expected = {(head[0], head[1], head[2], PANEL_HEIGHT), (frame[0], frame[1], frame[2], PANEL_HEIGHT)}
    shown = " or ".join(f"{w}x{h}+{x}+{y}" for x, y, w, h in sorted(expected))

    def placed():
        panel = panel_geometry(s)
        return panel if panel and (panel.x, panel.y, panel.width, panel.height) in expected else None
    panel = wait_until(placed, f"{what}: {shown}", timeout=5,
                       describe=lambda: f"the panel window is {panel_geometry(s)!r}")
    note(f"panel window: {panel!r} (the head: {head}, its visible frame: {frame})")
    return panel


def check_root_colour(picture, points, what):
    for x, y in points:
        seen = picture.pixel(x, y)
        expect(near(seen, BACKGROUND, 3), f"{what}: the pixel at ({x}, {y}) is {seen[:3]}, "
               f"not the root window's {BACKGROUND}")


# The three cards on the left head

def hang_three(s, shots):
    s.display.move_pointer(*REST)
    hung = []
    for n, colour in enumerate((RED, GREEN, BLUE), start=1):
        hung.append(save_by_rename(shots / f"Screenshot {n}.png", png_bytes(*CAPTURE, colour)))
        s.wait_for_pegged(hung)
        note(f"capture {n} hangs")
    panel = wait_for_panel_on(s, LEFT, "the panel on the left head, under the pointer")
    cards = panel.cards([CAPTURE] * 3)
    for i, card in enumerate(cards):
        note(f"card {i} computed: centre x {card.x:.1f}, rope at {card.rope:.2f}, card rect "
             f"({card.rect[0]:.1f}, {card.rect[1]:.1f}, {card.rect[2]:.2f}, {card.rect[3]:.2f})")
    picture = wait_for_cards(s, cards, [colour_match(c) for c in (RED, GREEN, BLUE)],
                             "the red, green and blue cards to hang at their places on the left head")
    write_png(picture, s.out_dir / "three-cards.png")

    # The rope: between the cards and beyond them, at its computed sag.
    xs = panel.card_xs(3)
    for x in (300, (xs[0] + xs[1]) / 2, (xs[1] + xs[2]) / 2, panel.width - 300):
        y = find_rope(picture, panel, x)
        expected = panel.y + panel.rope_y(x)
        column = [picture.pixel(panel.x + round(x), round(expected) + dy)[:3] for dy in range(-5, 6)]
        expect(y is not None, f"no grey rope near ({panel.x + x:.0f}, {expected:.1f}); "
               f"the column there from 5 above to 5 below: {column}")
        note(f"rope at x {panel.x + x:.0f}: seen at y {y}, computed {expected:.2f}")
        expect(abs(y - expected) <= 2.5, f"the rope at x {panel.x + x:.0f} is at y {y}, computed {expected:.2f}")

    # The panel itself is clear: the root shows through beside and below the cards, and the
    # right head is untouched.
    check_root_colour(picture, [(panel.x + 200, panel.y + 120), (panel.x + 1240, panel.y + 120),
                                (panel.x + 720, panel.y + panel.height - 12), (720, 400), (720, 880)],
                      "the panel must be transparent around its cards")
    check_root_colour(picture, [(RIGHT[0] + 640, 90), (RIGHT[0] + 640, 400)],
                      "nothing belongs on the right head yet")
    return panel, hung


# Clicks through the panel

def click_through(s, panel):
    """A window under the panel, left of the cards: a click on its button must reach it."""
    # Left of the first card, high enough that the rope crosses the message's text box.
    message = s.display.start_client("xmessage", "xmessage", "-name", "Underneath",
                                     "-geometry", f"250x120+{panel.x + 210}+{panel.y}", "under")
    window = wait_until(lambda: (s.display.find_windows(name="^Underneath$") or [None])[0],
                        "the xmessage window", timeout=10)
    client = s.display.window_geometry(window)
    note(f"xmessage window: {client}")
    button = _lowest_child(s, window)
    note(f"its okay button: {button}")
    first_card = panel.cards([CAPTURE] * 3)[0]
    expect(button[1] + button[3] < panel.y + panel.height and button[0] + button[2] < first_card.rect[0] - 4,
           f"the okay button {button} must lie under the panel {panel!r} and left of the cards")

    # The line is down over the window: its rope shows across the message's white text box.
    def rope_over_window():
        picture = s.display.grab()
        x = client[0] + client[2] - 40 - panel.x
        return picture if find_rope(picture, panel, x, reach=3) else None
    picture = wait_until(rope_over_window, "the rope to show over the xmessage window", timeout=5)
    write_png(picture, s.out_dir / "under-the-panel.png")
    x = client[0] + client[2] - 40
    white = picture.pixel(x, client[1] + 45)
    expect(near(white, (255, 255, 255), 40), f"the xmessage text box under the rope should be white, "
           f"the pixel at ({x}, {client[1] + 45}) is {white[:3]}")
    note(f"rope over the xmessage at x {x}: y {find_rope(picture, panel, x - panel.x, reach=3)}")

    centre = (button[0] + button[2] // 2, button[1] + button[3] // 2)
    s.display.xdotool("mousemove", "--sync", *centre, "click", "1")
    status = message.wait(5)
    s.display.move_pointer(*REST)
    if status is None:
        message.stop()
        raise ScenarioFailure(f"the click at {centre}, through the panel, did not reach xmessage's okay "
                              f"button under it: xmessage still ran 5 s later ({describe_input_shapes(s)})")
    expect_equal(status, 0, "xmessage's exit status after its okay button was clicked")


def describe_input_shapes(s):
    """Who takes the clicks over the panel: its window and the window manager's frame around it."""
    window = panel_window(s)
    frame = s.display.parent(window)
    return (f"input shape of the panel window: {s.display.input_shape(window)}, of its parent "
            f"{frame:#x}: {s.display.input_shape(frame)}")


def _lowest_child(s, window):
    """(x, y, width, height) of the lowest window in the tree under window: xmessage's button."""
    text = s.display.tool("xwininfo", "-tree", "-id", window).stdout.decode()
    found = [tuple(int(v) for v in (m[1], m[2], m[3], m[4])) for m in
             re.finditer(r"^\s+0x[0-9a-f]+ .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$", text, re.M)]
    if not found:
        raise ScenarioFailure(f"xmessage's window has no child windows:\n{text}")
    width, height, x, y = max(found, key=lambda f: f[3])
    return x, y, width, height


# A capture flying in from the right head

class Flight:
    """The path of a flight from the capture rectangle to the card: the photo shrinks, rises along
    the straight line between their top centres plus an arc, and turns to the card's tilt."""

    DURATION = 0.65

    def __init__(self, start, card):
        self.start = start
        self.end = card.rect

    def progress_from_size(self, width, height):
        """The progress the photo's width and its height tell, each on its own."""
        (_, _, fw, fh), (_, _, tw, th) = self.start, self.end
        return (fw - width) / (fw - tw + 2 * GLASS), (fh - height) / (fh - th + 2 * GLASS)

    def photo_top_centre(self, e):
        (fx, fy, fw, _), (tx, ty, tw, _) = self.start, self.end
        x = fx + fw / 2 + (tx + tw / 2 - fx - fw / 2) * e
        y = fy + (ty - fy) * e - ARC * math.sin(math.pi * e)
        return x, y + GLASS * e  # the photo sits inside the growing glass

    @classmethod
    def elapsed(cls, e):
        """Seconds into the flight at progress e (cubic ease-in-out)."""
        p = (e / 4) ** (1 / 3) if e < 0.5 else 1 - (2 * (1 - e)) ** (1 / 3) / 2
        return p * cls.DURATION


def solid_bounds(frame, match, step=8, size=4):
    """The box of the places where a whole size x size block matches, looking every step pixels:
    the antialiased edge of a card never makes one, the photo always does."""
    found = [(x, y) for y in range(0, frame.height - size, step) for x in range(0, frame.width - size, step)
             if match(frame.pixel(x, y)) and match(frame.pixel(x + size, y)) and match(frame.pixel(x, y + size))]
    if not found:
        return None
    xs, ys = [x for x, _ in found], [y for _, y in found]
    return min(xs), min(ys), max(xs), max(ys)


def photo_in(frame, origin, colour, match):
    """The flying photo in a grab of the right head, found by its colour and measured along chords
    through its middle (match takes its marked middle too), in screen coordinates; None when it is
    not there."""
    box = solid_bounds(frame, colour_match(colour, tolerance=40))
    if box is None:
        return None
    cx, cy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
    if not match(frame.pixel(cx, cy)):
        return None
    left, right = frame.edge(cx, cy, -1, 0, match)[0], frame.edge(cx, cy, 1, 0, match)[0]
    axis = (left + right + 1) / 2
    # Two columns either side of the clothespin, which grows over the middle of the top.
    tops, bottoms = [], []
    for dx in (-40, 40):
        column = round(axis) + dx
        if not match(frame.pixel(column, cy)):
            return None
        tops.append(frame.edge(column, cy, 0, -1, match)[1])
        bottoms.append(frame.edge(column, cy, 0, 1, match)[1])
    return {"width": right - left + 1, "height": (bottoms[0] + bottoms[1] - tops[0] - tops[1]) / 2 + 1,
            "axis": axis + origin[0], "top": (tops[0] + tops[1]) / 2 + origin[1],
            "angle": math.degrees(math.atan((tops[1] - tops[0]) / 80))}


def fly_in(s, shots, n, colour, hung):
    """Saves a capture taken on the right head and follows its flight frame by frame, checking
    every frame against the path. Returns the frames caught in the middle of the flight
    (progress 0.1 … 0.9)."""
    # Strict enough not to take the red, green and blue cards, or the marked middle of an earlier
    # flown card, for the photo.
    photo_colour = colour_match(colour, tolerance=40)
    match = blend_match(colour, YELLOW)
    data = png_bytes(*FLOWN, colour, centre=(YELLOW, *MARK))
    frames = []
    started = time.monotonic()
    path = save_by_rename(shots / f"Screenshot {n}.png", data, marked=True, capture_rect=FLOWN_RECT)
    near_card = 0
    while time.monotonic() < started + 4.0 * timeout_scale() and near_card < 3 and len(frames) < 60:
        frame = s.display.grab(*RIGHT)
        at = time.monotonic() - started
        box = solid_bounds(frame, photo_colour, step=16)
        if box is None:
            continue
        frames.append((at, frame))
        if box[2] - box[0] < 200:  # no wider than a card: it has arrived
            near_card += 1
    hung.append((path, FLOWN))
    s.wait_for_pegged([p for p, _ in hung])
    panel = wait_for_panel_on(s, RIGHT, "the panel on the right head, where the capture was taken")
    card = panel.cards([size for _, size in hung])[-1]
    # Onto the panel the line came down with, so that it stays down however long the frames take to measure.
    s.display.move_pointer(RIGHT[0] + REST[0], REST[1])
    flight = Flight(FLOWN_RECT, card)
    note(f"flight of capture {n}: from {FLOWN_RECT} to the card at ({card.rect[0]:.1f}, {card.rect[1]:.1f}, "
         f"{card.rect[2]:.0f}, {card.rect[3]:.0f}); {len(frames)} grabs showed the photo")
    expect(frames, f"no grab within 4 s after capture {n} arrived showed its photo anywhere on the right head")

    middle = []
    for index, (at, frame) in enumerate(frames):
        photo = photo_in(frame, RIGHT[:2], colour, match)
        if photo is None:
            name = f"flight-{n}-{index:02d}-unmeasured.png"
            write_png(frame, s.out_dir / name)
            note(f"  {at:.3f} s: the photo is not whole, or not alone: {name}")
            continue
        e_w, e_h = flight.progress_from_size(photo["width"], photo["height"])
        e = (e_w + e_h) / 2
        x, y = flight.photo_top_centre(e)
        axis = x - photo["height"] / 2 * math.sin(math.radians(photo["angle"]))
        note(f"  {at:.3f} s: photo {photo['width']}x{photo['height']:.0f} turned {photo['angle']:+.1f}°, progress "
             f"{e_w:.3f} by width, {e_h:.3f} by height; middle of its top seen ({photo['axis']:.1f}, "
             f"{photo['top']:.1f}), on the path ({axis:.1f}, {y:.1f})")
        if e > 0.9:
            continue  # landing: the card fades in under the fading photo
        name = f"flight-{n}-{index:02d}.png"
        write_png(frame, s.out_dir / name)
        where = f"{name} (the right head), {at:.3f} s after the capture arrived"
        expect(abs(e_w - e_h) <= 0.02, f"{where}: the flying photo is {photo['width']}x{photo['height']:.0f}, "
               f"which is not one size on the way from {FLOWN_RECT[2]}x{FLOWN_RECT[3]} to "
               f"{card.picture[0]:.0f}x{card.picture[1]:.0f}")
        # Turned about its top centre, which moves its middle aside; the tilt is read to within 0.75°.
        half = photo["height"] / 2
        expect(abs(photo["axis"] - axis) <= 3 + half * math.sin(math.radians(0.75)) and abs(photo["top"] - y) <= 3,
               f"{where}: the flying photo's top centre is at ({photo['axis']:.1f}, {photo['top']:.1f}), off the "
               f"arc from the capture rectangle to the card, which passes ({axis:.1f}, {y:.1f}) at that size "
               f"and tilt")
        expect(abs(photo["angle"]) <= 2.5 * e + 1, f"{where}: the flying photo is turned {photo['angle']:+.1f}°, "
               f"more than the card's tilt (at most 2.5°) times the progress {e:.2f}")
        if e >= 0.1:
            middle.append((at, e, name))
    if middle:
        starts = [at - Flight.elapsed(e) for at, e, _ in middle]
        note(f"the mid-flight grabs put the start of a {Flight.DURATION} s flight at "
             f"{min(starts):.3f} … {max(starts):.3f} s after the capture arrived")
    return middle


def capture_from_right_head(s, shots, hung):
    """Flies captures in until a grab catches one mid-way (a second try when the first was
    missed); returns the colours of the captures flown in."""
    # The pointer stays on the left head: only the capture's rectangle can take the line across.
    attempts = [(4, MAGENTA), (5, CYAN)]
    for attempt, (n, colour) in enumerate(attempts):
        if attempt:
            s.display.move_pointer(*REST)  # back on the left head, where the first flight found the pointer
        middle = fly_in(s, shots, n, colour, hung)
        if middle:
            note(f"mid-flight frames of capture {n}: " + ", ".join(f"{name} at {at:.3f} s, progress {e:.2f}"
                                                                   for at, e, name in middle))
            return [c for _, c in attempts[:attempt + 1]]
        note(f"no frame caught capture {n} in the middle of its flight" +
             ("; trying once more with a new capture" if attempt + 1 < len(attempts) else ""))
    raise ScenarioFailure("no grab of the screen caught a capture in the middle of its flight, twice")


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTLED)
    s.display.move_pointer(*REST)
    run = s.program.start()
    run.wait_for_log(RUNNING)

    s.step("three captures hang on the left head, under the pointer")
    left, hung = hang_three(s, shots)
    s.screenshot("three-cards-full")

    s.step("a click on a window under the panel, beside the cards, reaches that window")
    # Reported at the end, so that a failure here does not hide how the flight went.
    failures = []
    try:
        click_through(s, left)
    except ScenarioFailure as failure:
        note(f"FAILED: {failure}")
        failures.append(str(failure))

    s.step("a capture taken on the right head flies there, and the line follows it")
    hung = [(path, CAPTURE) for path in hung]
    flown = capture_from_right_head(s, shots, hung)
    colour = flown[-1]
    s.display.move_pointer(RIGHT[0] + REST[0], REST[1])
    panel = wait_for_panel_on(s, RIGHT, "the panel to stay on the right head")
    wait_until(lambda: not s.display.find_windows(name="^Pegwillow Flight$"), "the flight window to go", timeout=5)
    cards = panel.cards([size for _, size in hung])
    matches = [colour_match(c) for c in (RED, GREEN, BLUE)] + [blend_match(c, YELLOW) for c in flown]
    picture = wait_for_cards(s, cards, matches, "the cards to hang at their places on the right head")
    write_png(picture, s.out_dir / "landed.png")
    s.screenshot("landed-full")
    # The capture arrived whole: its marked middle in the middle of the card.
    seen, _ = measure_card(picture, cards[-1], matches[-1])
    cx, cy = (round(v) for v in seen["centre"])
    expect(near(picture.pixel(cx, cy), YELLOW, 60), f"the middle of the new card at ({cx}, {cy}) is "
           f"{picture.pixel(cx, cy)[:3]}, not the capture's yellow middle")
    for dx, dy in ((30, 0), (-30, 0), (0, 25), (0, -25)):
        expect(near(picture.pixel(cx + dx, cy + dy), colour, 60),
               f"the new card at ({cx + dx}, {cy + dy}) is {picture.pixel(cx + dx, cy + dy)[:3]}, "
               f"not the capture's {colour} around its middle")
    check_root_colour(picture, [tuple(round(v) for v in c.centre()) for c in left.cards([CAPTURE] * 3)],
                      "the left head must be empty once the line has moved")
    check_root_colour(picture, [(RIGHT[0] + 640, 400), (RIGHT[0] + 100, 120)],
                      "the panel must be transparent around its cards on the right head")

    for message in run.errors():
        note(f"the program logged an error: {message}")
    if failures:
        raise ScenarioFailure("\n".join(failures))


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "line_visible", heads=2, compositor=True))
