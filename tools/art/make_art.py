#!/usr/bin/env python3
"""Draws the loader's pictures from scratch and writes them for the resource
script (assets/morvane.rc):

  stubscreen.jpg      the window's background picture (360 x 420)
  ovcontrols.jpg      the button parts (192 x 72, cells of 24 pixels)
  ovcontrolsmask.bmp  their monochrome mask (1 = transparent)
  palette.bmp         an 8-bit bitmap whose colour table is the screen palette
  morvane.ico         the program icon (16, 32 and 48 pixels)

Usage: make_art.py OUTDIR. The output depends only on this script, Pillow and
the Liberation fonts, so every build draws the same pictures."""
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/liberation"

WIDTH, HEIGHT = 360, 420

# Colours of the screen's zones; the window draws its texts over them.
NIGHT = (14, 21, 23)          # behind the message, status line and progress bar
SLATE_TOP = (20, 33, 36)
SLATE_BOTTOM = (31, 48, 50)
PARCHMENT = (226, 216, 190)   # behind the notice text (drawn black)
PARCHMENT_EDGE = (196, 184, 150)
GOLD = (201, 166, 84)
GOLD_DARK = (128, 101, 46)
TEAL = (52, 88, 90)

# The twenty colours every palette display keeps for itself: ten at the start
# of the system palette, ten at its end.
STATIC_LOW = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
              (0, 128, 128), (192, 192, 192), (192, 220, 192), (166, 202, 240)]
STATIC_HIGH = [(255, 251, 240), (160, 160, 164), (128, 128, 128), (255, 0, 0), (0, 255, 0),
               (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def font(name, size):
    path = os.path.join(FONT_DIR, name)
    if not os.path.exists(path):
        sys.exit(f"make_art.py: {path} is missing (Debian package fonts-liberation)")
    return ImageFont.truetype(path, size)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def vertical_gradient(draw, box, top, bottom):
    left, y0, right, y1 = box
    for y in range(y0, y1):
        draw.line([(left, y), (right - 1, y)], fill=mix(top, bottom, (y - y0) / max(1, y1 - y0 - 1)))


def diamond(draw, cx, cy, r, fill, outline=None):
    draw.polygon([(cx, cy - r), (cx + r, cy), (cx, cy + r), (cx - r, cy)], fill=fill, outline=outline)


def card(draw, box):
    """A face-down playing card with a diamond lattice on its back."""
    left, top, right, bottom = box
    draw.rounded_rectangle(box, radius=5, fill=(36, 58, 60), outline=GOLD, width=2)
    draw.rounded_rectangle((left + 5, top + 5, right - 5, bottom - 5), radius=3, outline=GOLD_DARK)
    for y in range(top + 12, bottom - 8, 10):
        for x in range(left + 11, right - 8, 10):
            diamond(draw, x, y, 3, TEAL)
    diamond(draw, (left + right) // 2, (top + bottom) // 2, 9, GOLD, GOLD_DARK)


def stub_screen():
    """The background. Its zones follow the window's fixed layout: title band
    (0-88), version line (90-106), notice panel (110-286; the install flow's
    read-me field covers 0-346 x 104-286), message, status line and progress
    bar at 10-240 x 295-403, buttons at 245-341 x 295-371."""
    img = Image.new("RGB", (WIDTH, HEIGHT), SLATE_TOP)
    d = ImageDraw.Draw(img)
    vertical_gradient(d, (0, 0, WIDTH, 88), (8, 14, 16), SLATE_TOP)
    vertical_gradient(d, (0, 88, WIDTH, 288), SLATE_TOP, SLATE_BOTTOM)

    # Title band: two cards either side of the name.
    card(d, (14, 14, 54, 74))
    card(d, (306, 14, 346, 74))
    title = font("LiberationSerif-Bold.ttf", 44)
    d.text((WIDTH // 2, 42), "MORVANE", font=title, fill=GOLD, anchor="mm", stroke_width=1,
           stroke_fill=GOLD_DARK)
    d.text((WIDTH // 2, 74), "THE CARD GAME OF THE OLD REALMS", font=font("LiberationSans-Bold.ttf", 9),
           fill=(150, 170, 168), anchor="mm")
    d.line([(8, 87), (WIDTH - 9, 87)], fill=GOLD_DARK)
    for x in range(20, WIDTH - 10, 40):
        diamond(d, x, 87, 3, GOLD)

    # Notice panel: parchment with a gold rim.
    d.rounded_rectangle((12, 112, 348, 284), radius=8, fill=PARCHMENT, outline=GOLD_DARK, width=2)
    d.rounded_rectangle((18, 118, 342, 278), radius=5, outline=PARCHMENT_EDGE)
    for x, y in ((26, 126), (334, 126), (26, 270), (334, 270)):
        diamond(d, x, y, 4, PARCHMENT_EDGE)
    # A heading over the notice text, which starts at 160.
    d.text((WIDTH // 2, 136), "A WORD BEFORE YOU PLAY", font=font("LiberationSerif-Bold.ttf", 13),
           fill=GOLD_DARK, anchor="mm")
    d.line([(110, 150), (250, 150)], fill=PARCHMENT_EDGE)
    diamond(d, WIDTH // 2, 150, 3, GOLD_DARK)

    # Lower part: a dark well for the texts and the bar, a column for the buttons.
    d.rectangle((0, 288, WIDTH - 1, HEIGHT - 1), fill=mix(SLATE_BOTTOM, NIGHT, 0.5))
    d.line([(0, 288), (WIDTH - 1, 288)], fill=GOLD_DARK)
    d.rounded_rectangle((4, 291, 243, 409), radius=4, fill=NIGHT, outline=(44, 66, 68))
    d.rounded_rectangle((243, 291, 355, 377), radius=4, fill=mix(NIGHT, SLATE_BOTTOM, 0.4),
                        outline=(44, 66, 68))
    for y in (383, 395, 407):
        diamond(d, 300, y, 3, (44, 66, 68))
    return img


BUTTON_CELL = 24


def pill(img, draw, mask, left, top, width, face_top, face_bottom, rim):
    """A push button 24 high: rounded ends of radius 11 inside the 12-pixel
    caps, so the middle tile is the same in every column and repeats cleanly."""
    box = (left, top, left + width - 1, top + BUTTON_CELL - 1)
    shape = Image.new("L", (width, BUTTON_CELL), 0)
    ImageDraw.Draw(shape).rounded_rectangle((0, 0, width - 1, BUTTON_CELL - 1), radius=11, fill=255)
    face = Image.new("RGB", (width, BUTTON_CELL))
    vertical_gradient(ImageDraw.Draw(face), (0, 0, width, BUTTON_CELL), face_top, face_bottom)
    img.paste(face, (left, top), shape)
    draw.rounded_rectangle(box, radius=11, outline=rim, width=1)
    mask.paste(0, (left, top), shape)


def glyph_box(img, draw, mask, x, y, pressed, round_shape):
    face_top, face_bottom = ((20, 36, 38), (52, 86, 88)) if pressed else ((62, 100, 102), (24, 42, 44))
    shape = Image.new("L", (BUTTON_CELL, BUTTON_CELL), 0)
    sd = ImageDraw.Draw(shape)
    if round_shape:
        sd.ellipse((2, 2, 21, 21), fill=255)
    else:
        sd.rounded_rectangle((2, 2, 21, 21), radius=4, fill=255)
    face = Image.new("RGB", (BUTTON_CELL, BUTTON_CELL))
    vertical_gradient(ImageDraw.Draw(face), (0, 0, BUTTON_CELL, BUTTON_CELL), face_top, face_bottom)
    img.paste(face, (x, y), shape)
    rim = GOLD_DARK if pressed else GOLD
    if round_shape:
        draw.ellipse((x + 2, y + 2, x + 21, y + 21), outline=rim)
    else:
        draw.rounded_rectangle((x + 2, y + 2, x + 21, y + 21), radius=4, outline=rim)
    mask.paste(0, (x, y), shape)


def arrow(draw, x, y, direction, pressed):
    c = (x + 12 + (1 if pressed else 0), y + 12 + (1 if pressed else 0))
    points = {"up": [(0, -5), (6, 3), (-6, 3)], "down": [(0, 5), (6, -3), (-6, -3)],
              "left": [(-5, 0), (3, 6), (3, -6)], "right": [(5, 0), (-3, 6), (-3, -6)]}[direction]
    draw.polygon([(c[0] + dx, c[1] + dy) for dx, dy in points], fill=(255, 240, 158))


def controls():
    """The button parts: row 0 push buttons (normal at 0, pressed at 80), row
    24 the check glyphs (off, off pressed, on, on pressed) and two round
    glyphs, row 48 the four arrows, each normal then pressed."""
    img = Image.new("RGB", (192, 72), (0, 0, 0))
    mask = Image.new("L", (192, 72), 255)
    d = ImageDraw.Draw(img)
    pill(img, d, mask, 0, 0, 80, (70, 112, 114), (22, 40, 42), GOLD)
    pill(img, d, mask, 80, 0, 80, (18, 32, 34), (60, 98, 100), GOLD_DARK)
    for i, (checked, pressed) in enumerate(((0, 0), (0, 1), (1, 0), (1, 1))):
        x = i * BUTTON_CELL
        glyph_box(img, d, mask, x, 24, pressed, False)
        if checked:
            diamond(d, x + 12 + pressed, 24 + 12 + pressed, 6, (255, 240, 158))
    for i, (x, sign) in enumerate(((96, "plus"), (120, "plus"), (144, "minus"), (168, "minus"))):
        pressed = i % 2
        glyph_box(img, d, mask, x, 24, pressed, True)
        cx, cy = x + 12 + pressed, 24 + 12 + pressed
        d.line([(cx - 5, cy), (cx + 5, cy)], fill=(255, 240, 158), width=2)
        if sign == "plus":
            d.line([(cx, cy - 5), (cx, cy + 5)], fill=(255, 240, 158), width=2)
    for k, direction in enumerate(("up", "down", "left", "right")):
        for pressed in (0, 1):
            x = k * 48 + pressed * BUTTON_CELL
            glyph_box(img, d, mask, x, 48, pressed, False)
            arrow(d, x, 48, direction, pressed)
    return img, mask


def bmp_file(width, rows_bottom_up, bits, table):
    """A BMP file with a BITMAPINFOHEADER and a full colour table."""
    header = struct.pack("<IiiHHIIiiII", 40, width, len(rows_bottom_up), 1, bits, 0, 0, 2835, 2835,
                         len(table), 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in table)
    pixels = b"".join(rows_bottom_up)
    offset = 14 + len(header) + len(colours)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + colours + pixels


def mask_bmp(mask):
    """Monochrome: bit 1 (white) where the controls picture is transparent."""
    width, height = mask.size
    stride = ((width + 31) // 32) * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            if mask.getpixel((x, y)) >= 128:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return bmp_file(width, rows, 1, [(0, 0, 0), (255, 255, 255)])


def palette_bmp(pictures):
    """256 colours: the twenty static ones in their system places and 236 taken
    from the pictures themselves, so that both quantise well on a 256-colour
    display. The pixels show the palette as a 16 x 16 swatch."""
    sheet = Image.new("RGB", (max(p.width for p in pictures), sum(p.height for p in pictures)))
    y = 0
    for p in pictures:
        sheet.paste(p, (0, y))
        y += p.height
    quantised = sheet.quantize(colors=236, method=Image.Quantize.MEDIANCUT)
    flat = quantised.getpalette()[: 236 * 3]
    flat += [0] * (236 * 3 - len(flat))
    own = [tuple(flat[i:i + 3]) for i in range(0, 236 * 3, 3)]
    table = STATIC_LOW + own + STATIC_HIGH
    rows = [bytes(y * 16 + x for x in range(16)) for y in reversed(range(16))]
    return bmp_file(16, rows, 8, table)


def icon():
    img = Image.new("RGBA", (48, 48), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((7, 2, 40, 45), radius=5, fill=(36, 58, 60, 255), outline=GOLD + (255,), width=3)
    diamond(d, 24, 24, 12, GOLD + (255,), GOLD_DARK + (255,))
    d.text((24, 24), "M", font=font("LiberationSerif-Bold.ttf", 15), fill=(20, 33, 36, 255), anchor="mm")
    return img


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_art.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    screen = stub_screen()
    parts, mask = controls()
    # 4:4:4 sampling keeps the thin rims and the mask edges crisp.
    screen.save(os.path.join(out, "stubscreen.jpg"), quality=92, subsampling=0)
    parts.save(os.path.join(out, "ovcontrols.jpg"), quality=95, subsampling=0)
    with open(os.path.join(out, "ovcontrolsmask.bmp"), "wb") as f:
        f.write(mask_bmp(mask))
    with open(os.path.join(out, "palette.bmp"), "wb") as f:
        f.write(palette_bmp([screen, parts]))
    icon().save(os.path.join(out, "morvane.ico"), sizes=[(16, 16), (32, 32), (48, 48)], bitmap_format="bmp")


if __name__ == "__main__":
    main()
