#!/usr/bin/python3
"""Builds Orlet's pixel font, PublicPixel.ttf, from the hand-drawn glyph table.

    /usr/bin/python3 tools/font/make_font.py tools/font/glyphs.txt tools/font/PublicPixel.ttf

The table gives every printable ASCII character (0x20-0x7E) and the ".notdef" box on an 8 x 8
grid. The em square is exactly that grid, so the font renders pixel-exact at 8 and 16 pixels:

    unitsPerEm 1024, one grid cell = 128 x 128 font units

      y = 1024 +--------+  ascent: top of row 0
               | row 0  |
               |  ...   |
               | row 6  |
      y =  128 +--------+  capitals and the lower-case body stand on this line
               | row 7  |  descenders
      y =    0 +--------+  the font's baseline = descent = 0
             x=0      x=1024 = advance of every glyph

A font opened at S pixels thus has height S (ascent S, descent 0) and every glyph advances S,
so each character renders as an S x S surface; at S = 8 a cell is one pixel, at S = 16 a 2 x 2
block. At S = 12 a cell is 1.5 pixels; the rasteriser lights a pixel whose centre lies inside
a lit cell, so cells come out 1 or 2 pixels wide.

Each lit run of a row becomes one rectangle contour, drawn clockwise as TrueType expects of
filled outlines. The output depends only on the table: the head table's creation and
modification times are fixed, so regenerating gives the same bytes.

Needs fontTools (Debian's python3-fonttools); nothing else.
"""

import sys

try:
    from fontTools.agl import UV2AGL
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.ttLib import newTable
    from fontTools.ttLib.tables import ttProgram
    from fontTools.ttLib.tables.O_S_2f_2 import Panose
except ImportError:
    sys.exit(
        f"make_font.py needs fontTools, which {sys.executable} does not have; "
        "install python3-fonttools and run it with /usr/bin/python3"
    )

GRID = 8  # cells per side of a glyph
UNITS_PER_CELL = 128
UNITS_PER_EM = GRID * UNITS_PER_CELL
FIRST_CODE = 0x20
LAST_CODE = 0x7E
NOTDEF = ".notdef"
FAMILY = "Orlet Pixel"
PS_NAME = "OrletPixel-Regular"
# Creation and modification time in the head table (seconds since 1904): fixed, so the output
# is reproducible. This is the start of 1970, the earliest time fontTools writes unchanged.
FIXED_TIMESTAMP = 2082844800


class TableError(Exception):
    pass


def parse_table(text):
    """Returns {key: [8 row strings]} where key is ".notdef" or an integer code point.

    Raises TableError naming the line of the first fault: a header that is neither ".notdef"
    nor a printable ASCII code, a row of the wrong length, a row outside a glyph, a glyph with
    fewer than 8 rows (or a line in its rows that is no row), a code given twice, or a
    printable character or .notdef missing.
    """
    glyphs = {}
    rows = None  # rows of the glyph being read
    header_line = 0
    for number, line in enumerate(text.splitlines(), start=1):
        if not line.strip() or line.startswith(";"):
            continue
        if not set(line) - {"#", "."}:
            if rows is None or len(rows) == GRID:
                raise TableError(f"line {number}: a row outside a glyph")
            if len(line) != GRID:
                raise TableError(f"line {number}: a row is {GRID} cells, got {len(line)}")
            rows.append(line)
            continue
        if rows is not None and len(rows) < GRID:
            raise TableError(
                f"line {number}: expected row {len(rows) + 1} of the glyph at line "
                f"{header_line}, got {line!r}"
            )
        token = line.split()[0]
        if token == NOTDEF:
            key = NOTDEF
        else:
            try:
                key = int(token, 16)
            except ValueError:
                raise TableError(f"line {number}: expected a glyph header, got {line!r}")
            if not FIRST_CODE <= key <= LAST_CODE:
                raise TableError(f"line {number}: code {token} is not printable ASCII")
        if key in glyphs:
            raise TableError(f"line {number}: {token} is given twice")
        rows = []
        glyphs[key] = rows
        header_line = number
    if rows is not None and len(rows) < GRID:
        raise TableError(f"line {header_line}: glyph has {len(rows)} rows, expected {GRID}")

    missing = [f"0x{c:02X}" for c in range(FIRST_CODE, LAST_CODE + 1) if c not in glyphs]
    if NOTDEF not in glyphs:
        missing.insert(0, NOTDEF)
    if missing:
        raise TableError("missing glyphs: " + " ".join(missing))
    return glyphs


def glyph_name(code):
    return UV2AGL.get(code, f"uni{code:04X}")


def draw_glyph(rows):
    """Returns the TrueType glyph for 8 rows: one clockwise rectangle per horizontal run."""
    pen = TTGlyphPen(None)
    for r, row in enumerate(rows):
        top = (GRID - r) * UNITS_PER_CELL
        bottom = top - UNITS_PER_CELL
        c = 0
        while c < GRID:
            if row[c] != "#":
                c += 1
                continue
            start = c
            while c < GRID and row[c] == "#":
                c += 1
            left = start * UNITS_PER_CELL
            right = c * UNITS_PER_CELL
            # Up the left side, across the top, down the right: clockwise with y pointing up.
            pen.moveTo((left, bottom))
            pen.lineTo((left, top))
            pen.lineTo((right, top))
            pen.lineTo((right, bottom))
            pen.closePath()
    return pen.glyph()


def build_font(glyphs):
    """Returns the fontTools TTFont made from a parsed glyph table."""
    codes = sorted(k for k in glyphs if k != NOTDEF)
    order = [NOTDEF] + [glyph_name(c) for c in codes]
    outlines = {NOTDEF: draw_glyph(glyphs[NOTDEF])}
    for c in codes:
        outlines[glyph_name(c)] = draw_glyph(glyphs[c])

    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    # Bits: baseline at y = 0, left side bearing point at x = 0, integer pixel sizes.
    fb.updateHead(
        created=FIXED_TIMESTAMP, modified=FIXED_TIMESTAMP, flags=0x000B, lowestRecPPEM=8
    )
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({c: glyph_name(c) for c in codes})
    fb.setupGlyf(outlines)
    glyf = fb.font["glyf"]
    metrics = {}
    for name in order:
        g = glyf[name]
        metrics[name] = (UNITS_PER_EM, g.xMin if g.numberOfContours else 0)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=UNITS_PER_EM, descent=0, lineGap=0)
    fb.setupNameTable(
        {
            "familyName": FAMILY,
            "styleName": "Regular",
            "uniqueFontIdentifier": PS_NAME + " 1.000",
            "fullName": FAMILY + " Regular",
            "version": "Version 1.000",
            "psName": PS_NAME,
            "description": "Orlet's 8 x 8 pixel font, drawn for the simulator's views.",
        }
    )
    fb.setupOS2(
        version=4,
        xAvgCharWidth=UNITS_PER_EM,
        usWeightClass=400,
        usWidthClass=5,
        fsType=0,
        ySubscriptXSize=UNITS_PER_EM // 2,
        ySubscriptYSize=UNITS_PER_EM // 2,
        ySubscriptYOffset=0,
        ySuperscriptXSize=UNITS_PER_EM // 2,
        ySuperscriptYSize=UNITS_PER_EM // 2,
        ySuperscriptYOffset=UNITS_PER_EM // 2,
        yStrikeoutSize=UNITS_PER_CELL,
        yStrikeoutPosition=4 * UNITS_PER_CELL,
        panose=_monospaced_panose(),
        achVendID="ORLT",
        # Regular, and use the typographic metrics below for line spacing.
        fsSelection=0x0040 | 0x0080,
        usFirstCharIndex=codes[0],
        usLastCharIndex=codes[-1],
        sTypoAscender=UNITS_PER_EM,
        sTypoDescender=0,
        sTypoLineGap=0,
        usWinAscent=UNITS_PER_EM,
        usWinDescent=0,
        ulCodePageRange1=1,  # Latin 1
        ulCodePageRange2=0,
        sxHeight=6 * UNITS_PER_CELL,
        sCapHeight=UNITS_PER_EM,
        usDefaultChar=0,
        usBreakChar=0x20,
        usMaxContext=0,
    )
    fb.setupPost(
        isFixedPitch=1,
        underlinePosition=UNITS_PER_CELL // 2,
        underlineThickness=UNITS_PER_CELL,
    )
    _add_control_program(fb.font)
    return fb.font


def _monospaced_panose():
    p = Panose()
    p.bFamilyType = 2  # Latin text
    p.bSerifStyle = 0
    p.bWeight = 5  # book
    p.bProportion = 9  # monospaced
    p.bContrast = 0
    p.bStrokeVariation = 0
    p.bArmStyle = 0
    p.bLetterForm = 0
    p.bMidline = 0
    p.bXHeight = 0
    return p


def _add_control_program(font):
    """Gives the font a minimal control value program.

    A TrueType font without any instructions is handed to FreeType's automatic hinter, which
    moves edges to where it thinks stems and heights belong. The outlines here already sit on
    the pixel grid, so a one-instruction program that does nothing (push 0, pop it) marks the
    font as hinted and leaves the outlines exactly where the table put them.
    """
    prep = newTable("prep")
    prep.program = ttProgram.Program()
    prep.program.fromAssembly(["PUSHB[ ]", "0", "POP[ ]"])
    font["prep"] = prep


def main(argv):
    if len(argv) != 3:
        print("usage: make_font.py GLYPHS.txt OUT.ttf", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            glyphs = parse_table(f.read())
    except OSError as e:
        print(f"{argv[1]}: {e.strerror}", file=sys.stderr)
        return 1
    except TableError as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    build_font(glyphs).save(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
