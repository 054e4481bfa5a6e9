"""Runs of the program under test: start, log, signals, exit status."""

import os
import re
from signal import SIGTERM, Signals
from pathlib import Path

from .core import ScenarioFailure, note, wait_until
from .procs import Process, describe_status

LOG_LINE = re.compile(r"^pegwillow\[line\] (default|info|error): (.*)$")


def default_program():
    """PEGWILLOW_BIN, else the build folder of this checkout."""
    if os.environ.get("PEGWILLOW_BIN"):
        return Path(os.environ["PEGWILLOW_BIN"])
    return Path(__file__).resolve().parents[4] / "build" / "pegwillow"


class Run:
    """One start of the program, its stderr kept in its own file."""

    def __init__(self, index, program, args, env, log_path):
        self.index = index
        self.log_path = log_path
        self.process = Process(f"pegwillow run {index}", [str(program), *args], env, log_path)
        note(f"started pegwillow run {index} (pid {self.process.pid}), log: {log_path}")

    @property
    def pid(self):
        return self.process.pid

    @property
    def status(self):
        return self.process.status

    def alive(self):
        return self.process.alive()

    def text(self):
        try:
            return self.log_path.read_bytes().decode("utf-8", "replace")
        except OSError:
            return ""

    def messages(self, level=None):
        """The program's own log messages, in order, optionally of one level ("default", "info", "error")."""
        found = []
        for line in self.text().splitlines():
            m = LOG_LINE.match(line)
            if m and (level is None or m[1] == level):
                found.append(m[2])
        return found

    def errors(self):
        return self.messages("error")

    def tail(self, lines=25):
        text = "\n".join(self.text().splitlines()[-lines:])
        return f"--- last lines of {self.log_path} ({describe_status(self.status)}) ---\n{text or '(empty)'}"

    def died(self):
        """Why waiting for this run is pointless, or None while it runs."""
        return None if self.alive() else f"pegwillow run {self.index} ended ({describe_status(self.status)})"

    def wait_for_log(self, message, timeout=20, level=None):
        """Waits for a log message: a string matches the whole message, a compiled pattern searches it."""
        def matches(text):
            return message.search(text) if isinstance(message, re.Pattern) else text == message

        def found():
            return next((m for m in self.messages(level) if matches(m)), None)

        what = message.pattern if isinstance(message, re.Pattern) else message
        # A line written just before the process ended still counts.
        return wait_until(found, f"the log line {what!r} of run {self.index}", timeout,
                          describe=self.tail, abort=lambda: None if found() else self.died())

    def signal(self, signum):
        note(f"sending {Signals(signum).name} to pegwillow run {self.index}")
        self.process.signal(signum)

    def wait_exit(self, timeout=10):
        """The exit status once the process has ended; fails when it is still running."""
        status = self.process.wait(timeout)
        if status is None:
            raise ScenarioFailure(f"pegwillow run {self.index} is still running {timeout} s later\n" + self.tail())
        note(f"pegwillow run {self.index} ended: {describe_status(status)}")
        return status

    def stop(self, signum=SIGTERM, timeout=10):
        """Asks the program to end with a signal and returns its exit status."""
        self.signal(signum)
        return self.wait_exit(timeout)

    def kill(self):
        """Ends the run and anything it started, no questions asked."""
        return self.process.stop(grace=2.0)


def desktop_environment(world, display, bus_address=None, extra=None):
    """The environment of anything run in the world: the program and the desktop's own tools.

    Nothing of the harness's own session leaks in. Without a bus address the session bus is one
    that does not exist, so none can be auto-launched behind the harness's back."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "QT_", "DBUS_", "WAYLAND_", "PEGWILLOW_", "GSETTINGS_", "GIO_"))
           and k not in ("DISPLAY", "XAUTHORITY", "DESKTOP_SESSION", "SESSION_MANAGER")}
    env.update(display.env)
    env.update(world.env())
    env.update({
        "QT_QPA_PLATFORM": "xcb",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS": bus_address or f"unix:path={world.runtime}/no-bus",
    })
    env.update(extra or {})
    return env


class Program:
    """The program under test, started any number of times in one world on one display."""

    def __init__(self, path, world, display, out_dir, bus_address=None):
        self.path = Path(path)
        self.world = world
        self.display = display
        self.out_dir = Path(out_dir)
        self.bus_address = bus_address
        self.runs = []

    def environment(self, extra=None):
        return desktop_environment(self.world, self.display, self.bus_address, extra)

    @staticmethod
    def require(path):
        if not Path(path).is_file() or not os.access(path, os.X_OK):
            raise ScenarioFailure(
                f"the program is not at {path}: build it (cmake --build <build> --target pegwillow) "
                "or name it with PEGWILLOW_BIN / --program"
            )

    def start(self, *args, env=None):
        """Starts the program once more; its stderr goes to <output>/pegwillow-<n>.log."""
        self.require(self.path)
        index = len(self.runs) + 1
        run = Run(index, self.path, args, self.environment(env), self.out_dir / f"pegwillow-{index}.log")
        self.runs.append(run)
        return run

    @property
    def current(self):
        return self.runs[-1] if self.runs else None
