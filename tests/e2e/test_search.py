#!/usr/bin/env python3
"""Finding captures by their text: three rendered screenshots (English, Chinese, an error message) dropped
into the watched folder are read in the background; `pegwillow search` finds them by their words, a
deleted one is no longer found, and the tray's "Find Capture…" window finds one and hangs it again."""
import json
import subprocess
import sys
import tempfile
from pathlib import Path
from signal import SIGTERM

sys.path.insert(0, str(Path(__file__).resolve().parent / "lib"))
from harness import (  # noqa: E402
    ScenarioFailure, expect, expect_equal, near, note, run_scenario, save_by_rename, wait_until,
)
from test_settings import MENU_ROWS, Tray  # noqa: E402

LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
YELLOW = (250, 226, 120)
# Reading runs at the lowest priority, so on a busy machine it takes its time.
READ_TIMEOUT = 600


def render(s, lines, font, background="white", size=(1400, 420)):
    """A screenshot of text lines, drawn by ImageMagick; its PNG bytes."""
    for path in (font,):
        if not Path(path).exists():
            raise ScenarioFailure(f"the font {path} is missing: install fonts-dejavu-core and fonts-noto-cjk")
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "shot.png"
        argv = ["convert", "-size", f"{size[0]}x{size[1]}", f"xc:{background}", "-font", font,
                "-pointsize", "44", "-fill", "black"]
        for i, line in enumerate(lines):
            argv += ["-annotate", f"+70+{110 + i * 110}", line]
        s.run_tool(*argv, str(out))
        return out.read_bytes()


def search(s, *words):
    """`pegwillow search WORDS…`: (status, paths printed, stderr)."""
    done = subprocess.run([str(s.program.path), "search", *words], env=s.environment(), capture_output=True,
                          timeout=60)
    out = done.stdout.decode("utf-8", "replace")
    return done.returncode, [line for line in out.splitlines() if line], done.stderr.decode("utf-8", "replace")


def found(s, *words):
    status, paths, err = search(s, *words)
    expect_equal(status, 0, f"exit status of search {' '.join(words)} ({err.strip()})")
    return paths


def yellow_pixels(picture, step=3):
    return sum(1 for y in range(0, picture.height, step) for x in range(0, picture.width, step)
               if near(picture.pixel(x, y), YELLOW, 12))


def scenario(s):
    shots = s.world.folder("Shots")
    s.world.point_screenshots_at(shots)
    s.world.write_defaults({"welcomed": True, "inboxOffered": True})
    run = s.program.start()
    run.wait_for_log("Pegwillow is running")

    s.step("three screenshots with text are dropped into the screenshot folder")
    english = save_by_rename(shots / "Screenshot 2026-12-18 at 10.00.01.png",
                             render(s, ["Invoice 48213 payment overdue", "Please contact billing today"], LATIN))
    chinese = save_by_rename(shots / "Screenshot 2026-12-18 at 10.00.02.png",
                             render(s, ["订单已经发货", "快递单号查询"], CJK))
    error = save_by_rename(shots / "Screenshot 2026-12-18 at 10.00.03.png",
                           render(s, ["ERROR 0x80070005", "Access is denied"], MONO, background="#FAE278"))
    s.wait_for_pegged([str(english), str(chinese), str(error)])

    s.step("pegwillow search finds each by its words once they are read")
    wait_until(lambda: found(s, "invoice") == [str(english)], "the English screenshot to be found by 'invoice'",
               timeout=READ_TIMEOUT, interval=1, describe=lambda: run.tail(10))
    wait_until(lambda: found(s, "订单") == [str(chinese)], "the Chinese screenshot to be found by 订单",
               timeout=READ_TIMEOUT, interval=1, describe=lambda: run.tail(10))
    wait_until(lambda: found(s, "denied") == [str(error)], "the error screenshot to be found by 'denied'",
               timeout=READ_TIMEOUT, interval=1, describe=lambda: run.tail(10))
    expect_equal(found(s, "Overdue", "INVOICE"), [str(english)], "English words, in any order and case")
    expect_equal(found(s, "payment", "billing"), [str(english)], "two words from two lines")
    expect_equal(found(s, "快递"), [str(chinese)], "another Chinese word")
    expect_equal(found(s, "0x80070005"), [str(error)], "the error code")
    expect_equal(found(s, "zebra"), [], "a word in none of them")
    expect_equal(found(s, "invoice", "denied"), [], "words of two different captures")
    expect_equal(found(s, '"', "*", "NEAR", "-"), [], "query syntax characters, as plain words")

    done = subprocess.run([str(s.program.path), "search", "--json", "invoice"], env=s.environment(),
                          capture_output=True, timeout=60)
    expect_equal(done.returncode, 0, "exit status of search --json")
    answer = json.loads(done.stdout)
    note(f"search --json: {answer}")
    expect_equal([item["path"] for item in answer], [str(english)], "the path in the JSON answer")
    expect(any("48213" in line for line in answer[0]["lines"]), "the matching line in the JSON answer")
    expect(answer[0]["date"].startswith("20"), "a date in the JSON answer")

    status, _, err = search(s, "   ")
    expect_equal(status, 2, f"exit status of a search without words ({err.strip()})")

    s.step("a deleted capture is no longer found")
    english.unlink()
    wait_until(lambda: found(s, "invoice") == [], "the deleted screenshot to be gone from the results",
               timeout=30, interval=0.5)

    s.step("the search window finds one and hangs it again")
    subprocess.run([str(s.program.path), "clear"], env=s.environment(), timeout=60, check=True)
    s.wait_for_pegged([])
    tray = Tray(s, run)
    tray.choose(MENU_ROWS.index("Find Capture…"), "find")
    window = wait_until(lambda: (s.display.find_windows(name="^Find Capture$") or [None])[0],
                        "the search window to open", timeout=10, describe=lambda: run.tail(10))
    s.display.xdotool("windowactivate", "--sync", window)
    s.display.xdotool("type", "--delay", "40", "access denied")
    geometry = s.display.window_geometry(window)
    # The error screenshot's thumbnail, yellow, shows in the results.
    wait_until(lambda: yellow_pixels(s.display.grab(*geometry)) > 200, "the result's thumbnail in the window",
               timeout=15, interval=0.2)
    s.screenshot("window")
    s.display.xdotool("key", "--window", window, "Return")
    s.wait_for_pegged([str(error)])
    # Its card on the line, in the top of the screen, above the window (whose title bar starts lower).
    top = min(140, geometry[1] - 40)
    wait_until(lambda: yellow_pixels(s.display.grab(0, 0, None, top)) > 40, "the hung capture's card",
               timeout=10, interval=0.1)
    s.screenshot("hung")
    expect_equal((s.display.clipboard("text/uri-list") or b"").decode().strip(), Path(error).as_uri(),
                 "the capture copied to the clipboard")

    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")

    s.step("after a restart the index is still there; switched off, searching says so")
    run = s.program.start()
    run.wait_for_log("Pegwillow is running")
    wait_until(lambda: found(s, "订单") == [str(chinese)], "the Chinese screenshot found after a restart",
               timeout=30, interval=0.5, describe=lambda: run.tail(10))
    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")
    s.world.update_defaults(searchOff=True)
    run = s.program.start()
    run.wait_for_log("Pegwillow is running")
    status, paths, err = search(s, "订单")
    expect_equal((status, paths), (1, []), "a search while searching is off")
    expect("Searching captures by their text is off." in err, f"what a search says while off: {err!r}")
    expect_equal(run.stop(SIGTERM), 0, "exit status after SIGTERM")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, "search", session_bus=True))
