#!/usr/bin/env python3
"""The real program under load, measured from outside on its own Xvfb + openbox desktop and session bus.

Cases, each in a fresh run of the program:
  start-up  twelve 5120x2880 PNG captures restored: time to "Pegwillow is running" on stderr and to the
            log line that says the restored cards have their pictures; peak resident memory.
  burst     N captures moved into the watched screenshot folder at once (200 and 1,000 of 1440x900, ten
            of 8900x8900): time until every one is accounted for in the log ("Hung …" / "Not hung, …"),
            peak resident memory (VmRSS every 10 ms, and VmHWM), writes of defaults.json (inotify),
            top-level X windows (children of the root, every 20 ms), and the longest round trip of a
            D-Bus call (Line.List every 20 ms): the method runs on the main thread, so its latency
            less the idle round trip is how long the main loop stalled.
  sigterm   the 1,000-file burst again, SIGTERM at several moments of it: time until the process ended.
  editor    Edit in a 5120x2880 capture's menu, then Done at once: the longest D-Bus round trip from the
            click on Done until the edited image hangs (and 2 s more), and how long it took to hang.
  markup    a long press marks an 8900x8900 capture up ("markupCommand" copies another such picture over
            it): the longest D-Bus round trip until 2 s after the card shows the new picture, and how long
            that took.

The settings are a user's (the line peeks and captures fly), keeping 25 captures; the text search is on
unless --search-off, and its recognition of each new capture is most of the peak memory. The PNGs are
flat colour (they compress well: an 8900x8900 one is about 231 KB), made once and kept in --cache.
Prints figures only; the targets are in the comments of each case. About 50 s, the first run longer.

    bench/process-bench.py --program build/pegwillow [--repeat 3] [--only CASE]... [--perf PREFIX]
"""

import argparse
import ctypes
import ctypes.util
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e" / "lib"))
from harness import Session, Touching, choose_menu_row, find_panel, png_bytes  # noqa: E402
from harness.images import SCREEN_CAPTURE_ATTRIBUTE, set_capture_rect  # noqa: E402

SETTINGS = {"welcomed": True, "inboxOffered": True, "soundOff": True, "keepOnLine": 25}
RESTORED_CARDS = "Restored cards have their pictures"


# A session bus client of its own: one connection, so a round trip is the program's answer, not the
# start of a dbus-send.
class Bus:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        reply = b""
        while not reply.endswith(b"\r\n"):
            reply += self.sock.recv(256)
        if not reply.startswith(b"OK"):
            raise RuntimeError(f"the bus refused: {reply!r}")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 0
        self.buffer = b""
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")

    @staticmethod
    def _pad(data, to):
        return data + b"\0" * (-len(data) % to)

    def _field(self, data, code, signature, value):
        data = self._pad(data, 8) + bytes([code, 1]) + signature.encode() + b"\0"
        encoded = value.encode()
        return self._pad(data, 4) + struct.pack("<I", len(encoded)) + encoded + b"\0"

    def call(self, destination, path, interface, member, timeout=30):
        """Sends a call without arguments and waits for its answer; True when it was a reply, not an error."""
        self.serial += 1
        fields = b""
        for code, signature, value in ((1, "o", path), (2, "s", interface), (3, "s", member),
                                       (6, "s", destination)):
            fields = self._field(fields, code, signature, value)
        message = struct.pack("<cBBBII", b"l", 1, 0, 1, 0, self.serial) + struct.pack("<I", len(fields)) + fields
        self.sock.sendall(self._pad(message, 8))
        self.sock.settimeout(timeout)
        while True:
            kind, reply_to = self._read()
            if kind in (2, 3) and reply_to == self.serial:
                return kind == 2

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("the bus closed the connection")
            self.buffer += chunk

    def _read(self):
        self._need(16)
        kind = self.buffer[1]
        body, _, fields_length = struct.unpack_from("<III", self.buffer, 4)
        header = 16 + fields_length + (-(16 + fields_length) % 8)
        self._need(header + body)
        fields = self.buffer[16:16 + fields_length]
        self.buffer = self.buffer[header + body:]
        reply_to = None
        at = 0
        while at < len(fields):
            at += -at % 8
            code, sig_length = fields[at], fields[at + 1]
            signature = fields[at + 2:at + 2 + sig_length].decode()
            at += 3 + sig_length
            if signature in ("u", "i"):
                at += -at % 4
                if code == 5:
                    reply_to = struct.unpack_from("<I", fields, at)[0]
                at += 4
            elif signature in ("s", "o"):
                at += -at % 4
                at += 4 + struct.unpack_from("<I", fields, at)[0] + 1
            elif signature == "g":
                at += 1 + fields[at] + 1
            else:
                break
        return kind, reply_to

    def ping(self):
        began = time.monotonic()
        self.call("app.pegwillow", "/app/pegwillow", "app.pegwillow.Line", "List")
        return time.monotonic() - began


class Inotify:
    """Counts completed writes and renames onto one file name in a folder, with their times."""

    IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80

    def __init__(self, folder, name):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        folder.mkdir(parents=True, exist_ok=True)
        if libc.inotify_add_watch(self.fd, str(folder).encode(), self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), f"cannot watch {folder}")
        self.name = name.encode()
        self.times = []

    def poll(self):
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return
        now = time.monotonic()
        at = 0
        while at + 16 <= len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0")
            at += 16 + length
            if name == self.name and mask & (self.IN_CLOSE_WRITE | self.IN_MOVED_TO):
                self.times.append(now)

    def since(self, t):
        return sum(1 for w in self.times if w >= t)

    def close(self):
        os.close(self.fd)


class TopLevels:
    """The number of children of the root window (openbox frames and unmanaged windows)."""

    def __init__(self, display_name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display_name.encode())
        self.root = self.x.XDefaultRootWindow(self.display)

    def count(self):
        root, parent, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(n)):
            return -1
        if children:
            self.x.XFree(children)
        return n.value

    def close(self):
        self.x.XCloseDisplay(self.display)


def status_kib(pid, field):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class Watch:
    """Samples one run while a case goes on: resident memory every 10 ms, the top-level windows every
    20 ms, the settings file's writes, and a D-Bus round trip every 20 ms (each in its own thread)."""

    def __init__(self, s, run, bus=True):
        self.pid = run.pid
        self.rss = []  # (time, KiB)
        self.windows = []  # (time, count)
        self.pings = []  # (time sent, seconds)
        self.writes = Inotify(s.world.settings_folder, "defaults.json")
        self.stopping = threading.Event()
        self.top = TopLevels(s.display.name)
        self.bus = Bus(str(s.bus.socket)) if bus else None
        self.threads = [threading.Thread(target=self._sample, daemon=True)]
        if bus:
            self.threads.append(threading.Thread(target=self._ping, daemon=True))
        for t in self.threads:
            t.start()

    def _sample(self):
        tick = 0
        while not self.stopping.is_set():
            now = time.monotonic()
            self.rss.append((now, status_kib(self.pid, "VmRSS")))
            if tick % 2 == 0:
                self.windows.append((now, self.top.count()))
                self.writes.poll()
            tick += 1
            time.sleep(0.01)

    def _ping(self):
        while not self.stopping.is_set():
            sent = time.monotonic()
            try:
                self.pings.append((sent, self.bus.ping()))
            except (OSError, RuntimeError):
                return  # the program ended
            time.sleep(0.02)

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(5)
        self.writes.poll()
        self.writes.close()
        self.top.close()

    def peak_rss_mib(self, since=0.0):
        return max((kib for t, kib in self.rss if t >= since), default=0) / 1024

    def peak_windows(self, since=0.0):
        return max((n for t, n in self.windows if t >= since), default=0)

    def longest_ping(self, since, until):
        return max((took for t, took in self.pings if since <= t <= until), default=0.0)

    def idle_ping(self, until):
        before = sorted(took for t, took in self.pings if t < until)
        return before[len(before) // 2] if before else 0.0


def cache_png(cache, name, make, capture_rect=None):
    """A marked screen capture kept in the cache; with capture_rect, where on screen it was taken (so it
    flies to its card)."""
    path = cache / name
    if not path.exists():
        staged = path.with_name("." + name)
        staged.write_bytes(make())
        os.setxattr(staged, SCREEN_CAPTURE_ATTRIBUTE, b"1")
        if capture_rect:
            set_capture_rect(staged, capture_rect)
        os.replace(staged, path)
    return path


def wait_for(predicate, timeout, interval=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None


def fresh_run(s, case):
    """A run of the program watching a screenshot folder of its own, once it is running."""
    shots = s.world.folder(f"Shots-{case}")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(SETTINGS)
    run = s.program.start()
    run.wait_for_log("Pegwillow is running", timeout=30)
    time.sleep(1.0)  # the bus name taken, the first frames drawn
    return run, shots


def stop(run):
    run.signal(signal.SIGTERM)
    if run.process.wait(10) is None:
        run.kill()


ACCOUNTED = re.compile(r"^(Hung |Not hung, [^:]*: )(.*)$")


def accounted(run, paths):
    seen = set()
    for message in run.messages():
        m = ACCOUNTED.match(message)
        if m:
            seen.add(m[2])
    return paths <= seen


def move_in(staging, shots, names):
    for name in names:
        os.rename(staging / name, shots / name)


def stage(s, case, sources):
    """Hard links of the cached files in a staging folder beside the screenshot folder; their names."""
    staging = s.world.folder(f"staging-{case}")
    names = []
    for i, source in enumerate(sources):
        name = f"Screenshot {case} {i:04d}.png"
        os.link(source, staging / name)
        names.append(name)
    return staging, names


def startup(s, cache, repeat):
    # Targets: running within 0.3 s, the twelve cards filled within 1.5 s.
    print("start-up with twelve 5120x2880 captures restored", flush=True)
    shots = s.world.folder("Restored")
    paths = []
    for i in range(12):
        source = cache_png(cache, f"big-{i}.png", lambda i=i: png_bytes(5120, 2880, (30 + 17 * i, 90, 160),
                                                                        centre=((250, 250, 250), 900, 600)))
        target = shots / f"Screenshot {i}.png"
        if not target.exists():
            os.link(source, target)
        paths.append(str(target))
    s.world.point_screenshots_at(shots)
    for attempt in range(repeat):
        s.world.write_defaults(dict(SETTINGS, pegged=paths))
        began = time.monotonic()
        run = s.program.start()
        running = wait_for(lambda: "Pegwillow is running" in run.messages() and time.monotonic(), 30)
        filled = wait_for(lambda: any(m.startswith(RESTORED_CARDS) for m in run.messages()) and time.monotonic(),
                          30)
        hwm = status_kib(run.pid, "VmHWM") / 1024
        print(f"  run {attempt + 1}: running after {running - began:6.3f} s, "
              + (f"cards filled after {filled - began:6.3f} s" if filled else "no line saying the cards are filled")
              + f", VmHWM {hwm:6.1f} MiB", flush=True)
        stop(run)


def burst(s, case, sources, settle=2.0, timeout=120, perf=None):
    run, shots = fresh_run(s, case)
    staging, names = stage(s, case, sources)
    watch = Watch(s, run)
    time.sleep(0.5)  # an idle round trip or two first
    expected = {str(shots / name) for name in names}
    recorder = None
    if perf:
        recorder = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,16384", "-F", "1000", "-p", str(run.pid), "-o",
                                     f"{perf}-{case}.data"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    began = time.monotonic()
    move_in(staging, shots, names)
    moved = time.monotonic()
    done = wait_for(lambda: accounted(run, expected) and time.monotonic(), timeout, interval=0.01)
    end = done or time.monotonic()
    if recorder:
        recorder.send_signal(signal.SIGINT)
        recorder.wait(30)
    time.sleep(settle)  # the settings written, the flights landed
    watch.stop()
    idle = watch.idle_ping(began)
    longest = watch.longest_ping(began, end)
    windows_before = max((n for t, n in watch.windows if t < began), default=0)
    hung = sum(1 for m in run.messages() if m.startswith("Hung ") and m[5:] in expected)
    print(f"  {len(names)} moved in {moved - began:5.3f} s; "
          + (f"done after {done - began:6.3f} s" if done else f"NOT done within {timeout} s")
          + f" ({hung} hung); peak RSS {watch.peak_rss_mib(began):6.1f} MiB, VmHWM "
          f"{status_kib(run.pid, 'VmHWM') / 1024:6.1f} MiB; defaults.json written {watch.writes.since(began)}x; "
          f"top-level windows {windows_before} before, peak {watch.peak_windows(began)}; "
          f"D-Bus round trip idle {1000 * idle:5.1f} ms, longest during {1000 * longest:7.1f} ms "
          f"({len([p for p in watch.pings if began <= p[0] <= end])} calls)", flush=True)
    stop(run)


def sigterm(s, case, sources, delay):
    run, shots = fresh_run(s, case)
    staging, names = stage(s, case, sources)
    began = time.monotonic()
    move_in(staging, shots, names)
    time.sleep(max(0.0, delay - (time.monotonic() - began)))
    sent = time.monotonic()
    os.kill(run.pid, signal.SIGTERM)
    status = run.process.wait(30)
    ended = time.monotonic()
    hung = sum(1 for m in run.messages() if m.startswith("Hung "))
    print(f"  SIGTERM {sent - began:5.2f} s into the burst ({hung} hung by then): ended after "
          f"{ended - sent:6.3f} s, status {status}", flush=True)
    if status is None:
        run.kill()


def one_card(s, case, source, settings):
    """A fresh run with one capture of source on the line, settled; the run, the capture and a Touching."""
    shots = s.world.folder(f"Shots-{case}")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults(settings)
    s.display.move_pointer(720, 600)
    run = s.program.start()
    run.wait_for_log("Pegwillow is running", timeout=30)
    capture = shots / f"Screenshot {case}.png"
    os.link(source, capture)
    s.wait_for_pegged([capture], timeout=30)
    t = Touching(s, run, find_panel(s))
    t.wait_still("the new card to settle")
    return run, capture, t


def markup(s, cache):
    # Target: the line never freezes while the card's new picture is made.
    original = cache_png(cache, "huge-red.png", lambda: png_bytes(8900, 8900, (210, 40, 40)))
    replacement = cache_png(cache, "huge-marked.png", lambda: png_bytes(8900, 8900, (230, 200, 40)))
    script = s.world.folder("bin") / "annotate.sh"
    script.write_text(f"#!/bin/sh\ncp '{replacement}' \"$1\"\n")
    script.chmod(0o755)
    run, capture, t = one_card(s, "markup", original, dict(SETTINGS, markupCommand=f'"{script}" {{file}}'))
    card = t.card(capture)
    t.bring_down(card, (210, 40, 40))
    watch = Watch(s, run)
    time.sleep(0.5)
    began = time.monotonic()
    s.display.xdotool("mousedown", "1", "sleep", "0.7", "mouseup", "1")
    shown = wait_for(lambda: t.shows(card.centre, (230, 200, 40)) and time.monotonic(), 30, interval=0.02)
    time.sleep(2)
    watch.stop()
    end = time.monotonic()
    print(f"  " + (f"the card showed the new picture {shown - began:6.3f} s after the press began"
                   if shown else "the card never showed the new picture")
          + f"; D-Bus round trip idle {1000 * watch.idle_ping(began):5.1f} ms, longest "
          f"{1000 * watch.longest_ping(began, end):7.1f} ms; peak RSS {watch.peak_rss_mib(began):6.1f} MiB",
          flush=True)
    stop(run)


def editor(s, cache):
    # Target: the line never freezes while the edited image's card is made.
    red = (210, 40, 40)
    original = cache_png(cache, "big-red.png", lambda: png_bytes(5120, 2880, red))
    run, capture, t = one_card(s, "editor", original, SETTINGS)
    s.display.move_pointer(720, 600)
    choose_menu_row(t, capture, red, 3)  # Copy, Open, Quick Look, Edit
    window = wait_for(lambda: (s.display.find_windows(name="^Edit Image$", pid=run.pid) or [None])[0], 15, 0.05)
    if not window:
        print("  the editor did not open", flush=True)
        return stop(run)
    x, y, width, _ = s.display.window_geometry(window)
    s.display.move_pointer(x + width // 2, y + 300)
    time.sleep(1.5)  # the picture loaded and drawn
    watch = Watch(s, run)
    time.sleep(0.5)
    began = time.monotonic()
    s.display.xdotool("mousemove", "--sync", x + width - 47, y + 29, "click", "1")  # Done
    hung = wait_for(lambda: len(s.world.pegged() or []) == 2 and time.monotonic(), 30, interval=0.01)
    time.sleep(2)
    watch.stop()
    end = time.monotonic()
    print("  " + (f"the edited image hung {hung - began:6.3f} s after Done" if hung else "the edited image never hung")
          + f"; D-Bus round trip idle {1000 * watch.idle_ping(began):5.1f} ms, longest "
          f"{1000 * watch.longest_ping(began, end):7.1f} ms; peak RSS {watch.peak_rss_mib(began):6.1f} MiB",
          flush=True)
    stop(run)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", default="/tmp/pegwillow-process-bench")
    parser.add_argument("--cache", default="/tmp/pegwillow-process-bench-cache",
                        help="where the generated PNGs are kept between runs (same file system as --out)")
    parser.add_argument("--repeat", type=int, default=3, help="start-ups measured")
    parser.add_argument("--only", choices=["startup", "200", "1000", "sigterm", "huge", "editor", "markup"], action="append")
    parser.add_argument("--perf", metavar="PREFIX", help="record each burst with perf into PREFIX-<case>.data")
    parser.add_argument("--search-off", action="store_true", help="with the search (text recognition) off")
    args = parser.parse_args()
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    only = set(args.only or ["startup", "200", "1000", "sigterm", "huge", "editor", "markup"])
    print(f"load: {os.getloadavg()}", flush=True)
    if args.search_off:
        SETTINGS["searchOff"] = True

    small = [cache_png(cache, f"small-{i}.png",
                       lambda i=i: png_bytes(1440, 900, (i % 256, (7 * i) % 256, 120), centre=((250, 250, 250), 300, 200)),
                       capture_rect=(200, 150, 720, 450))
             for i in range(1000)]
    huge = [cache_png(cache, "huge.png", lambda: png_bytes(8900, 8900, (70, 130, 180)))] * 10

    with Session("process-bench", out_dir=args.out, program=args.program, session_bus=True) as s:
        if "startup" in only:
            startup(s, cache, args.repeat)
        if "200" in only:
            # Targets: done within 3 s, peak RSS at most 400 MB, at most 3 writes of defaults.json.
            print("burst of 200 1440x900 captures", flush=True)
            burst(s, "b200", small[:200], perf=args.perf)
        if "1000" in only:
            # Targets: peak RSS at most 500 MB; the top-level windows bounded.
            print("burst of 1,000 1440x900 captures", flush=True)
            burst(s, "b1000", small, perf=args.perf)
        if "sigterm" in only:
            # Target: ended within 1 s of SIGTERM at any moment.
            print("SIGTERM during a burst of 1,000", flush=True)
            for k, delay in enumerate((0.05, 0.3, 1.0, 2.5)):
                sigterm(s, f"t{k}", small, delay)
        if "huge" in only:
            # Target: no freeze of the line (the longest D-Bus round trip); it froze 8 s before the pool.
            print(f"ten 8900x8900 captures ({huge[0].stat().st_size // 1024} KiB each)", flush=True)
            burst(s, "huge", huge, timeout=180, perf=args.perf)
    if only & {"editor", "markup"}:
        # The panel takes clicks on its cards under a compositor (without one, its input shape is drawn late).
        with Session("process-bench-cards", out_dir=args.out + "-cards", program=args.program,
                     session_bus=True, compositor=True) as s:
            if "editor" in only:
                print("editing a 5120x2880 capture: Done", flush=True)
                editor(s, cache)
            if "markup" in only:
                print("marking an 8900x8900 capture up", flush=True)
                markup(s, cache)
    print(f"load: {os.getloadavg()}", flush=True)


if __name__ == "__main__":
    main()
