"""PNG files made and read without outside tools, and the ways captures arrive in a folder."""

import os
import plistlib
import random
import struct
import subprocess
import time
import zlib
from pathlib import Path

from .core import ScenarioFailure, require_tool


def png_bytes(width, height, colour, noise=0, seed=0, centre=None):
    """An 8-bit RGB PNG filled with colour. noise > 0 jitters the pixels by up to that much,
    which keeps the file large (it barely compresses) and unique per seed. centre =
    (colour, width, height) paints a block in the middle, so that a picture of it shows
    whether it is whole and centred."""
    rng = random.Random(seed)
    if noise:
        # More distinct rows than zlib's 32 KiB window can match, repeated.
        distinct = [
            bytes(max(0, min(255, c + rng.randint(-noise, noise))) for _ in range(width) for c in colour)
            for _ in range(max(1, min(height, 32768 // (3 * width) + 8)))
        ]
    else:
        distinct = [bytes(colour) * width]
    rows = [distinct[y % len(distinct)] for y in range(height)]
    if centre is not None:
        block, block_width, block_height = centre
        left, top = (width - block_width) // 2, (height - block_height) // 2
        for y in range(top, top + block_height):
            rows[y] = rows[y][:3 * left] + bytes(block) * block_width + rows[y][3 * (left + block_width):]
    raw = b"".join(b"\0" + row for row in rows)  # filter type None
    return _png(width, height, 2, raw)


def _png(width, height, colour_type, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")


def write_png(picture, path):
    """Saves a Picture as an 8-bit RGB PNG (a grab of the screen, for one)."""
    raw = b"".join(
        b"\0" + bytes(c for x in range(picture.width) for c in picture.pixel(x, y)[:3])
        for y in range(picture.height)
    ) if picture._channels != 3 else b"".join(b"\0" + row for row in picture._rows)
    Path(path).write_bytes(_png(picture.width, picture.height, 2, raw))
    return Path(path)


SCREEN_CAPTURE_ATTRIBUTE = "user.com.apple.metadata:kMDItemIsScreenCapture"
# Where on screen the capture was taken: a property list of [x, y, width, height] in
# points, origin at the top left of the primary screen, y downward.
CAPTURE_RECT_ATTRIBUTE = "user.com.apple.metadata:kMDItemScreenCaptureGlobalRect"


def mark_as_screen_capture(path):
    """Sets the system screen-capture marker, as the screenshot tool does."""
    setfattr = require_tool("setfattr")
    result = subprocess.run([setfattr, "-n", SCREEN_CAPTURE_ATTRIBUTE, "-v", "1", str(path)], capture_output=True)
    if result.returncode != 0:
        raise ScenarioFailure(f"cannot mark {path} as a screen capture: {result.stderr.decode().strip()}")


def set_capture_rect(path, rect):
    """Records where on screen a capture was taken, as the screenshot tool does: rect is
    (x, y, width, height) with the origin at the top left of the primary screen."""
    try:
        os.setxattr(path, CAPTURE_RECT_ATTRIBUTE, plistlib.dumps(list(rect), fmt=plistlib.FMT_BINARY))
    except OSError as error:
        raise ScenarioFailure(f"cannot set {CAPTURE_RECT_ATTRIBUTE} on {path}: {error} "
                              "(the folder's file system must support user extended attributes)") from error


def save_by_rename(path, data, marked=False, capture_rect=None):
    """Writes a capture the way the screenshot tool does: a hidden file in the same
    folder, renamed into place once complete, its attributes already set. Returns the
    final path."""
    path = Path(path)
    staged = path.with_name(f".tmp-{path.name}")
    with open(staged, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    if marked:
        mark_as_screen_capture(staged)
    if capture_rect is not None:
        set_capture_rect(staged, capture_rect)
    os.rename(staged, path)
    return path


def save_slowly(path, data, pause=1.0, marked=False):
    """Writes a capture in place in two halves with a pause between them, as a slow
    writer would; the file exists, incomplete, for the whole pause."""
    path = Path(path)
    half = len(data) // 2
    with open(path, "wb") as f:
        f.write(data[:half])
        f.flush()
        if marked:
            mark_as_screen_capture(path)
        time.sleep(pause)
        f.write(data[half:])
    return path


class Picture:
    """Pixels of a decoded PNG; pixel(x, y) is an (r, g, b, a) tuple."""

    def __init__(self, width, height, channels, rows, palette=None):
        self.width = width
        self.height = height
        self._channels = channels
        self._rows = rows
        self._palette = palette

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise ScenarioFailure(f"pixel ({x}, {y}) is outside the {self.width}x{self.height} picture")
        row = self._rows[y]
        i = x * self._channels
        values = row[i:i + self._channels]
        if self._palette is not None:
            return self._palette[values[0]]
        if self._channels == 1:
            return (values[0],) * 3 + (255,)
        if self._channels == 2:
            return (values[0],) * 3 + (values[1],)
        if self._channels == 3:
            return tuple(values) + (255,)
        return tuple(values)

    def region(self, x, y, width, height):
        """Every pixel of a rectangle, row by row."""
        return [self.pixel(px, py) for py in range(y, y + height) for px in range(x, x + width)]

    def edge(self, x, y, dx, dy, match):
        """Walks from (x, y) by (dx, dy) while match(pixel) holds and returns the last
        point that matched; None when (x, y) itself does not match."""
        if not match(self.pixel(x, y)):
            return None
        while 0 <= x + dx < self.width and 0 <= y + dy < self.height and match(self.pixel(x + dx, y + dy)):
            x, y = x + dx, y + dy
        return x, y


def near(colour, expected, tolerance):
    """Whether every channel of colour is within tolerance of expected (alpha ignored)."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], expected[:3]))


def read_png(path):
    """Decodes a non-interlaced 8-bit PNG (grey, RGB, palette, with or without alpha)."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ScenarioFailure(f"{path} is not a PNG file")
    pos, idat, palette, alpha = 8, b"", None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            alpha = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type)
    if depth != 8 or interlace != 0 or channels is None:
        raise ScenarioFailure(
            f"{path}: only non-interlaced 8-bit PNGs are read here (depth {depth}, colour type {colour_type}); "
            "take screenshots with Display.screenshot, which writes 8-bit RGB"
        )
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        _unfilter(kind, line, previous, channels)
        rows.append(bytes(line))
        previous = line
    colours = None
    if colour_type == 3:
        colours = [
            tuple(palette[3 * i:3 * i + 3]) + ((alpha[i] if i < len(alpha) else 255),)
            for i in range(len(palette) // 3)
        ]
    return Picture(width, height, channels, rows, colours)


def _unfilter(kind, line, previous, bpp):
    if kind == 0:
        return
    for i in range(len(line)):
        left = line[i - bpp] if i >= bpp else 0
        up = previous[i]
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + up) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
        elif kind == 4:
            corner = previous[i - bpp] if i >= bpp else 0
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
            line[i] = (line[i] + predictor) & 0xFF
        else:
            raise ScenarioFailure(f"PNG row with unknown filter type {kind}")
