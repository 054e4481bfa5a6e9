"""The line as the scenarios see it: where the panel and its cards are, looking at them and moving the
pointer about them, the menus, a settled grab of a window, and the runner of a scenario's steps."""

import re
import time

from .core import ScenarioFailure, expect, note, wait_until
from .display import BACKGROUND
from .images import near

# Settings of a user who has seen the welcome and the inbox offer: nothing asks on start.
SETTLED = {"welcomed": True, "inboxOffered": True}

# Medium cards: 174 points from centre to centre; the picture is fitted into 136 x 104 and framed
# by 4 points of glass; it hangs 14 points below the top of its clothespin, 9.5 points above the rope.
PITCH = 174
PICTURE_BOX = (136, 104)
GLASS = 4
PIN_TO_CARD = 14

CAPTURE = (400, 300)  # the scenarios' usual capture

MIDDLE = (720, 600)  # well away from the panel
BAND_Y = 2  # in the top bar: above the available area of the panel's screen


def find_panel(s):
    """The line panel's window, once it shows."""
    window = wait_until(lambda: (s.display.find_windows(name="^Pegwillow$") or [None])[0],
                        "the panel window to show", timeout=5)
    return Panel(window, *s.display.window_geometry(window))


def settled_grab(display, geometry, what, timeout=3):
    """A grab of the area once it is drawn whole: two equal grabs in a row."""
    last = {}

    def drawn():
        picture = display.grab(*geometry)
        same = last.get("rows") == picture._rows
        last["rows"] = picture._rows
        return picture if same else None
    return wait_until(drawn, what, timeout=timeout, interval=0.1)


class Panel:
    """The line panel's window and where its cards hang."""

    def __init__(self, window, x, y, width, height):
        self.window, self.x, self.y, self.width, self.height = window, x, y, width, height

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}"

    def contains(self, x, y):
        return self.x <= x < self.x + self.width and self.y <= y < self.y + self.height

    def rope_y(self, x):
        """The rope's height on screen under panel x."""
        t = x / self.width
        return self.y + 10 + 4 * min(0.018 * self.width, 30) * t * (1 - t)

    def cards(self, count, size=CAPTURE):
        """Where count cards of captures of this size hang, oldest first."""
        if count <= 1:
            xs = [self.width / 2]
        else:
            step = min(PITCH, max(0, self.width - 200) / (count - 1))
            xs = [self.width / 2 + (i - (count - 1) / 2) * step for i in range(count)]
        k = min(PICTURE_BOX[0] / size[0], PICTURE_BOX[1] / size[1])
        picture = (size[0] * k, size[1] * k)
        found = []
        for x in xs:
            rope = self.rope_y(x)
            centre = (self.x + x, rope - 9.5 + PIN_TO_CARD + GLASS + picture[1] / 2)
            rect = (self.x + x - picture[0] / 2 - GLASS, rope + 4.5, picture[0] + 2 * GLASS, picture[1] + 2 * GLASS)
            found.append(Card(centre, rect))
        return found


class Card:
    def __init__(self, centre, rect):
        self.centre = tuple(round(v) for v in centre)
        self.rect = rect

    def at(self, dx, dy):
        """A point relative to the card's top-left corner."""
        return round(self.rect[0] + dx), round(self.rect[1] + dy)


class Touching:
    """What the steps share: looking at the line and moving the pointer about it."""

    def __init__(self, s, run, panel):
        self.s, self.run, self.panel = s, run, panel
        self.display = s.display

    def card(self, path):
        """Where the card of a capture hangs, from its place on the persisted line."""
        pegged = self.s.world.pegged() or []
        expect(str(path) in pegged, f"{path.name} is not on the line: \"pegged\" is {pegged}")
        return self.panel.cards(len(pegged))[pegged.index(str(path))]

    # Looking

    def pixel(self, point):
        return self.display.grab(point[0], point[1], 1, 1).pixel(0, 0)[:3]

    def shows(self, point, colour):
        """The 3 x 3 pixels around point all show colour (a card's picture)."""
        block = self.display.grab(point[0] - 1, point[1] - 1, 3, 3)
        return all(near(block.pixel(x, y), colour, 60) for x in range(3) for y in range(3))

    def bare(self, point):
        """Nothing is drawn at point: the root window shows through."""
        return near(self.pixel(point), BACKGROUND, 6)

    def map_state(self):
        text = self.display.tool("xwininfo", "-id", self.panel.window).stdout.decode()
        m = re.search(r"Map State:\s+(\w+)", text)
        return m[1] if m else "?"

    def describe(self, point):
        return lambda: (f"pixel at {point}: {self.pixel(point)}, panel window {self.map_state()}, "
                        f"pointer at {self.display.pointer()}\n{self.run.tail(15)}")

    def wait_down(self, card, colour, what, timeout=3.0):
        """Waits for the card's picture at its centre; returns the seconds it took."""
        started = time.monotonic()
        wait_until(lambda: self.shows(card.centre, colour), what, timeout, describe=self.describe(card.centre),
                   abort=self.run.died)
        return time.monotonic() - started

    def wait_up(self, card, what, timeout=3.0):
        """Waits for the card's centre to show the root window; returns the seconds it took."""
        started = time.monotonic()
        wait_until(lambda: self.bare(card.centre), what, timeout, describe=self.describe(card.centre),
                   abort=self.run.died)
        return time.monotonic() - started

    def wait_still(self, what, timeout=12.0):
        """Waits until nothing on the panel moves: a settled line draws the same pixels again, while a
        new card swings for some seconds."""
        p = self.panel
        last = {"picture": self.display.grab(p.x, p.y, p.width, p.height), "changed": None}

        def still():
            time.sleep(0.1)
            picture = self.display.grab(p.x, p.y, p.width, p.height)
            changed = 0
            for a, b in zip(last["picture"]._rows, picture._rows):
                if a != b:
                    xor = (int.from_bytes(a, "big") ^ int.from_bytes(b, "big")).to_bytes(len(a), "big")
                    changed += len(xor) - xor.count(0)
            last["picture"], last["changed"] = picture, changed
            return changed <= 24
        started = time.monotonic()
        wait_until(still, what, timeout, interval=0, abort=self.run.died,
                   describe=lambda: f"{last['changed']} colour values changed in 0.1 s")
        note(f"the line is still after {time.monotonic() - started:.2f} s")

    def badge_shows(self, card, colour):
        """The corner badge covers the inner corner of the card's picture (of one colour all over),
        where the badge's disc lies inside the 26 x 26 corner square."""
        x, y = card.at(9, 9)
        block = self.display.grab(x, y, 12, 12)
        return sum(1 for px in range(12) for py in range(12) if not near(block.pixel(px, py), colour, 30)) >= 72

    def takes_clicks(self, point):
        """The panel's input shape covers the point."""
        x, y = point[0] - self.panel.x, point[1] - self.panel.y
        return any(rx <= x < rx + w and ry <= y < ry + h
                   for rx, ry, w, h in self.display.input_shape(self.panel.window))

    # Moving the pointer

    def band(self):
        return self.panel.x + self.panel.width // 2, BAND_Y

    def bring_down(self, card, colour):
        """Lowers the line by resting in the top bar, lets it settle, and rests the pointer on the
        card until the panel takes clicks there (it decides that by polling the pointer, so a press
        made at once would go to the window below)."""
        if not self.shows(card.centre, colour):
            self.display.move_pointer(*self.band())
            self.wait_down(card, colour, "the line to come down while the pointer rests in the top bar")
            self.wait_still("the line to settle after coming down")
        self.display.move_pointer(*card.centre)
        wait_until(lambda: self.takes_clicks(card.centre), f"the panel to take clicks at {card.centre}, on the card",
                   timeout=2,
                   describe=lambda: f"input shape of the panel: {self.display.input_shape(self.panel.window)}")
        expect(self.shows(card.centre, colour), f"the card at {card.centre} must stay shown with the pointer on it",
               describe=self.describe(card.centre))

    def recover(self):
        """After a failed step: no menu, no button held, the pointer away, the line up."""
        self.display.tool("xdotool", "key", "Escape", check=False)
        self.display.tool("xdotool", "mouseup", "1", check=False)
        self.display.move_pointer(*MIDDLE)
        time.sleep(1.5)  # longer than the line takes to go up


def menu_rows(picture):
    """The rows of a menu's picture, top to bottom: ("item", enabled, top) for a row of text,
    ("separator",) for a line across the menu. Enabled text is dark, disabled text grey."""
    # Inside the frame and its padding.
    columns, lines = range(8, picture.width - 8), range(4, picture.height - 4)
    edge = [picture.pixel(picture.width - 5, y)[:3] for y in lines]
    background = max(set(edge), key=edge.count)

    def ink(pixel):
        return max(abs(a - b) for a, b in zip(pixel[:3], background)) > 40

    kinds = []
    for y in lines:
        inked = [p[:3] for p in (picture.pixel(x, y) for x in columns) if ink(p)]
        if len(inked) > 0.7 * len(columns):
            kinds.append(("separator", None))
        elif inked:
            kinds.append(("item", min(max(p) for p in inked)))
        else:
            kinds.append(None)
    rows, i = [], 0
    while i < len(kinds):
        if kinds[i] is None:
            i += 1
            continue
        kind, top, darkest = kinds[i][0], i, []
        while i < len(kinds) and kinds[i] is not None and kinds[i][0] == kind:
            darkest.append(kinds[i][1])
            i += 1
        rows.append(("separator",) if kind == "separator" else ("item", min(darkest) < 90, lines[top]))
    return rows


def open_card_menu(t, card, colour):
    """Brings the line down onto the card and right-clicks it; returns the menu's window and geometry."""
    t.bring_down(card, colour)
    before = set(t.display.find_windows(pid=t.run.pid))
    t.display.xdotool("click", "3")
    menu = wait_until(lambda: ([w for w in t.display.find_windows(pid=t.run.pid) if w not in before] or [None])[0],
                      "the card's menu to open", timeout=5, describe=lambda: t.run.tail(15))
    return menu, t.display.window_geometry(menu)


def choose_menu_row(t, path, colour, row):
    """Opens the card's menu with a right click and clicks its item number `row` (separators not counted)."""
    _, geometry = open_card_menu(t, t.card(path), colour)
    picture = settled_grab(t.display, geometry, "the menu to be drawn")
    items = [r for r in menu_rows(picture) if r[0] == "item"]
    expect(len(items) > row, f"the menu has {len(items)} rows")
    t.display.xdotool("mousemove", "--sync", geometry[0] + 40, geometry[1] + items[row][2] + 5, "click", "1")


def run_steps(s, t, steps, failures):
    # Each step is reported on its own; a failed one leaves a screenshot and the log's tail.
    for title, body in steps:
        s.step(title)
        try:
            body()
        except ScenarioFailure as failure:
            number = title.split(".")[0]
            s.screenshot(f"failure-step-{number}")
            note(f"FAILED: {failure}\n{t.run.tail(20)}")
            failures.append(f"step {title}: {failure}")
            t.recover()
