#!/usr/bin/env python3
"""The desktop's own screenshot tools, end to end, on a private session bus: each tool's screenshot,
taken by its own command line in its default settings, hangs and its card shows what was on the
screen; a photo copied into Pictures does not hang; a WebM screencast written in place hangs once it
is closed and is trimmed without changing its container. With "Handle screenshots" on, the tools
save into the inbox folder, and after a quit, also one that follows a kill -9, their settings hold
their original values again, byte for byte."""

import re
import shutil
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path
from signal import SIGKILL, SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (  # noqa: E402
    MIDDLE, SETTLED, Card, ScenarioFailure, Touching, expect, expect_equal, find_panel, hold, near, note,
    require_gstreamer, require_tool, run_scenario, wait_until,
)
from test_trim import copied_from, open_trim_window, packets, probe  # noqa: E402  reading recordings, shared

RUNNING = "Pegwillow is running"
CAPACITY = 7
SCREEN = (1440, 900)
# A German desktop: the tools follow user-dirs.dirs, and so must the program.
PICTURES, VIDEOS = "Bilder", "Videos"
RED, BLUE = (210, 40, 40), (40, 80, 210)


class Shot:
    """One tool's screenshot in its default settings: the command line, the folder it saves into
    ("home", "pictures", "screenshots" for GNOME Shell's folder in Pictures), its file name, and the
    dialogs it asks with (window names, in order), where the user presses Return."""

    def __init__(self, tool, argv, folder, name, colour, cwd=None, dialogs=()):
        self.tool, self.argv, self.folder, self.name, self.colour = tool, argv, folder, re.compile(name), colour
        self.cwd, self.dialogs = cwd, dialogs

    def into(self, folder):
        """The same screenshot, saved into another folder (the tool's setting changed)."""
        return Shot(self.tool, self.argv, folder, self.name.pattern, self.colour, self.cwd, self.dialogs)


def default_shots(home, pictures):
    maim_name = pictures / "Screenshots" / f"{int(time.time())}.png"
    return [
        Shot("scrot", ["scrot"], "home", r"^\d{4}-\d\d-\d\d-\d{6}_1440x900_scrot(_\d{3})?\.png$", (200, 60, 60),
             cwd=home),
        Shot("gnome-screenshot", ["gnome-screenshot"], "pictures",
             r"^Screenshot from \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( - \d+)?\.png$", (60, 160, 60)),
        Shot("spectacle", ["spectacle", "-b", "-n", "-f"], "pictures", r"^Screenshot_\d{8}_\d{6}([-_]\d+)?\.png$",
             (60, 90, 200)),
        # Unless its save folder is fixed, flameshot asks with its Save dialog, open on that folder.
        Shot("flameshot", ["flameshot", "full"], "pictures", r"^\d{4}-\d\d-\d\d_\d\d-\d\d(_\d+)?\.png$",
             (220, 180, 40), dialogs=("^Save screenshot$",)),
        Shot("ksnip", ["ksnip", "-f", "-s"], "home", r"^ksnip_\d{8}-\d{6}(_\d+)?\.png$", (150, 60, 170)),
        # maim has no folder of its own: the user's script names a file in the screenshots folder.
        Shot("maim", ["maim", maim_name], "screenshots", rf"^{maim_name.name}$", (40, 170, 170)),
        # It asks what to do (Save is chosen), then for the name, in its save folder.
        Shot("xfce4-screenshooter", ["xfce4-screenshooter", "-f"], "pictures",
             r"^Screenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(-\d+)?\.png$", (230, 120, 30),
             dialogs=("^Screenshot$", r"^Save screenshot as\.\.\.$")),
    ]


class Tools:
    """What the steps share: the world's folders, the run, the line as it should be."""

    def __init__(self, s, folders):
        self.s, self.folders = s, folders
        self.run = None
        self.line = []
        self.colours = {}  # path: the backdrop's colour when it was captured

    def files(self):
        return {p for folder in self.folders.values() if folder.is_dir() for p in folder.iterdir()
                if p.is_file() and not p.name.startswith(".")}

    def take(self, shot, env=None):
        """Runs the tool; returns the one new file it saved, checked against the folder and name expected."""
        before = self.files()
        tool = self.s.start_tool(*shot.argv, cwd=shot.cwd, env=env)
        for dialog in shot.dialogs:
            answer_dialog(self.s, tool, dialog)
        tool.wait(30)
        new = sorted(self.files() - before)
        expect(len(new) == 1, f"{shot.tool} saved {[str(p) for p in new]}, not one file\n{tool.tail()}")
        path = new[0]
        note(f"{shot.tool} saved {path}")
        expect_equal(path.parent, self.folders[shot.folder], f"the folder {shot.tool} saved into")
        expect(shot.name.match(path.name), f"{path.name} is not named as {shot.tool} names its screenshots "
                                           f"({shot.name.pattern})")
        return path

    def hangs(self, path):
        expected = (self.line + [str(path)])[-CAPACITY:]
        try:
            self.s.wait_for_pegged(expected)
        finally:
            # After a failure the steps that follow go on from what the program really shows.
            self.line = self.s.world.pegged() or []

    def start(self, env=None):
        self.run = self.s.program.start(env=env)
        self.run.wait_for_log(RUNNING)
        self.line = self.s.world.pegged() or self.line
        return self.run


def answer_dialog(s, tool, name):
    """Presses Return in the tool's dialog of that name, if it shows one before it ends by itself."""
    def shown():
        names = [s.display.tool("xdotool", "getwindowname", w, check=False).stdout.decode().strip()
                 for w in s.display.find_windows(pid=tool.pid)]
        return f"{tool.name} shows the windows {names}\n{tool.tail()}"
    window = wait_until(lambda: (s.display.find_windows(name=name, pid=tool.pid) or [None])[0] or not tool.alive(),
                        f"{tool.name} to show its dialog {name!r} or to end", timeout=20, describe=shown)
    if window is True:
        return
    note(f"{tool.name} asks with its dialog {name!r}: Return")
    s.display.xdotool("windowactivate", "--sync", window)
    # Typed (XTEST), not sent to the window: GTK ignores synthetic key events.
    s.display.xdotool("key", "Return")
    wait_until(lambda: window not in s.display.find_windows(pid=tool.pid) or not tool.alive(),
               f"{tool.name}'s dialog {name!r} to close after Return", timeout=10, describe=lambda: tool.tail())


# 1. Each tool's screenshot hangs, showing the screen it captured

def tool_shot(s, t, shot, prefix="1"):
    s.display.backdrop(shot.colour)
    path = t.take(shot)
    t.colours[str(path)] = shot.colour
    t.hangs(path)
    s.screenshot(f"{prefix}-{shot.tool}")


def cards_show(s, t, shot):
    """Brings the line down and checks that each card shows the middle of its screenshot, where the
    tool captured the backdrop's colour."""
    expect(t.line, "no card on the line to look at")
    colours = [t.colours.get(path) for path in t.line]
    touch = Touching(s, t.run, find_panel(s))
    cards = touch.panel.cards(len(t.line), SCREEN)
    touch.display.move_pointer(*touch.band())
    touch.wait_down(cards[-1], colours[-1], "the line to come down while the pointer rests in the top bar")
    touch.wait_still("the line to settle")
    s.screenshot(shot)
    shown = [touch.pixel(card.centre) for card in cards]
    note("the cards show " + ", ".join(f"{Path(path).name}: {seen}" for path, seen in zip(t.line, shown)))
    wrong = [f"the card of {Path(path).name} at {card.centre} shows {seen}, not {colour}"
             for path, card, colour, seen in zip(t.line, cards, colours, shown)
             if colour is not None and not near(seen, colour, 60)]
    touch.display.move_pointer(*MIDDLE)
    expect(not wrong, "cards that do not show their screenshot:\n" + "\n".join(wrong))


# 2. A photo is no screenshot

def photo_left_alone(s, t, pictures, shot):
    staged = s.world.folder("Camera") / "IMG_20261218_120000.jpg"
    s.display.tool("convert", "-size", "800x600", "xc:#2850d2", str(staged))
    photo = pictures / staged.name
    shutil.copyfile(staged, photo)  # written in place, as a file manager copies
    note(f"copied {photo}")
    # A screenshot saved into the same folder afterwards hangs: the folder was watched all along.
    tool_shot(s, t, shot)
    hold(lambda: str(photo) not in (s.world.pegged() or []), f"{photo.name} staying off the line", 3.0,
         describe=s.describe)


# 3. A screencast

def container(path):
    """ffprobe's name of the file's container ("matroska,webm" for WebM)."""
    out = subprocess.run([require_tool("ffprobe"), "-v", "error", "-show_entries", "format=format_name", "-of",
                          "default=nw=1:nk=1", str(path)], check=True, capture_output=True).stdout
    return out.decode().strip()


def screencast(s, t, screencasts):
    require_gstreamer(s.environment(), "ximagesrc", "videoconvert", "vp8enc", "webmmux")
    s.display.backdrop(RED)
    path = screencasts / time.strftime("Screencast from %Y-%m-%d %H-%M-%S.webm")
    # Written in place and held open to the end, as GNOME Shell's recorder does: 60 frames at 10 a second.
    recorder = s.start_tool("gst-launch-1.0", "-e", "ximagesrc", "use-damage=false", "num-buffers=60", "!",
                            "video/x-raw,framerate=10/1", "!", "videoconvert", "!", "vp8enc", "deadline=1", "!",
                            "webmmux", "!", "filesink", f"location={path}")
    wait_until(path.exists, f"{path.name} to be created", timeout=10, describe=recorder.tail)
    hold(lambda: recorder.alive() and str(path) not in (s.world.pegged() or []),
         "the screencast staying off the line while it is being recorded", 2.5, describe=s.describe)
    s.display.backdrop(BLUE)
    recorder.wait(30)
    t.hangs(path)
    before = probe(path)
    note(f"screencast: {before}")
    expect_equal(container(path), "matroska,webm", "the screencast's container")
    s.screenshot("3-screencast")
    return path, before


def trim_screencast(s, t, path, before):
    """Trims the screencast's end through its card, as test_trim does with a recording."""
    run, name = t.run, path.name
    touch = Touching(s, run, find_panel(s))
    hung = touch.panel.cards(len(t.line), SCREEN)[t.line.index(str(path))]
    # Beside the play badge a recording's card shows its first frame.
    card = Card((hung.centre[0] - 35, hung.centre[1]), hung.rect)
    source = packets(path, "v")
    kind = container(path)
    trim, (x, y, w, h), row, left, right = open_trim_window(s, run, touch, card, RED, name)
    track = right - left + 1 - 2 * 12
    duration = float(before["format"]["duration"])
    s.screenshot("3-trim-window")

    end_x = right - 4
    target = end_x - round(track / 3)
    touch.display.move_pointer(end_x, row)
    touch.display.xdotool("mousedown", "1")
    for step in range(1, 11):
        touch.display.move_pointer(end_x + (target - end_x) * step // 10, row)
    touch.display.xdotool("mouseup", "1")
    chosen_end = duration * (1 - (end_x - target) / track)
    note(f"end handle moved {end_x - target} px on a {track} px track: keeps 0 s to {chosen_end:.3f} s")
    touch.display.move_pointer(x + w - 8 - 12, row)  # "Trim", the row's last control
    touch.display.xdotool("click", "1")
    wait_until(lambda: f"Trimmed {name}" in run.messages(), f'"Trimmed {name}" logged', timeout=20,
               describe=lambda: run.tail(15), abort=run.died)
    wait_until(lambda: trim not in s.display.find_windows(pid=run.pid), "the trim window to close", timeout=3)
    after = probe(path)
    note(f"trimmed screencast: {after}")
    expect_equal(container(path), kind, "the trimmed file's container")
    expect_equal(after["streams"], before["streams"], "the streams, copied as they were")
    expect(copied_from(packets(path, "v"), source), "the trimmed packets are not a run of the screencast's packets")
    tolerance = 1 / 10 + duration / track
    length = float(after["format"]["duration"])
    expect(abs(length - chosen_end) <= tolerance,
           f"the trimmed screencast lasts {length:.3f} s, not the chosen {chosen_end:.3f} s (within {tolerance:.3f} s)")
    expect_equal(sorted(p.name for p in path.parent.iterdir() if p.name != name), [],
                 "files left beside the screencast")
    expect_equal(s.world.pegged(), t.line, '"pegged" after the trim')
    touch.display.move_pointer(*MIDDLE)
    s.screenshot("3-trimmed")


# 4. Handle screenshots: the tools' settings

def ini_value(text, group, key):
    """The raw value of key in [group] of an INI-like text (group None: keys before any group)."""
    current = None
    for line in text.splitlines():
        if line.startswith("[") and line.rstrip().endswith("]"):
            current = line.strip()[1:-1]
        elif current == group and line.split("=", 1)[0].strip() == key and "=" in line:
            return line.split("=", 1)[1]
    return None


def qt5_ini(raw):
    """A value as Qt 5's QSettings reads it from an INI file: \\xHHHH escapes, UTF-8 bytes as Latin-1."""
    raw = raw.encode("utf-8").decode("latin-1")
    if raw.startswith('"') and raw.endswith('"'):
        raw = raw[1:-1]
    return re.sub(r"\\x([0-9a-fA-F]{1,4})|\\(.)",
                  lambda m: chr(int(m[1], 16)) if m[1] else {"n": "\n", "t": "\t", "r": "\r"}.get(m[2], m[2]), raw)


def qt5_ini_escaped(text):
    """text as Qt 5's QSettings writes it into an INI file: letters past ASCII as \\x escapes."""
    return "".join(f"\\x{ord(c):x}" if ord(c) > 0x7E else "\\\\" if c == "\\" else c for c in text)


def folder_of(value):
    """The folder a URL or a path names, without a trailing slash."""
    if value is None:
        return None
    if value.startswith("file:"):
        value = urllib.parse.unquote(urllib.parse.urlsplit(value).path)
    return value.rstrip("/") or "/"


class Setting:
    """A tool's save folder in its own settings: read() gives the folder it names now,
    write_original() writes what the user had, compare(what) checks it is there again."""

    def __init__(self, tool, shot, read, write_original, compare):
        self.tool, self.shot = tool, shot
        self.read, self.write_original, self.compare = read, write_original, compare


def file_setting(path, group, key, decode, original, unchanged_keys=()):
    """A setting in a file of the tool's: compared byte for byte, except lines of keys the tool rewrites."""

    def read():
        if not path.exists():
            return None
        return folder_of(decode(ini_value(path.read_text(encoding="utf-8", errors="replace"), group, key)))

    def write_original():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(original)

    def compare(what):
        expect(path.exists(), f"{path} is gone {what}")

        def kept(data):
            return [line for line in data.decode("utf-8", "replace").splitlines(keepends=True)
                    if line.split("=", 1)[0] not in unchanged_keys]
        expect_equal(kept(path.read_bytes()), kept(original), f"{path.name} {what}"
                     + (f" (lines of {', '.join(unchanged_keys)} left out)" if unchanged_keys else ""))
    return read, write_original, compare


def inbox_settings(s, home, pictures):
    inbox = s.world.inbox
    config = s.world.config
    users = {name: pictures / name for name in ("Bildschirmfotos ü", "Flameshot ü", "GNOME ü", "ksnip ü")}
    for folder in users.values():
        folder.mkdir(parents=True, exist_ok=True)
    spectaclerc = config / "spectaclerc"
    spectacle_folder = users["Bildschirmfotos ü"]
    # As KConfig writes it: groups and keys sorted, so that Spectacle's own rewrite after each capture
    # changes nothing but lastSaveLocation.
    spectacle = (f"[General]\nlaunchAction=DoNotTakeScreenshot\n\n[GuiConfig]\ncaptureMode=0\n\n[Save]\n"
                 f"defaultSaveLocation=file://{spectacle_folder}/\n"
                 f"lastSaveLocation=file://{spectacle_folder}/Screenshot_20261201_101010.png\n"
                 f"saveFilenameFormat=Screenshot_%Y%M%D_%H%m%S\n").encode()
    flameshot_ini = config / "flameshot" / "flameshot.ini"
    # As flameshot (Qt 5's QSettings) writes it.
    flameshot = (f"[General]\ncontrastOpacity=188\nsavePath={qt5_ini_escaped(str(users['Flameshot ü']))}\n"
                 f"savePathFixed=false\n"
                 f"showStartupLaunchMessage=false\nuiColor=#740096\n").encode()
    ksnip_conf = config / "ksnip" / "ksnip.conf"
    ksnip = (f"[Application]\nAutoHideDocks=false\nSaveDirectory={qt5_ini_escaped(str(users['ksnip ü']))}\n"
             f"SaveFilename=ksnip_$Y$M$D-$T\n\n"
             f"[MainWindow]\nPosition=@Point(100 100)\n").encode()
    xfce_rc = config / "xfce4" / "xfce4-screenshooter"
    # Left as xfce4-screenshooter wrote it in the first part (its screenshot_dir is Pictures).
    xfce = xfce_rc.read_bytes() if xfce_rc.exists() else None

    gnome_value = f"file://{urllib.parse.quote(str(users['GNOME ü']))}"

    def gsettings_get():
        return s.query_tool("gsettings", "get", "org.gnome.gnome-screenshot", "auto-save-directory").strip()

    def gnome_read():
        value = gsettings_get()
        return folder_of(value[1:-1]) if len(value) >= 2 and value[0] == value[-1] == "'" else value

    def gnome_write():
        s.run_tool("gsettings", "set", "org.gnome.gnome-screenshot", "auto-save-directory", gnome_value, timeout=20)
        expect_equal(gsettings_get(), f"'{gnome_value}'", "auto-save-directory as set")

    def gnome_compare(what):
        expect_equal(gsettings_get(), f"'{gnome_value}'", f"gnome-screenshot's auto-save-directory {what}")

    shots = {shot.tool: shot for shot in default_shots(home, pictures)}
    settings = [
        Setting("spectacle", shots["spectacle"],
                *file_setting(spectaclerc, "Save", "defaultSaveLocation", lambda v: v, spectacle,
                              unchanged_keys=("lastSaveLocation",))),
        Setting("flameshot", shots["flameshot"],
                *file_setting(flameshot_ini, "General", "savePath", lambda v: v and qt5_ini(v), flameshot)),
        Setting("gnome-screenshot", shots["gnome-screenshot"], gnome_read, gnome_write, gnome_compare),
        Setting("ksnip", shots["ksnip"],
                *file_setting(ksnip_conf, "Application", "SaveDirectory", lambda v: v and qt5_ini(v), ksnip)),
    ]
    if xfce is not None:
        settings.append(Setting("xfce4-screenshooter", shots["xfce4-screenshooter"],
                                *file_setting(xfce_rc, None, "screenshot_dir", lambda v: v, xfce)))
    return inbox, settings


def taken_over(s, settings, inbox, what, failures):
    """Waits until every tool's save folder is the inbox; returns those that are, and reports the others."""
    def others():
        return [setting for setting in settings if setting.read() != str(inbox)]
    try:
        wait_until(lambda: not others(), f"the tools' save folders to be the inbox {inbox}", timeout=10,
                   interval=0.3, abort=s.program.current.died)
    except ScenarioFailure:
        for setting in others():
            note(f"FAILED ({setting.tool}, {what}): its save folder is {setting.read()!r}, not the inbox")
            failures.append(f"{setting.tool}, {what}: its save folder is {setting.read()!r}, not the inbox {inbox}"
                            f"\n{s.program.current.tail(10)}")
    return [setting for setting in settings if setting not in others()]


def inbox_mode(s, t, settings, inbox, failures):
    def each(what, settings, body):
        for setting in settings:
            try:
                body(setting)
            except ScenarioFailure as failure:
                note(f"FAILED ({setting.tool}, {what}): {failure}")
                failures.append(f"{setting.tool}, {what}: {failure}")

    s.step("4a. with \"Handle screenshots\" on, the tools save into the inbox and their screenshots hang")
    for setting in settings:
        setting.write_original()
    s.world.update_defaults(inboxEnabled=True)
    t.start(env={"QT_MEDIA_BACKEND": "ffmpeg"})
    taken = taken_over(s, settings, inbox, "taken over at the start", failures)
    each("saving into the inbox", taken, lambda setting: tool_shot(s, t, setting.shot.into("inbox"), prefix="4a"))

    s.step("4b. after SIGTERM the tools' settings hold what the user had")
    expect_equal(t.run.stop(SIGTERM), 0, "exit status after SIGTERM")
    each("after SIGTERM", settings, lambda setting: setting.compare("after SIGTERM"))

    s.step("4c. after kill -9, the next start and a quit put the user's settings back")
    t.start(env={"QT_MEDIA_BACKEND": "ffmpeg"})
    taken_over(s, settings, inbox, "taken over at the next start", failures)
    t.run.signal(SIGKILL)
    expect_equal(t.run.wait_exit(), -SIGKILL, "exit status after SIGKILL")
    note("left by the killed run: " + ", ".join(f"{setting.tool}: {setting.read()!r}" for setting in settings))
    t.start(env={"QT_MEDIA_BACKEND": "ffmpeg"})
    taken_over(s, settings, inbox, "taken over at the start after the kill", failures)
    expect_equal(t.run.stop(SIGTERM), 0, "exit status after SIGTERM")
    each("after kill -9, a start and SIGTERM", settings,
         lambda setting: setting.compare("after kill -9, a start and SIGTERM"))


def scenario(s):
    folders = s.world.write_user_dirs(pictures=PICTURES, videos=VIDEOS, desktop="Desktop")
    home, pictures, videos = s.world.home, folders["pictures"], folders["videos"]
    # GNOME Shell's own folders, made by its first screenshot and first screencast.
    (pictures / "Screenshots").mkdir()
    (videos / "Screencasts").mkdir()
    t = Tools(s, {"home": home, "pictures": pictures, "screenshots": pictures / "Screenshots",
                  "desktop": folders["desktop"], "screencasts": videos / "Screencasts", "inbox": s.world.inbox})
    s.world.write_defaults(SETTLED)
    s.display.move_pointer(*MIDDLE)
    failures = []

    def step(title, body):
        s.step(title)
        try:
            body()
        except ScenarioFailure as failure:
            s.screenshot(f"failure-step-{title.split('.')[0]}")
            note(f"FAILED: {failure}")
            failures.append(f"step {title}: {failure}")
            s.display.tool("xdotool", "key", "Escape", check=False)
            s.display.move_pointer(*MIDDLE)

    # Qt's FFmpeg media backend plays the screencast in the trim window.
    t.start(env={"QT_MEDIA_BACKEND": "ffmpeg"})
    *shots, last = default_shots(home, pictures)
    for number, shot in enumerate(shots):
        step(f"1{'abcdefg'[number]}. {shot.tool}'s screenshot, in its default settings, hangs",
             lambda shot=shot: tool_shot(s, t, shot))
    step("1z. the cards show what each tool captured", lambda: cards_show(s, t, "1-cards"))
    step("2. a photo copied into Pictures does not hang, while a screenshot saved there after it does",
         lambda: photo_left_alone(s, t, pictures, last))
    cast = {}
    step("3a. a WebM screencast hangs once its recorder has closed it",
         lambda: cast.update(zip(("path", "probe"), screencast(s, t, videos / "Screencasts"))))
    if cast:
        step("3b. the screencast is trimmed through its card and stays a WebM",
             lambda: trim_screencast(s, t, cast["path"], cast["probe"]))
    for message in t.run.errors():
        note(f"the program logged an error: {message}")
    if t.run.alive():
        expect_equal(t.run.stop(SIGTERM), 0, "exit status after SIGTERM")

    inbox, settings = inbox_settings(s, home, pictures)
    try:
        inbox_mode(s, t, settings, inbox, failures)
    except ScenarioFailure as failure:
        s.screenshot("failure-step-4")
        failures.append(f"step 4: {failure}")
    for run in s.program.runs:
        for message in run.errors():
            note(f"run {run.index} logged an error: {message}")
    if failures:
        raise ScenarioFailure("\n".join(failures))


if __name__ == "__main__":
    # A home with a space and non-ASCII letters: every path the program writes into a tool's settings
    # must reach the tool as that tool reads it.
    sys.exit(run_scenario(scenario, "tools", compositor=True, session_bus=True, home="Jürgen Müller"))
