"""A private X server with a window manager, a tray host and the X tools scenarios use."""

import ctypes
import ctypes.util
import os
import re
import select
import time
from pathlib import Path

from .core import ScenarioFailure, note, require_tool, wait_until
from .images import Picture
from .procs import Process, describe_status, run

# The root window's colour, so that pixels the program leaves alone are known.
BACKGROUND = (64, 96, 128)

# Two heads side by side, as Qt must see them: 1440x900 on the left (the
# primary one) and 1280x800 on the right, top edges aligned.
LEFT = (0, 0, 1440, 900)
RIGHT = (1440, 0, 1280, 800)

_XORG_CONF = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
    Option "AllowMouseOpenFail" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4000 2000
    EndSubSection
EndSection
"""


class Display:
    """An X server started for one scenario, and the clients that make it a desktop."""

    def __init__(self, out_dir, env):
        self.out_dir = Path(out_dir)
        self._base_env = dict(env)
        self.number = None
        self.server = None
        self.heads = 0

    @property
    def name(self):
        return f":{self.number}"

    @property
    def env(self):
        """The environment of a client of this display."""
        return dict(self._base_env, DISPLAY=self.name)

    # X servers

    def start_xvfb(self, width=1440, height=900):
        xvfb = require_tool("Xvfb")
        self._start_server(
            "Xvfb",
            [xvfb, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
        )
        self._paint_root()
        self.heads = 1

    def start_two_heads(self):
        """Xorg with the dummy driver and two outputs side by side, which Qt reports as two screens."""
        xorg = require_tool("Xorg")
        if not Path("/usr/lib/xorg/modules/drivers/dummy_drv.so").exists():
            raise ScenarioFailure(
                "two-head scenarios need Xorg's dummy driver: install the Debian package "
                "xserver-xorg-video-dummy"
            )
        require_tool("xrandr")
        conf = self.out_dir / "xorg.conf"
        conf.write_text(_XORG_CONF)
        confdir = self.out_dir / "xorg.conf.d"
        confdir.mkdir(exist_ok=True)
        self._start_server(
            "Xorg",
            [
                xorg, "-config", str(conf), "-configdir", str(confdir),
                "-logfile", str(self.out_dir / "xorg.log"),
                "-noreset", "-nolisten", "tcp", "+extension", "RANDR",
                "-novtswitch", "-sharevts",
            ],
        )
        self._arrange_two_heads()
        self._paint_root()
        self.heads = 2

    def _start_server(self, name, argv):
        # -displayfd lets the server take the first free display number itself
        # and tell us once it accepts connections; no race between parallel tests.
        read_end, write_end = os.pipe()
        try:
            self.server = Process(
                name, argv + ["-displayfd", str(write_end)], self._base_env,
                self.out_dir / f"{name.lower()}.out", pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        try:
            self.number = self._read_display_number(read_end, name)
        finally:
            os.close(read_end)
        wait_until(
            lambda: run([require_tool("xdpyinfo"), "-display", self.name], self.env, check=False).returncode == 0,
            f"{name} on {self.name} to answer xdpyinfo",
            timeout=20,
            abort=self._server_gone,
        )
        note(f"{name} is running on {self.name} (pid {self.server.pid})")

    def _read_display_number(self, fd, name):
        data = b""
        deadline = time.monotonic() + 30
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise ScenarioFailure(f"{name} did not report a display number within 30 s" + self._server_output())
            chunk = os.read(fd, 64)
            if not chunk:
                raise ScenarioFailure(
                    f"{name} ended before it accepted connections ({describe_status(self.server.wait(5))})"
                    + self._server_output()
                )
            data += chunk
        return int(data.strip())

    def _server_gone(self):
        if self.server.alive():
            return None
        return f"the X server ended ({describe_status(self.server.status)})" + self._server_output()

    def _server_output(self):
        tail = self.server.output_tail(15) if self.server else ""
        return f"\n--- {self.server.output} ---\n{tail}" if tail else ""

    def _arrange_two_heads(self):
        # The second head gets an output of its own (not only a RandR monitor)
        # so that the pointer can reach it: X confines the pointer to the
        # outputs that show something.
        left_mode = self._ensure_mode("DUMMY0", LEFT[2], LEFT[3])
        right_mode = self._ensure_mode("DUMMY1", RIGHT[2], RIGHT[3])
        self.xrandr("--output", "DUMMY0", "--mode", left_mode, "--pos", "0x0", "--primary")
        self.xrandr("--output", "DUMMY1", "--mode", right_mode, "--pos", f"{RIGHT[0]}x{RIGHT[1]}")
        self.xrandr("--fb", f"{LEFT[2] + RIGHT[2]}x{max(LEFT[3], RIGHT[3])}")
        found = self.monitors()
        expected = [LEFT, RIGHT]
        if [m[1:] for m in found] != expected:
            raise ScenarioFailure(f"two heads were not set up: xrandr reports monitors {found}, expected {expected}")

    def _ensure_mode(self, output, width, height):
        name = f"{width}x{height}"
        listing = self.xrandr().stdout.decode()
        block = re.search(rf"^{output} .*?(?=^\S)", listing + "\nEND", re.M | re.S)
        if block and re.search(rf"^\s+{name}\s", block.group(0), re.M):
            return name
        if not re.search(rf"^\s+{name}\s", listing, re.M):
            # A 60 Hz mode with reduced blanking, in the manner of cvt -r.
            pixel_clock = round((width + 160) * (height + 23) * 60 / 1e6, 2)
            self.xrandr(
                "--newmode", name, str(pixel_clock),
                str(width), str(width + 48), str(width + 80), str(width + 160),
                str(height), str(height + 3), str(height + 9), str(height + 23),
                "+hsync", "-vsync",
            )
        self.xrandr("--addmode", output, name)
        return name

    def make_primary(self, head):
        """Makes LEFT or RIGHT of the two heads the primary one; both stay where they are."""
        if self.heads != 2 or head not in (LEFT, RIGHT):
            raise ScenarioFailure(f"only one of the two heads can be made primary, not {head}")
        output = "DUMMY0" if head == LEFT else "DUMMY1"
        self.xrandr("--output", output, "--primary")
        listing = self.xrandr("--listmonitors").stdout.decode()
        if not re.search(rf"^\s*\d+: \+?\*{output} ", listing, re.M):
            raise ScenarioFailure(f"{output} did not become the primary head: xrandr reports\n{listing}")

    def xrandr(self, *args):
        return run([require_tool("xrandr"), *args], self.env)

    def monitors(self):
        """RandR monitors as (name, x, y, width, height), in xrandr's order."""
        found = []
        for line in self.xrandr("--listmonitors").stdout.decode().splitlines()[1:]:
            m = re.match(r"\s*\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
            if m:
                found.append((m[1], int(m[4]), int(m[5]), int(m[2]), int(m[3])))
        return found

    def start_weston(self, runtime, width=1440, height=900):
        """A Wayland session instead of an X server: weston headless with XWayland, whose X display
        clients (the program, xdotool) reach as on any X server; XWayland starts at the first of them."""
        weston = require_tool("weston")
        require_tool("Xwayland", "xwayland")
        socket = f"pegwillow-{os.getpid()}"
        env = dict(self._base_env, XDG_RUNTIME_DIR=str(runtime))
        log = self.out_dir / "weston.out"
        self.server = Process("weston", [weston, "--backend=headless-backend.so", "--xwayland", f"--socket={socket}",
                                         f"--width={width}", f"--height={height}", "--idle-time=0"],
                              env, log)
        found = wait_until(lambda: re.search(r"xserver listening on display :(\d+)", log.read_text(errors="replace")),
                           "weston to offer its XWayland display", timeout=20,
                           abort=lambda: None if self.server.alive() else "weston ended")
        self.number = int(found.group(1))
        self.heads = 1
        self._base_env.update(WAYLAND_DISPLAY=socket, XDG_SESSION_TYPE="wayland")
        note(f"weston is running with XWayland on {self.name} (pid {self.server.pid})")

    def window_screenshot(self, window, path):
        """One window's own contents as an 8-bit RGB PNG at path: what XWayland holds of it, where
        the root window has no contents to read."""
        path = Path(path)
        self.tool("import", "-window", window, "-define", "png:compression-filter=0", f"PNG24:{path}")
        note(f"screenshot of window {window}: {path}")
        return path

    # The desktop around the program

    def start_window_manager(self, home):
        openbox = require_tool("openbox")
        env = dict(self.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_CACHE_HOME=str(home / ".cache"))
        Process("openbox", [openbox, "--sm-disable"], env, self.out_dir / "openbox.out")
        wait_until(
            lambda: b"window id #" in run([require_tool("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"],
                                          self.env, check=False).stdout,
            "openbox to manage the screen", timeout=20, abort=self._server_gone,
        )

    def _paint_root(self):
        # The colour goes into a pixmap published as the root's background
        # picture: a compositor draws the root from that and would otherwise
        # show its own grey.
        x11 = _xlib()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise ScenarioFailure(f"cannot open {self.name} to paint the root window")
        try:
            screen = x11.XDefaultScreen(display)
            root = x11.XRootWindow(display, screen)
            pixmap = x11.XCreatePixmap(display, root, 1, 1, x11.XDefaultDepth(display, screen))
            gc = x11.XCreateGC(display, pixmap, 0, None)
            r, g, b = BACKGROUND
            x11.XSetForeground(display, gc, (r << 16) | (g << 8) | b)
            x11.XFillRectangle(display, pixmap, gc, 0, 0, 1, 1)
            x11.XFreeGC(display, gc)
            value = ctypes.c_ulong(pixmap)
            for name in (b"_XROOTPMAP_ID", b"ESETROOT_PMAP_ID"):
                atom = x11.XInternAtom(display, name, False)
                x11.XChangeProperty(display, root, atom, _XA_PIXMAP, 32, _PROP_MODE_REPLACE,
                                    ctypes.byref(value), 1)
            x11.XSetWindowBackgroundPixmap(display, root, pixmap)
            x11.XClearWindow(display, root)
            # The pixmap must outlive this connection.
            x11.XSetCloseDownMode(display, _RETAIN_PERMANENT)
        finally:
            x11.XCloseDisplay(display)

    def start_tray(self):
        trayer = require_tool("trayer")
        Process(
            "trayer",
            [trayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
             "--transparent", "false", "--SetDockType", "true", "--SetPartialStrut", "true"],
            self.env, self.out_dir / "trayer.out",
        )
        wait_until(lambda: self.selection_owner("_NET_SYSTEM_TRAY_S0"), "trayer to own the system tray",
                   timeout=20, abort=self._server_gone)

    def work_area(self):
        """(x, y, width, height) of the first desktop's work area (_NET_WORKAREA), or None."""
        text = self.tool("xprop", "-root", "-notype", "_NET_WORKAREA", check=False).stdout.decode()
        values = [int(v) for v in re.findall(r"\d+", text.split("=", 1)[1])] if "=" in text else []
        return tuple(values[:4]) if len(values) >= 4 else None

    def start_compositor(self):
        xcompmgr = require_tool("xcompmgr")
        Process("xcompmgr", [xcompmgr], self.env, self.out_dir / "xcompmgr.out")
        wait_until(lambda: self.selection_owner("_NET_WM_CM_S0"), "xcompmgr to composite the screen",
                   timeout=20, abort=self._server_gone)

    def backdrop(self, colour, rect=(220, 250, 1000, 600)):
        """Shows a plain rectangle of colour (x, y, width, height on the root) under every other
        window: something recognisable for a real screenshot tool to capture. The first call makes
        the window, later ones repaint it (and move it to rect). It lasts as long as the X server."""
        x11 = _xlib()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise ScenarioFailure(f"cannot open {self.name} to paint a backdrop")
        try:
            r, g, b = colour
            pixel = (r << 16) | (g << 8) | b
            window = getattr(self, "_backdrop", None)
            if window is None:
                attributes = _XSetWindowAttributes(background_pixel=pixel, override_redirect=1)
                root = x11.XRootWindow(display, x11.XDefaultScreen(display))
                # Override-redirect: exactly where asked, undecorated, and left alone by the window manager.
                window = x11.XCreateWindow(display, root, rect[0], rect[1], rect[2], rect[3], 0, 0, 1, None,
                                           _CW_BACK_PIXEL | _CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
                x11.XMapWindow(display, window)
                # Kept after this connection closes, like the root's pixmap.
                x11.XSetCloseDownMode(display, _RETAIN_PERMANENT)
                self._backdrop = window
            else:
                x11.XMoveResizeWindow(display, window, rect[0], rect[1], rect[2], rect[3])
                x11.XSetWindowBackground(display, window, pixel)
                x11.XClearWindow(display, window)
            # Below the program's panel and every other window.
            x11.XLowerWindow(display, window)
            x11.XSync(display, 0)
        finally:
            x11.XCloseDisplay(display)
        wait_until(lambda: self.grab(rect[0] + rect[2] // 2, rect[1] + rect[3] // 2, 1, 1).pixel(0, 0)[:3]
                   == tuple(colour), f"the backdrop to show {colour}", timeout=5)

    def start_client(self, name, *argv):
        """Starts another program on this display (a window for the scenario to use); it is
        stopped with everything else at the end. Its output goes to <output>/<name>.out."""
        return Process(name, [require_tool(argv[0]), *map(str, argv[1:])], self.env, self.out_dir / f"{name}.out")

    # Looking at the screen and driving it

    def tool(self, name, *args, input=None, check=True, timeout=30):
        return run([require_tool(name), *map(str, args)], self.env, timeout=timeout, input=input, check=check)

    def screenshot(self, path):
        """The whole root window (every head) as an 8-bit RGB PNG at path."""
        path = Path(path)
        # Rows without filters keep read_png fast.
        self.tool("import", "-window", "root", "-define", "png:compression-filter=0", f"PNG24:{path}")
        note(f"screenshot: {path}")
        return path

    def grab(self, x=0, y=0, width=None, height=None):
        """A rectangle of the root window (all of it by default) as a Picture, read straight
        from the server: a few hundredths of a second, quick enough to follow an animation
        frame by frame, where screenshot() takes a tenth of a second or more. Picture
        coordinates start at (x, y)."""
        x11 = _xlib()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise ScenarioFailure(f"cannot open {self.name} to read the screen")
        try:
            screen = x11.XDefaultScreen(display)
            root = x11.XRootWindow(display, screen)
            size = (x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen))
            width = size[0] - x if width is None else width
            height = size[1] - y if height is None else height
            # Xlib ends the whole process on the error a rectangle off the screen would cause.
            if x < 0 or y < 0 or width <= 0 or height <= 0 or x + width > size[0] or y + height > size[1]:
                raise ScenarioFailure(f"cannot read {width}x{height}+{x}+{y} of a {size[0]}x{size[1]} screen")
            image = x11.XGetImage(display, root, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
            if not image:
                raise ScenarioFailure(f"cannot read {width}x{height}+{x}+{y} of the screen of {self.name}")
            try:
                im = image.contents
                masks = (im.red_mask, im.green_mask, im.blue_mask)
                if im.bits_per_pixel != 32 or im.byte_order != 0 or masks != (0xFF0000, 0xFF00, 0xFF):
                    raise ScenarioFailure(
                        f"the screen of {self.name} has an unexpected pixel layout "
                        f"({im.bits_per_pixel} bits, byte order {im.byte_order}, masks {masks})"
                    )
                data = ctypes.string_at(im.data, im.bytes_per_line * height)
                stride = im.bytes_per_line
            finally:
                x11.XDestroyImage(image)
        finally:
            x11.XCloseDisplay(display)
        rows = []
        for row in range(height):
            line = data[row * stride:row * stride + 4 * width]  # B, G, R, unused
            rgb = bytearray(3 * width)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        return Picture(width, height, 3, rows)

    def xdotool(self, *args):
        return self.tool("xdotool", *args).stdout.decode().strip()

    def pointer(self):
        values = dict(line.split("=", 1) for line in self.xdotool("getmouselocation", "--shell").splitlines())
        return int(values["X"]), int(values["Y"])

    def move_pointer(self, x, y):
        # A warp moves no device, so a program following raw motion never hears of it: the last pixel is a
        # relative step, as a hand on the mouse makes. xdotool's --sync waits for the pointer to move, which it
        # never does when it is there already.
        if self.pointer() == (x, y):
            return
        dx = 1 if x > 0 else -1
        if self.pointer() != (x - dx, y):
            self.xdotool("mousemove", "--sync", x - dx, y)
        self.xdotool("mousemove_relative", "--sync", "--", dx, 0)

    def find_windows(self, name=None, class_name=None, pid=None, only_visible=True):
        """Ids of the windows matching every given criterion (regular expressions for names)."""
        base = ["search"] + (["--onlyvisible"] if only_visible else [])
        searches = []
        if name is not None:
            searches.append(base + ["--name", name])
        if class_name is not None:
            searches.append(base + ["--class", class_name])
        if pid is not None:
            searches.append(base + ["--pid", pid])
        if not searches:
            searches.append(base + ["--name", ""])
        found = None
        for args in searches:
            # xdotool exits with 1 when nothing matches.
            ids = [int(w) for w in self.tool("xdotool", *args, check=False).stdout.split()]
            found = ids if found is None else [w for w in found if w in ids]
        return found

    def window_geometry(self, window):
        """(x, y, width, height) of a window on the root, borders excluded."""
        text = self.tool("xwininfo", "-id", window).stdout.decode()
        value = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", text).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def window_property(self, window, name):
        """The value xprop prints for one property, or None when the window has none."""
        text = self.tool("xprop", "-id", window, name).stdout.decode().strip()
        if "not found" in text or "no such atom" in text:
            return None
        return text.split("=", 1)[1].strip() if "=" in text else text.split(":", 1)[-1].strip()

    def parent(self, window):
        """The window's parent: the window manager's frame around a top-level client, or the root."""
        x11 = _xlib()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise ScenarioFailure(f"cannot open {self.name} to ask for the parent of window {window}")
        try:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
                raise ScenarioFailure(f"window {window} does not exist")
            if children:
                x11.XFree(children)
            return parent.value
        finally:
            x11.XCloseDisplay(display)

    def input_shape(self, window):
        """The rectangles of the window (relative to it) that take pointer input: an empty list
        for a window that lets every click through to what lies below."""
        x11, xext = _xlib(), _xext()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise ScenarioFailure(f"cannot open {self.name} to read the input shape of window {window}")
        try:
            count, ordering = ctypes.c_int(), ctypes.c_int()
            rects = xext.XShapeGetRectangles(display, window, _SHAPE_INPUT, ctypes.byref(count), ctypes.byref(ordering))
            found = [(rects[i].x, rects[i].y, rects[i].width, rects[i].height) for i in range(count.value)]
            if rects:
                x11.XFree(rects)
            return found
        finally:
            x11.XCloseDisplay(display)

    def set_clipboard(self, data, target="UTF8_STRING"):
        """Puts data on the clipboard, as another application's copy would. The xclip
        serving it runs until something else takes the clipboard (or the session ends)."""
        self._clip_count = getattr(self, "_clip_count", 0) + 1
        source = self.out_dir / f"clipboard-{self._clip_count}.data"
        source.write_bytes(data if isinstance(data, bytes) else data.encode())
        before = self.selection_owner("CLIPBOARD")
        Process(f"xclip {self._clip_count}",
                [require_tool("xclip"), "-quiet", "-selection", "clipboard", "-t", target, "-i", str(source)],
                self.env, self.out_dir / f"clipboard-{self._clip_count}.out")
        wait_until(lambda: self.selection_owner("CLIPBOARD") not in (0, before), "xclip to own the clipboard")

    def clipboard_targets(self):
        result = self.tool("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS", check=False, timeout=10)
        return result.stdout.decode().split() if result.returncode == 0 else []

    def clipboard(self, target="UTF8_STRING"):
        """The clipboard's data for one target, or None when it offers none."""
        result = self.tool("xclip", "-o", "-selection", "clipboard", "-t", target, check=False, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def selection_owner(self, selection):
        """The window owning an X selection, 0 when none does."""
        x11 = _xlib()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            return 0
        try:
            return x11.XGetSelectionOwner(display, x11.XInternAtom(display, selection.encode(), False))
        finally:
            x11.XCloseDisplay(display)


_x11 = None
_XA_PIXMAP = 20
_ALL_PLANES = 0xFFFFFFFFFFFFFFFF
_Z_PIXMAP = 2
_SHAPE_INPUT = 2
_xext_lib = None
_PROP_MODE_REPLACE = 0
_RETAIN_PERMANENT = 1
_CW_BACK_PIXEL = 1 << 1
_CW_OVERRIDE_REDIRECT = 1 << 9


class _XSetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
        ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong),
    ]


class _XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


def _xext():
    global _xext_lib
    if _xext_lib is None:
        path = ctypes.util.find_library("Xext") or "libXext.so.6"
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise ScenarioFailure(f"cannot load libXext ({error}): install the Debian package libxext6") from error
        lib.XShapeGetRectangles.restype = ctypes.POINTER(_XRectangle)
        lib.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        _xext_lib = lib
    return _xext_lib


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, the ones read here.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


def _xlib():
    global _x11
    if _x11 is None:
        path = ctypes.util.find_library("X11") or "libX11.so.6"
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise ScenarioFailure(f"cannot load libX11 ({error}): install the Debian package libx11-6") from error
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetSelectionOwner.restype = ctypes.c_ulong
        lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display, ulong, uint, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_int
        for name, restype, argtypes in (
            ("XDefaultScreen", i, [display]),
            ("XRootWindow", ulong, [display, i]),
            ("XDefaultDepth", i, [display, i]),
            ("XCreatePixmap", ulong, [display, ulong, uint, uint, uint]),
            ("XCreateGC", ctypes.c_void_p, [display, ulong, ulong, ctypes.c_void_p]),
            ("XSetForeground", i, [display, ctypes.c_void_p, ulong]),
            ("XFillRectangle", i, [display, ulong, ctypes.c_void_p, i, i, uint, uint]),
            ("XFreeGC", i, [display, ctypes.c_void_p]),
            ("XChangeProperty", i, [display, ulong, ulong, ulong, i, i, ctypes.c_void_p, i]),
            ("XSetWindowBackgroundPixmap", i, [display, ulong, ulong]),
            ("XClearWindow", i, [display, ulong]),
            ("XSetCloseDownMode", i, [display, i]),
            ("XDisplayWidth", i, [display, i]),
            ("XDisplayHeight", i, [display, i]),
            ("XGetImage", ctypes.POINTER(_XImage), [display, ulong, i, i, uint, uint, ulong, i]),
            ("XDestroyImage", i, [ctypes.POINTER(_XImage)]),
            ("XQueryTree", i, [display, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                               ctypes.POINTER(ctypes.POINTER(ulong)), ctypes.POINTER(uint)]),
            ("XFree", i, [ctypes.c_void_p]),
            ("XCreateWindow", ulong, [display, ulong, i, i, uint, uint, uint, i, uint, ctypes.c_void_p, ulong,
                                      ctypes.POINTER(_XSetWindowAttributes)]),
            ("XMapWindow", i, [display, ulong]),
            ("XLowerWindow", i, [display, ulong]),
            ("XMoveResizeWindow", i, [display, ulong, i, i, uint, uint]),
            ("XSetWindowBackground", i, [display, ulong, ulong]),
            ("XSync", i, [display, i]),
        ):
            getattr(lib, name).restype = restype
            getattr(lib, name).argtypes = argtypes
        _x11 = lib
    return _x11
