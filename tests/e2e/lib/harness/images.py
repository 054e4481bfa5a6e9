"""PNG files made and read without outside tools, and the ways captures arrive in a folder."""

import os
import random
import struct
import subprocess
import time
import zlib
from pathlib import Path

from .core import ScenarioFailure, require_tool


def png_bytes(width, height, colour, noise=0, seed=0):
    """An 8-bit RGB PNG filled with colour. noise > 0 jitters the pixels by up to that much,
    which keeps the file large (it barely compresses) and unique per seed."""
    rng = random.Random(seed)
    if noise:
        # More distinct rows than zlib's 32 KiB window can match, repeated.
        distinct = [
            bytes(max(0, min(255, c + rng.randint(-noise, noise))) for _ in range(width) for c in colour)
            for _ in range(max(1, min(height, 32768 // (3 * width) + 8)))
        ]
    else:
        distinct = [bytes(colour) * width]
    raw = b"".join(b"\0" + distinct[y % len(distinct)] for y in range(height))  # filter type None
    return _png(width, height, 2, raw)


def _png(width, height, colour_type, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")


SCREEN_CAPTURE_ATTRIBUTE = "user.com.apple.metadata:kMDItemIsScreenCapture"


def mark_as_screen_capture(path):
    """Sets the system screen-capture marker, as the screenshot tool does."""
    setfattr = require_tool("setfattr")
    result = subprocess.run([setfattr, "-n", SCREEN_CAPTURE_ATTRIBUTE, "-v", "1", str(path)], capture_output=True)
    if result.returncode != 0:
        raise ScenarioFailure(f"cannot mark {path} as a screen capture: {result.stderr.decode().strip()}")


def save_by_rename(path, data, marked=False):
    """Writes a capture the way the screenshot tool does: a hidden file in the same
    folder, renamed into place once complete. Returns the final path."""
    path = Path(path)
    staged = path.with_name(f".tmp-{path.name}")
    with open(staged, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    if marked:
        mark_as_screen_capture(staged)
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
