"""Real partners of the program: a private session bus, and the desktop's own tools run by their own
command lines in the world's environment."""

import os
import re
import select
import time
from pathlib import Path

from .core import ScenarioFailure, note, require_tool, timeout_scale
from .procs import Process, describe_status, run

# Where GStreamer's elements come from, for a pipeline that cannot be built.
GSTREAMER_PACKAGES = {
    "ximagesrc": "gstreamer1.0-plugins-good",
    "vp8enc": "gstreamer1.0-plugins-good",
    "webmmux": "gstreamer1.0-plugins-good",
    "matroskamux": "gstreamer1.0-plugins-good",
    "videoconvert": "gstreamer1.0-plugins-base",
    "videotestsrc": "gstreamer1.0-plugins-base",
    "filesink": "gstreamer1.0-tools",
}


class SessionBus:
    """A dbus-daemon of the session's own, its socket in the world's XDG_RUNTIME_DIR.

    It runs in the world's environment, so that the services it starts on demand (dconf-service,
    kglobalaccel, xfconfd) read and write the world's files and not the harness's. They stay in
    the daemon's process group and end with it."""

    def __init__(self, out_dir, runtime):
        self.out_dir = Path(out_dir)
        self.socket = Path(runtime) / "bus"
        self.address = f"unix:path={self.socket}"
        self.process = None

    def start(self, env):
        daemon = require_tool("dbus-daemon")
        read_end, write_end = os.pipe()
        try:
            self.process = Process(
                "dbus-daemon",
                [daemon, "--session", "--nofork", "--nopidfile", f"--address={self.address}",
                 f"--print-address={write_end}"],
                dict(env, DBUS_SESSION_BUS_ADDRESS=self.address), self.out_dir / "dbus-daemon.out",
                pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        try:
            # The daemon prints its address once it listens.
            printed = self._read_line(read_end)
        finally:
            os.close(read_end)
        if not printed.startswith(self.address):
            raise ScenarioFailure(f"dbus-daemon listens on {printed!r}, not on {self.address}")
        note(f"session bus at {self.socket} (pid {self.process.pid})")

    def _read_line(self, fd):
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise ScenarioFailure("dbus-daemon did not report its address within 20 s" + self._output())
            chunk = os.read(fd, 256)
            if not chunk:
                raise ScenarioFailure(
                    f"dbus-daemon ended before it listened ({describe_status(self.process.wait(5))})" + self._output())
            data += chunk
        return data.decode().strip()

    def _output(self):
        tail = self.process.output_tail(15) if self.process else ""
        return f"\n--- {self.process.output} ---\n{tail}" if tail else ""

    def names(self, env):
        """The names on the bus now (well-known and unique), through dbus-send."""
        result = run([require_tool("dbus-send"), "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                     dict(env, DBUS_SESSION_BUS_ADDRESS=self.address), timeout=10)
        return re.findall(r'string "([^"]*)"', result.stdout.decode())


class Tool:
    """One run of a desktop tool, started in the world's environment, its output kept in a file."""

    def __init__(self, index, argv, env, out_dir, cwd=None):
        self.name = Path(argv[0]).name
        self.argv = [require_tool(argv[0]), *map(str, argv[1:])]
        self.output = Path(out_dir) / f"tool-{index}-{self.name}.out"
        self.started = time.monotonic()
        self.process = Process(f"{self.name} (tool run {index})", self.argv, env, self.output, cwd=cwd)
        where = f" in {cwd}" if cwd else ""
        note(f"ran {' '.join([self.name, *self.argv[1:]])}{where} (pid {self.process.pid})")

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.alive()

    def text(self):
        try:
            return self.output.read_bytes().decode("utf-8", "replace")
        except OSError:
            return ""

    def tail(self, lines=15):
        text = "\n".join(self.text().splitlines()[-lines:])
        return f"--- output of {self.name} ({describe_status(self.process.status)}) ---\n{text or '(none)'}"

    def wait(self, timeout=60, check=True):
        """Waits for the tool to exit and returns its exit status; a tool still running after timeout
        seconds is stopped and fails the step, as does a failing one when check is set."""
        status = self.process.wait(timeout * timeout_scale())
        if status is None:
            self.process.stop()
            raise ScenarioFailure(f"{self.name} did not finish within {timeout * timeout_scale():g} s "
                                  f"({' '.join(self.argv)})\n{self.tail()}")
        note(f"{self.name} ended after {time.monotonic() - self.started:.2f} s: {describe_status(status)}")
        if check and status != 0:
            raise ScenarioFailure(f"{' '.join(self.argv)} failed with {describe_status(status)}\n{self.tail()}")
        return status

    def stop(self):
        return self.process.stop()


def require_gstreamer(env, *elements):
    """Fails naming the Debian package of any GStreamer element that is not installed."""
    inspect = require_tool("gst-inspect-1.0", "gstreamer1.0-tools")
    missing = [e for e in elements
               if run([inspect, "--exists", e], env, timeout=30, check=False).returncode != 0]
    if missing:
        packages = sorted({GSTREAMER_PACKAGES.get(e, "?") for e in missing})
        raise ScenarioFailure(f"GStreamer lacks the element(s) {', '.join(missing)}: install the Debian "
                              f"package(s) {' '.join(packages)} (scripts/install-deps installs all of them)")
