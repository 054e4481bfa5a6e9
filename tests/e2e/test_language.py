#!/usr/bin/env python3
"""The interface in the user's language, end to end: the tray menu opens in English, in Simplified
Chinese (LANGUAGE=zh_CN) and in Traditional Chinese (LANG=zh_TW.UTF-8), with the same rows, and the
text of each row differs between the three."""

import sys
from pathlib import Path
from signal import SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import expect, expect_equal, note, run_scenario, wait_until, write_png  # noqa: E402
from test_settings import MENU_ROWS, SETTLED, Tray  # noqa: E402

RUNNING = "Pegwillow is running"
LANGUAGES = [
    ("en", {"LANGUAGE": "en_US"}),
    ("zh_CN", {"LANGUAGE": "zh_CN"}),
    ("zh_TW", {"LANGUAGE": "", "LANG": "zh_TW.UTF-8", "LC_ALL": "zh_TW.UTF-8"}),
]
# Rows whose texts the three languages all write differently.
COMPARED = ["Show line", "Handle screenshots", "Bring the line down", "Quit Pegwillow"]


def row_ink(picture, row):
    """The pixels of one row of text, for comparing what two menus say in it."""
    top = row[2]
    return [picture.pixel(x, y)[:3] for y in range(top, min(top + 14, picture.height))
            for x in range(24, min(picture.width - 8, 200))]


def open_in(s, language, env):
    s.world.write_defaults(SETTLED)
    run = s.program.start(env=env)
    run.wait_for_log(RUNNING)
    t = Tray(s, run)
    _, window, geometry, picture, rows = t.open_menu()
    write_png(picture, s.out_dir / f"{language}-menu-window.png")
    s.screenshot(f"{language}-menu")
    note(f"{language}: menu {geometry[2]}x{geometry[3]}")
    expected = [("separator",) if title is None else ("item", title != "Take everything down") for title in MENU_ROWS]
    expect_equal([r[:2] for r in rows], expected, f"the rows of the tray menu in {language}")
    t.display.xdotool("key", "Escape")
    wait_until(lambda: window not in t.display.find_windows(pid=run.pid), "the tray menu to close", timeout=3)
    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")
    return {title: row_ink(picture, row) for title, row in zip(MENU_ROWS, rows) if title in COMPARED}


def scenario(s):
    s.display.move_pointer(720, 600)
    seen = {}
    for language, env in LANGUAGES:
        s.step(f"the tray menu in {language}")
        seen[language] = open_in(s, language, env)
    for title in COMPARED:
        for a, b in (("en", "zh_CN"), ("en", "zh_TW"), ("zh_CN", "zh_TW")):
            expect(seen[a][title] != seen[b][title],
                   f"the row \"{title}\" looks the same in {a} and {b}: the translation was not shown")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "language"))
