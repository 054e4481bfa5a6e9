#!/usr/bin/env python3
"""The status item on a tray that speaks StatusNotifierItem (xfce4-panel's systray, on a dark panel):
it registers over the session bus, its icon is legible there, a click opens the menu and a row
chosen in it works. On Xfce the default shortcut is Control-Alt-Shift-T, Control-Alt-T being the
terminal's; here another program holds that too, and the program says so once and in its menu."""

import ctypes
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import ScenarioFailure, expect, near, note, run_scenario, wait_until  # noqa: E402

RUNNING = "Pegwillow is running"
SETTLED = {"welcomed": True, "inboxOffered": True}
DARK = (38, 38, 38)
ORANGE = (245, 160, 74)
PANEL_SIZE = 30

PANEL_XML = f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=720;y=15"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{PANEL_SIZE}"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="{DARK[0] / 255}"/>
        <value type="double" value="{DARK[1] / 255}"/>
        <value type="double" value="{DARK[2] / 255}"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def registered_items(s):
    text = s.query_tool("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                        "--object-path", "/StatusNotifierWatcher", "--method",
                        "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                        "RegisteredStatusNotifierItems")
    return re.findall(r"'([^']+)'", text)


def icon_pixels(s):
    """The orange pixels in the panel's strip: the icon."""
    picture = s.display.grab(0, 0, None, PANEL_SIZE)
    return [(x, y) for y in range(picture.height) for x in range(picture.width)
            if near(picture.pixel(x, y), ORANGE, 40)]


class KeyHolder:
    """Another X client holding a grab of Control-Alt-Shift-T on the root window while it lives."""

    def __init__(self, display_name):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_int]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise ScenarioFailure(f"cannot open {display_name} to hold a key")
        shift, control, mod1 = 1, 4, 8
        keycode = x11.XKeysymToKeycode(self.display, 0x74)  # t
        x11.XGrabKey(self.display, keycode, shift | control | mod1, x11.XDefaultRootWindow(self.display), 0, 1, 1)
        x11.XSync(self.display, 0)


def read_text(s, name, rect, grey=False):
    """What tesseract reads in a rectangle of the screen (x, y, width, height); grey: the text is a
    disabled row's light grey."""
    shot = s.screenshot(name)
    crop = shot.with_name(f"{name}-crop.png")
    x, y, w, h = rect
    darken = ["-colorspace", "Gray", "-threshold", "88%"] if grey else []
    subprocess.run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", *darken, "-scale", "200%", str(crop)],
                   check=True)
    text = subprocess.run(["tesseract", str(crop), "-"], capture_output=True, check=True).stdout.decode()
    note(f"{name} reads: {' | '.join(line for line in text.splitlines() if line.strip())}")
    return text


def menu_windows(s):
    return [w for w in s.display.find_windows(class_name="pegwillow") if s.display.window_geometry(w)[3] > 200]


def scenario(s):
    channel = s.world.config / "xfce4" / "xfconf" / "xfce-perchannel-xml"
    channel.mkdir(parents=True, exist_ok=True)
    (channel / "xfce4-panel.xml").write_text(PANEL_XML)
    s.world.write_defaults(SETTLED)

    s.step("xfce4-panel with its systray on a dark panel along the top")
    s.start_tool("xfce4-panel", "--disable-wm-check")
    wait_until(lambda: "org.kde.StatusNotifierWatcher" in s.query_tool(
        "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.ListNames"), "the systray to watch for status notifier items", timeout=30)

    s.step("another program holds Control-Alt-Shift-T; the program starts on Xfce and says the shortcut is taken")
    holder = KeyHolder(s.display.name)  # noqa: F841 (held until the scenario ends)
    run = s.program.start(env={"XDG_CURRENT_DESKTOP": "XFCE"})
    run.wait_for_log(RUNNING)
    run.wait_for_log("The shortcut ⌃⌥⇧T is in use by another program")
    notice = wait_until(lambda: [w for w in s.display.find_windows(name="^Pegwillow$")
                                 if s.display.window_geometry(w)[2] < 1000], "the notice window", timeout=10)
    geometry = s.display.window_geometry(notice[0])
    text = read_text(s, "notice", geometry)
    expect("in use by another program" in text, f"the notice reads {text!r}")
    s.display.xdotool("windowactivate", "--sync", notice[0])
    s.display.xdotool("key", "Escape")
    wait_until(lambda: not s.display.find_windows(name="^Pegwillow$"), "the notice to close", timeout=10)

    s.step("the program registers its item over the bus, and the icon shows orange on the dark panel")
    items = wait_until(lambda: registered_items(s), "the status notifier item to register", timeout=20)
    note(f"registered items: {items}")
    pixels = wait_until(lambda: icon_pixels(s) if len(icon_pixels(s)) >= 20 else None,
                        "the orange icon in the dark panel", timeout=20)
    s.screenshot("tray")
    xs, ys = [x for x, _ in pixels], [y for _, y in pixels]
    icon = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
    note(f"the icon: {len(pixels)} orange pixels around {icon}")

    s.step("a click on the icon opens the menu; Show line brings the line down")
    expect(not s.display.find_windows(name="^Pegwillow$"), "the line is up before the menu is used")
    s.display.move_pointer(*icon)
    s.display.xdotool("click", "1")
    menus = wait_until(lambda: menu_windows(s), "the menu to open", timeout=10)
    geometry = s.display.window_geometry(menus[0])
    note(f"menu window {menus[0]}: {geometry}")
    text = read_text(s, "menu", geometry)
    expect("Show line" in text and "Ctrl+Alt" not in text,
           f"the menu must show no key beside Show line for a shortcut that does not work: {text!r}")
    # The Shortcut row, the eleventh of the menu's rows of 22 pixels, opens its submenu.
    s.display.move_pointer(geometry[0] + 60, geometry[1] + 4 + 22 * 10 + 11)
    submenu = wait_until(lambda: [w for w in s.display.find_windows(class_name="pegwillow")
                                  if s.display.window_geometry(w)[0] > geometry[0] + 100], "the Shortcut submenu",
                         timeout=10)
    text = read_text(s, "shortcut-submenu", s.display.window_geometry(submenu[0]), grey=True)
    expect("in use by another program" in text, f"the Shortcut submenu reads {text!r}")
    # The first row, "Show line", sits at the top of the menu.
    s.display.move_pointer(geometry[0] + 40, geometry[1] + 14)
    time.sleep(0.3)
    s.display.xdotool("click", "1")
    wait_until(lambda: s.display.find_windows(name="^Pegwillow$"), "the line to come down", timeout=10)
    s.screenshot("line-down")
    for message in run.errors():
        note(f"the program logged an error: {message}")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "tray_hosts", tray=False, session_bus=True))
