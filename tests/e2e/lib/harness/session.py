"""One scenario's session: output folder, private world, X desktop, program; always torn down."""

import argparse
import os
import shutil
import tempfile
import traceback
from pathlib import Path

from .core import ScenarioFailure, note, require_tool, wait_until
from .display import Display
from .partners import SessionBus, Tool
from .procs import run, stop_all, stop_all_on_signals
from .program import Program, default_program, desktop_environment
from .world import World

_MARKER = ".pegwillow-e2e"


class Session:
    """Everything one scenario runs in. Use it as a context manager; run_scenario does."""

    def __init__(self, name, out_dir=None, program=None, heads=1, compositor=False, tray=True, tools=None,
                 session_bus=False, home="home", wayland=False):
        self.name = name
        self.out_dir = Path(out_dir) if out_dir else _default_out_dir(name)
        self.program_path = Path(program) if program else default_program()
        # Helper programs built with pegwillow (tests/e2e/tools), by name: path, or None for the
        # one built next to the program.
        self.tools = {tool: Path(path) if path else _tool_beside(self.program_path, tool)
                      for tool, path in (tools or {}).items()}
        self.heads = heads
        self.compositor = compositor
        self.tray = tray
        self.session_bus = session_bus
        # A headless weston with XWayland in place of Xvfb, openbox and the tray.
        self.wayland = wayland
        self.home_name = home
        self.bus = None
        self._tool_runs = 0

    def __enter__(self):
        stop_all_on_signals()
        _fresh_folder(self.out_dir)
        Program.require(self.program_path)
        for tool, path in self.tools.items():
            if not path.is_file() or not os.access(path, os.X_OK):
                raise ScenarioFailure(f"the helper program {tool} is not at {path}: build it "
                                      f"(cmake --build <build> --target pegwillow-{tool}) or name it with --{tool}")
        note(f"scenario {self.name}: output in {self.out_dir}")
        self.world = World(self.out_dir / "world", self.home_name)
        desktop_home = self.out_dir / "desktop-home"
        desktop_home.mkdir()
        base_env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        self.display = Display(self.out_dir, base_env)
        try:
            if self.wayland:
                self.display.start_weston(self.world.runtime)
            elif self.heads == 1:
                self.display.start_xvfb()
            elif self.heads == 2:
                self.display.start_two_heads()
            else:
                raise ScenarioFailure(f"a session has one or two heads, not {self.heads}")
            if not self.wayland:
                self.display.start_window_manager(desktop_home)
            if self.tray and not self.wayland:
                self.display.start_tray()
            if self.compositor:
                self.display.start_compositor()
            if self.session_bus:
                self.bus = SessionBus(self.out_dir, self.world.runtime)
                self.bus.start(desktop_environment(self.world, self.display, self.bus.address))
        except BaseException:
            stop_all()
            raise
        self.program = Program(self.program_path, self.world, self.display, self.out_dir,
                               self.bus.address if self.bus else None)
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.display.number is not None:
            try:
                self.screenshot("failure")
            except Exception as error:
                note(f"no screenshot of the failure: {error}")
        stop_all()
        return False

    # Conveniences for scenarios

    def environment(self, extra=None):
        """The world's environment (HOME, XDG_*, DISPLAY, the session bus), as the program gets it."""
        return desktop_environment(self.world, self.display, self.bus.address if self.bus else None, extra)

    def start_tool(self, *argv, cwd=None, env=None):
        """Starts one of the desktop's tools by its own command line in the world's environment and
        returns its Tool (wait(), alive(), text()); it is stopped at the end if still running. A tool
        that is not installed fails naming its Debian package."""
        self._tool_runs += 1
        return Tool(self._tool_runs, argv, self.environment(env), self.out_dir, cwd=cwd)

    def query_tool(self, *argv, timeout=20):
        """What a short query of a tool in the world's environment prints (gsettings get …), for polling:
        no output file, no progress line. Fails when the tool is missing or fails."""
        return run([require_tool(argv[0]), *map(str, argv[1:])], self.environment(), timeout=timeout).stdout.decode()

    def run_tool(self, *argv, cwd=None, env=None, timeout=60, check=True):
        """Runs a desktop tool to its end (see start_tool); returns what it printed. A tool that fails
        or does not finish within timeout seconds fails the step."""
        tool = self.start_tool(*argv, cwd=cwd, env=env)
        tool.wait(timeout, check=check)
        return tool.text()

    def step(self, title):
        note(f"== {title}")

    def screenshot(self, name):
        """Saves the whole screen as <output>/<name>.png and returns the path."""
        return self.display.screenshot(self.out_dir / f"{name}.png")

    def describe(self):
        """The state a failed wait reports: the settings file and the current run's log."""
        run = self.program.current
        text = f"defaults.json: {self.world.read_defaults()!r}"
        return text + ("\n" + run.tail() if run else "")

    def wait_for_defaults(self, predicate, what, timeout=10):
        """Waits until predicate(settings) holds for defaults.json while the program runs."""
        run = self.program.current
        return wait_until(
            lambda: predicate(self.world.read_defaults() or {}), what, timeout,
            describe=self.describe, abort=run.died if run else None,
        )

    def wait_for_pegged(self, expected, timeout=10):
        """Waits until the persisted line lists exactly these paths, oldest first."""
        expected = [str(p) for p in expected]
        run = self.program.current
        wait_until(
            lambda: self.world.pegged() == expected, f'"pegged" to become {_paths(expected)}', timeout,
            describe=lambda: f'"pegged" is {_paths(self.world.pegged())}' + ("\n" + run.tail() if run else ""),
            abort=run.died if run else None,
        )


def run_scenario(body, name, tools=(), **session_options):
    """Runs body(session) in a fresh session; prints PASS or FAIL and returns the exit status.

    tools names helper programs of tests/e2e/tools the scenario runs (e.g. "drop-target"): each is
    given as --<tool> PATH, by default pegwillow-<tool> in tests/e2e of the program's build folder,
    and found in session.tools[<tool>]."""
    parser = argparse.ArgumentParser(description=f"end-to-end scenario {name}")
    parser.add_argument("--program", help="the pegwillow executable (default: $PEGWILLOW_BIN or build/pegwillow)")
    parser.add_argument("--out", help="output folder, emptied first (default: $PEGWILLOW_E2E_OUT/<name>)")
    for tool in tools:
        parser.add_argument(f"--{tool}", dest=f"tool:{tool}", metavar="PATH",
                            help=f"the pegwillow-{tool} helper (default: tests/e2e/pegwillow-{tool} "
                                 "of the program's build folder)")
    args = vars(parser.parse_args())
    tool_paths = {tool: args[f"tool:{tool}"] for tool in tools}
    try:
        with Session(name, out_dir=args["out"], program=args["program"], tools=tool_paths,
                     **session_options) as session:
            body(session)
    except ScenarioFailure as failure:
        print(f"FAIL {name}: {failure}", flush=True)
        return 1
    except BaseException:
        traceback.print_exc()
        print(f"FAIL {name}: unexpected error (traceback above)", flush=True)
        return 1
    print(f"PASS {name}", flush=True)
    return 0


def _paths(paths):
    """A list of paths, shortened to names when they share one folder."""
    if not isinstance(paths, list) or not all(isinstance(p, str) for p in paths):
        return repr(paths)
    folders = {os.path.dirname(p) for p in paths}
    if len(folders) != 1:
        return repr(paths)
    return f"{[os.path.basename(p) for p in paths]!r} in {folders.pop()}"


def _tool_beside(program, tool):
    return Path(program).resolve().parent / "tests" / "e2e" / f"pegwillow-{tool}"


def _default_out_dir(name):
    base = os.environ.get("PEGWILLOW_E2E_OUT") or os.path.join(tempfile.gettempdir(), "pegwillow-e2e")
    return Path(base) / name


def _fresh_folder(path):
    # Only a folder this harness made earlier is emptied; anything else is refused.
    if path.exists():
        if not (path / _MARKER).exists():
            if any(path.iterdir()):
                raise ScenarioFailure(f"output folder {path} is not empty and was not made by the harness")
        else:
            shutil.rmtree(path)
    path.mkdir(parents=True, exist_ok=True)
    (path / _MARKER).touch()
