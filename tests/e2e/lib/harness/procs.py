"""Child processes that are always cleaned up, whatever happens to the scenario."""

import atexit
import ctypes
import os
import signal
import subprocess

from .core import ScenarioFailure, note

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _own_group_dying_with_us():
    # Each child leads its own process group so that it and everything it
    # spawns can be signalled together, and dies with the harness even when the
    # harness itself is killed (ctest's timeout), so no X server is left behind.
    os.setsid()
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def describe_status(status):
    if status is None:
        return "still running"
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return f"exit status {status}"


class Process:
    """One child in its own process group, its output going to a file."""

    def __init__(self, name, argv, env, output, pass_fds=(), cwd=None):
        self.name = name
        self.argv = list(argv)
        self.output = output
        self._out = open(output, "wb")
        self.popen = subprocess.Popen(
            self.argv,
            env=env,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=self._out,
            stderr=subprocess.STDOUT,
            pass_fds=pass_fds,
            preexec_fn=_own_group_dying_with_us,
        )
        self.pid = self.popen.pid
        _living.append(self)

    @property
    def status(self):
        """None while running, else the exit status (negative: killed by that signal)."""
        return self.popen.poll()

    def alive(self):
        return self.status is None

    def signal(self, signum):
        """Sends a signal to the process itself (not its group), as a user's kill would."""
        if self.alive():
            os.kill(self.pid, signum)

    def wait(self, timeout):
        """The exit status, or None when the process is still running after timeout seconds."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, grace=3.0):
        """Ends the whole group: SIGTERM, SIGKILL after grace seconds, then any strays."""
        if self in _living:
            _living.remove(self)
        self._signal_group(signal.SIGTERM)
        if self.wait(grace) is None:
            self._signal_group(signal.SIGKILL)
            self.wait(5.0)
        self._signal_group(signal.SIGKILL)
        self._out.close()
        return self.status

    def _signal_group(self, signum):
        try:
            os.killpg(self.pid, signum)
        except (ProcessLookupError, PermissionError):
            pass

    def output_tail(self, lines=20):
        try:
            with open(self.output, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return ""
        return "\n".join(text.splitlines()[-lines:])


_living = []


def stop_all():
    """Stops every child still running, newest first (clients before their X server)."""
    while _living:
        process = _living[-1]
        was_running = process.alive()
        status = process.stop()
        if was_running:
            note(f"stopped {process.name} (pid {process.pid}, {describe_status(status)})")


def _on_signal(signum, frame):
    # Turn a termination request into an exception so that every `with` and
    # `finally` runs and the children are stopped.
    raise SystemExit(f"harness interrupted by {signal.Signals(signum).name}")


atexit.register(stop_all)


def stop_all_on_signals():
    """Makes SIGTERM, SIGINT and SIGHUP of the harness clean up like any failure."""
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _on_signal)


def run(argv, env, timeout=30, input=None, check=True):
    """Runs a short-lived tool to completion and returns its CompletedProcess."""
    try:
        result = subprocess.run(
            list(argv), env=env, input=input, capture_output=True, timeout=timeout
        )
    except subprocess.TimeoutExpired as error:
        raise ScenarioFailure(f"{' '.join(map(str, argv))} did not finish within {timeout} s") from error
    if check and result.returncode != 0:
        raise ScenarioFailure(
            f"{' '.join(map(str, argv))} failed with {describe_status(result.returncode)}:\n"
            + result.stderr.decode("utf-8", "replace").strip()
        )
    return result
