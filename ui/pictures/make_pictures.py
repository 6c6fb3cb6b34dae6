#!/usr/bin/env python3
"""Draws the setup window's pictures and stores each one as the compressed stream the program
carries: an LZMA-alone stream (properties 0x5D, dictionary 64 MiB, unpacked size in the header)
of a 32-bit BI_RGB bottom-up BMP with straight alpha.

Shapes are drawn here with signed distances (one sample per pixel, smooth edges); the Chinese
words are rasterised by ImageMagick's convert with the WenQuanYi Zen Hei font from Debian's
fonts-wqy-zenhei. Running it twice gives the same files.

usage: make_pictures.py OUTPUT_DIR [--png PREVIEW_DIR]
"""

import lzma
import math
import os
import struct
import subprocess
import sys

FONT = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"

CHARCOAL = (40, 43, 48)
ORANGE = (242, 148, 0)
ORANGE_LIGHT = (255, 176, 52)
ORANGE_DEEP = (237, 130, 0)
GREY_BUTTON = (114, 118, 125)
TRACK_GREY = (99, 103, 109)
FRAME_BORDER = (83, 85, 89)
LIGHT_GREY_TEXT = (235, 235, 235)
WHITE = (255, 255, 255)


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


class Canvas:
    """Premultiplied RGBA floats (0..1), rows top to bottom."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, rgb, alpha):
        """Source-over of a straight colour (0..255 ints) with coverage alpha (0..1)."""
        if alpha <= 0.0:
            return
        p = self.px[y * self.width + x]
        keep = 1.0 - alpha
        p[0] = rgb[0] / 255.0 * alpha + p[0] * keep
        p[1] = rgb[1] / 255.0 * alpha + p[1] * keep
        p[2] = rgb[2] / 255.0 * alpha + p[2] * keep
        p[3] = alpha + p[3] * keep

    def fill(self, coverage, colour, opacity=1.0, box=None):
        """Paints colour where coverage(x + .5, y + .5) > 0; colour is an RGB tuple or a
        function of the pixel centre returning one."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                a = coverage(cx, cy)
                if a > 0.0:
                    rgb = colour(cx, cy) if callable(colour) else colour
                    self.blend(x, y, rgb, a * opacity)

    def mask(self, values, colour, ox=0, oy=0, w=None, h=None, opacity=1.0):
        """Paints colour through an 8-bit mask of w x h placed at (ox, oy)."""
        for y in range(h):
            for x in range(w):
                a = values[y * w + x]
                tx, ty = ox + x, oy + y
                if a and 0 <= tx < self.width and 0 <= ty < self.height:
                    self.blend(tx, ty, colour, a / 255.0 * opacity)

    def cut_alpha(self, coverage):
        """Multiplies every pixel by coverage (used for the window's rounded corners)."""
        for y in range(self.height):
            for x in range(self.width):
                a = coverage(x + 0.5, y + 0.5)
                if a < 1.0:
                    p = self.px[y * self.width + x]
                    for i in range(4):
                        p[i] *= a

    def bmp(self):
        """A BMP file: 32 bits, BI_RGB, positive height (bottom-up), straight alpha."""
        rows = []
        for y in range(self.height - 1, -1, -1):
            row = bytearray()
            for x in range(self.width):
                r, g, b, a = self.px[y * self.width + x]
                a8 = int(round(clamp(a) * 255))
                if a8 == 0:
                    row += b"\0\0\0\0"
                    continue
                af = clamp(a)
                # Straight colour, rounded so that premultiplying it again lands on the drawn value.
                def straight(c):
                    return int(clamp(c / af) * 255 + 0.5)

                row += bytes((straight(b), straight(g), straight(r), a8))
            rows.append(bytes(row))
        pixels = b"".join(rows)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
        header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
        return header + info + pixels

    def png(self, path):
        """A preview PNG over a checkerboard-free, straight-alpha RGBA (via convert)."""
        raw = bytearray()
        for r, g, b, a in self.px:
            a = clamp(a)
            if a <= 0:
                raw += b"\0\0\0\0"
            else:
                raw += bytes(int(clamp(c / a) * 255 + 0.5) for c in (r, g, b)) + bytes((int(a * 255 + 0.5),))
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgba:-", path],
                       input=bytes(raw), check=True)


# ---- signed distances (negative inside) and coverage ----

def coverage_of(sd):
    return lambda x, y: clamp(0.5 - sd(x, y))


def sd_round_box(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return sd


def sd_polygon(points):
    n = len(points)

    def sd(px, py):
        d = (px - points[0][0]) ** 2 + (py - points[0][1]) ** 2
        s = 1.0
        j = n - 1
        for i in range(n):
            vx, vy = points[i]
            ex, ey = points[j][0] - vx, points[j][1] - vy
            wx, wy = px - vx, py - vy
            t = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey))
            bx, by = wx - ex * t, wy - ey * t
            d = min(d, bx * bx + by * by)
            c1, c2, c3 = py >= vy, py < points[j][1], ex * wy > ey * wx
            if (c1 and c2 and c3) or (not c1 and not c2 and not c3):
                s = -s
            j = i
        return s * math.sqrt(d)

    return sd


def sd_segment(ax, ay, bx, by, half_width):
    def sd(px, py):
        wx, wy = px - ax, py - ay
        ex, ey = bx - ax, by - ay
        t = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey))
        return math.hypot(wx - ex * t, wy - ey * t) - half_width

    return sd


def sd_union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def sd_subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def hexagon(cx, cy, r):
    """A pointy-top regular hexagon."""
    return [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a)))
            for a in (-90, -30, 30, 90, 150, 210)]


def mix(c0, c1, t):
    t = clamp(t)
    return tuple(int(round(a + (b - a) * t)) for a, b in zip(c0, c1))


def linear_gradient(x0, y0, x1, y1, c0, c1):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    return lambda x, y: mix(c0, c1, ((x - x0) * dx + (y - y0) * dy) / length2)


# ---- text ----

def text_mask(text, width, height, size, dx=0, dy=0, face="WenQuanYi-Zen-Hei", gravity="center", extra=()):
    """An 8-bit coverage mask of width x height with the text placed by gravity and offset."""
    command = ["convert", "-size", f"{width}x{height}", "xc:black", "-font", face, "-pointsize", str(size),
               "-fill", "white", "-gravity", gravity, *extra, "-annotate", f"{dx:+d}{dy:+d}", text,
               "-depth", "8", "gray:-"]
    out = subprocess.run(command, check=True, capture_output=True).stdout
    if len(out) != width * height:
        sys.exit(f"make_pictures: convert gave {len(out)} bytes for {width}x{height}")
    return out


# ---- the pictures ----

def background():
    w, h = 493, 348
    c = Canvas(w, h)
    c.fill(lambda x, y: 1.0, CHARCOAL)
    # A faint lighter wash towards the top left keeps the flat charcoal from looking dead.
    c.fill(lambda x, y: clamp(1.0 - math.hypot(x - 60, y - 20) / 340.0) * 0.06, (255, 255, 255))

    cx, cy, r = 378.0, 150.0, 118.0
    # Warm glow behind the emblem.
    c.fill(lambda x, y: clamp(1.0 - math.hypot(x - cx, y - cy) / 215.0) ** 2 * 0.30, ORANGE,
           box=(cx - 215, cy - 215, cx + 215, cy + 215))
    # Two thin orbit rings.
    for radius, opacity in ((160.0, 0.22), (190.0, 0.12)):
        ring = lambda x, y, radius=radius: abs(math.hypot(x - cx, y - cy) - radius) - 0.6
        c.fill(coverage_of(ring), ORANGE, opacity, box=(cx - radius - 2, cy - radius - 2, w, h))

    # Hexagonal ring, lit from the top left.
    outer = sd_polygon(hexagon(cx, cy, r))
    inner = sd_polygon(hexagon(cx, cy, r - 17))
    ring_colour = linear_gradient(cx - r, cy - r, cx + r, cy + r, ORANGE_LIGHT, (205, 108, 0))
    c.fill(coverage_of(sd_subtract(outer, inner)), ring_colour, box=(cx - r, cy - r, cx + r, cy + r))
    # Inner face: a dark orange tint so the mark reads as a badge.
    c.fill(coverage_of(inner), linear_gradient(cx, cy - r, cx, cy + r, (120, 66, 8), (58, 44, 34)), 0.55,
           box=(cx - r, cy - r, cx + r, cy + r))

    # The mark: a bold Z made of two bars and a slanted stroke.
    s = 52.0
    top = [(cx - s, cy - s + 2), (cx + s, cy - s + 2), (cx + s, cy - s + 24), (cx - s, cy - s + 24)]
    bottom = [(cx - s, cy + s - 24), (cx + s, cy + s - 24), (cx + s, cy + s - 2), (cx - s, cy + s - 2)]
    slant = [(cx + s - 30, cy - s + 24), (cx + s, cy - s + 24), (cx - s + 30, cy + s - 24), (cx - s, cy + s - 24)]
    z = sd_union(sd_polygon(top), sd_polygon(bottom), sd_polygon(slant))
    # A soft shadow first, then the mark itself.
    c.fill(lambda x, y: clamp(0.5 - z(x - 3, y - 4) / 4.0) * 0.35, (0, 0, 0), box=(cx - s - 8, cy - s - 8, cx + s + 12, cy + s + 12))
    c.fill(coverage_of(z), linear_gradient(cx - s, cy - s, cx + s, cy + s, (255, 190, 80), ORANGE),
           box=(cx - s - 2, cy - s - 2, cx + s + 2, cy + s + 2))

    # Thin divider above the controls row.
    c.fill(lambda x, y: 1.0 if 273 <= y < 274 and 16 <= x < 477 else 0.0,
           lambda x, y: mix((60, 63, 69), CHARCOAL, abs(x - 246.0) / 240.0), box=(0, 273, w, 274))

    # Rounded window corners: a 4-pixel curve with partly transparent pixels.
    c.cut_alpha(coverage_of(sd_round_box(0, 0, w, h, 4.0)))
    return c


def install_slogan():
    w, h = 189, 15
    c = Canvas(w, h)

    def glow(x, y):
        along = clamp(min(x, w - x) / 60.0)  # fades out at both ends
        across = clamp(1.0 - abs(y - h / 2.0) / (h / 2.0))
        return (along ** 1.4) * (across ** 0.8) * 0.55

    c.fill(glow, ORANGE)
    c.mask(text_mask("秒开黑 零延迟", w, h, 13, 0, 0, face="WenQuanYi-Zen-Hei"), WHITE, w=w, h=h)
    return c


def uninstall_slogan():
    w, h = 188, 39
    c = Canvas(w, h)
    c.mask(text_mask("再给我一次机会，", w, 19, 16, 0, 0, gravity="west"), WHITE, 0, 0, w, 19)
    c.mask(text_mask("我会做得更好！", w, 19, 16, 0, 0, gravity="west"), WHITE, 0, 20, w, 19)
    return c


def track():
    c = Canvas(433, 3)
    c.fill(lambda x, y: 1.0, TRACK_GREY)
    for x, y in ((0, 0), (432, 0), (0, 2), (432, 2)):
        c.px[y * 433 + x] = [v * 133 / 255.0 for v in (TRACK_GREY[0] / 255, TRACK_GREY[1] / 255, TRACK_GREY[2] / 255)] + [133 / 255.0]
    return c


def fill():
    c = Canvas(433, 3)
    c.fill(lambda x, y: 1.0, ORANGE)
    return c


def minimize(colour):
    c = Canvas(12, 12)
    c.fill(lambda x, y: 1.0 if 5 <= y < 7 else 0.0, colour)  # rows 6 and 7 counted from 1
    return c


def close(colour):
    c = Canvas(12, 12)
    cross = sd_union(sd_segment(0.6, 0.6, 11.4, 11.4, 0.95), sd_segment(11.4, 0.6, 0.6, 11.4, 0.95))
    c.fill(coverage_of(cross), colour)
    return c


def boxed(w, h, fill_colour, border=None, radius=3.0):
    c = Canvas(w, h)
    if border:
        c.fill(coverage_of(sd_round_box(0, 0, w, h, radius)), border)
        c.fill(coverage_of(sd_round_box(1, 1, w - 1, h - 1, radius - 1)), fill_colour)
    else:
        c.fill(coverage_of(sd_round_box(0, 0, w, h, radius)), fill_colour)
    return c


def path_frame():
    return boxed(279, 30, CHARCOAL, FRAME_BORDER)


def browse():
    c = boxed(58, 30, CHARCOAL, FRAME_BORDER)
    c.mask(text_mask("浏览", 58, 30, 13), LIGHT_GREY_TEXT, w=58, h=30)
    return c


def labelled_button(text, colour):
    c = boxed(86, 30, colour, radius=3.5)
    c.mask(text_mask(text, 86, 30, 14), WHITE, w=86, h=30)
    return c


def uninstall():
    c = Canvas(86, 30)
    c.mask(text_mask("残忍卸载", 86, 30, 13, gravity="west", dx=2), WHITE, w=86, h=30, opacity=0.85)
    return c


PICTURES = [
    ("background", background),
    ("slogan_install", install_slogan),
    ("slogan_uninstall", uninstall_slogan),
    ("track", track),
    ("fill", fill),
    ("minimize", lambda: minimize(GREY_BUTTON)),
    ("minimize_hover", lambda: minimize(ORANGE)),
    ("close", lambda: close(GREY_BUTTON)),
    ("close_hover", lambda: close(ORANGE)),
    ("path_frame", path_frame),
    ("browse", browse),
    ("install", lambda: labelled_button("立即安装", ORANGE)),
    ("install_hover", lambda: labelled_button("立即安装", ORANGE_LIGHT)),
    ("install_pressed", lambda: labelled_button("立即安装", ORANGE_DEEP)),
    ("keep", lambda: labelled_button("继续使用", ORANGE)),
    ("keep_hover", lambda: labelled_button("继续使用", ORANGE_LIGHT)),
    ("keep_pressed", lambda: labelled_button("继续使用", ORANGE_DEEP)),
    ("uninstall", uninstall),
]


def compress(data):
    """LZMA-alone with properties 0x5D (lc 3, lp 0, pb 2) and a 64 MiB dictionary; the header's
    unpacked size is written out (liblzma leaves it unknown and ends with a marker, which
    decoders stop at either way)."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 0x04000000, "lc": 3, "lp": 0, "pb": 2,
                "preset": 9 | lzma.PRESET_EXTREME}]
    stream = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filters))
    assert stream[0] == 0x5D and struct.unpack_from("<I", stream, 1)[0] == 0x04000000
    struct.pack_into("<Q", stream, 5, len(data))
    return bytes(stream)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    out = argv[1]
    preview = argv[argv.index("--png") + 1] if "--png" in argv else None
    only = argv[argv.index("--only") + 1].split(",") if "--only" in argv else None
    os.makedirs(out, exist_ok=True)
    if preview:
        os.makedirs(preview, exist_ok=True)
    for name, make in PICTURES:
        if only and name not in only:
            continue
        canvas = make()
        with open(os.path.join(out, name + ".lzma"), "wb") as f:
            f.write(compress(canvas.bmp()))
        if preview:
            canvas.png(os.path.join(preview, name + ".png"))
        print(f"{name}: {canvas.width}x{canvas.height}")


if __name__ == "__main__":
    main(sys.argv)
