"""End-to-end harness: drives the real pegwillow on a private X desktop in a private home."""

from .core import ScenarioFailure, expect, expect_equal, hold, note, require_tool, wait_until
from .display import BACKGROUND, LEFT, RIGHT, Display
from .line import (
    CAPTURE, MIDDLE, SETTLED, Card, Panel, Touching, choose_menu_row, find_panel, menu_rows, open_card_menu, run_steps,
    settled_grab,
)
from .images import (
    CAPTURE_RECT_ATTRIBUTE, Picture, mark_as_screen_capture, near, png_bytes, read_png, save_by_rename, save_slowly,
    set_capture_rect, write_png,
)
from .partners import SessionBus, Tool, require_gstreamer
from .procs import describe_status
from .program import Program, Run, desktop_environment
from .session import Session, run_scenario
from .world import World
