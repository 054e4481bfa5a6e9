"""Failures, waiting, progress output and the tools a scenario may need."""

import os
import shutil
import time

_started = time.monotonic()

# Debian package of every outside tool the harness or a scenario calls.
PACKAGES = {
    "Xvfb": "xvfb",
    "Xorg": "xserver-xorg-core",
    "openbox": "openbox",
    "trayer": "trayer",
    "xcompmgr": "xcompmgr",
    "xdotool": "xdotool",
    "xclip": "xclip",
    "xdpyinfo": "x11-utils",
    "xwininfo": "x11-utils",
    "xprop": "x11-utils",
    "xmessage": "x11-utils",
    "xrandr": "x11-xserver-utils",
    "import": "imagemagick",
    "convert": "imagemagick",
    "setfattr": "attr",
    "getfattr": "attr",
    # The session bus and the desktop's screenshot tools, real partners of the program.
    "dbus-daemon": "dbus",
    "dbus-send": "dbus",
    "scrot": "scrot",
    "maim": "maim",
    "gnome-screenshot": "gnome-screenshot",
    "spectacle": "kde-spectacle",
    "flameshot": "flameshot",
    "xfce4-screenshooter": "xfce4-screenshooter",
    "ksnip": "ksnip",
    "gsettings": "libglib2.0-bin",
    "gst-launch-1.0": "gstreamer1.0-tools",
    "gst-inspect-1.0": "gstreamer1.0-tools",
    "ffmpeg": "ffmpeg",
    "ffprobe": "ffmpeg",
}

# The ImageMagick programs are looked up in /usr/bin first so that a wrapper of
# the same name earlier on PATH does not change what the tests see.
_PREFER_SYSTEM = {"import", "convert"}


class ScenarioFailure(AssertionError):
    """A check of a scenario failed; the message says what was expected and seen."""


def timeout_scale():
    """PEGWILLOW_E2E_TIMEOUT_SCALE stretches every wait on slow machines."""
    try:
        return max(1.0, float(os.environ.get("PEGWILLOW_E2E_TIMEOUT_SCALE", "1")))
    except ValueError:
        return 1.0


def note(message):
    print(f"[{time.monotonic() - _started:7.2f}s] {message}", flush=True)


def require_tool(name, package=None):
    """The absolute path of a tool; fails naming the Debian package when it is missing."""
    if name in _PREFER_SYSTEM and os.access(f"/usr/bin/{name}", os.X_OK):
        return f"/usr/bin/{name}"
    path = shutil.which(name)
    if path is None:
        package = package or PACKAGES.get(name, "?")
        raise ScenarioFailure(
            f"the end-to-end tests need '{name}', which is not installed: "
            f"install the Debian package {package} (scripts/install-deps installs all of them)"
        )
    return path


def wait_until(predicate, what, timeout=10.0, interval=0.05, describe=None, abort=None):
    """Polls predicate until it returns a true value, which is returned.

    describe() adds the state last seen to a timeout message; abort() returns a
    reason to give up at once (a process that died), or None to keep waiting.
    """
    deadline = time.monotonic() + timeout * timeout_scale()
    while True:
        value = predicate()
        if value:
            return value
        reason = abort() if abort else None
        if reason:
            raise ScenarioFailure(f"gave up waiting for {what}: {reason}" + _detail(describe))
        if time.monotonic() >= deadline:
            raise ScenarioFailure(
                f"timed out after {timeout * timeout_scale():g} s waiting for {what}" + _detail(describe)
            )
        time.sleep(interval)


def hold(predicate, what, duration, interval=0.05, describe=None):
    """Checks that predicate stays true for the whole duration (nothing more happens)."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not predicate():
            raise ScenarioFailure(f"{what} stopped holding" + _detail(describe))
        time.sleep(interval)


def expect(condition, message, describe=None):
    if not condition:
        raise ScenarioFailure(message + _detail(describe))


def expect_equal(actual, expected, what):
    if actual != expected:
        raise ScenarioFailure(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def _detail(describe):
    if describe is None:
        return ""
    try:
        text = describe()
    except Exception as error:  # a broken description must not hide the failure
        text = f"(could not describe the state: {error})"
    return "\n" + text if text else ""
