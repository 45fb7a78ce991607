"""Checks the pixel font generator: the committed font is what the glyph table gives, byte for
byte, and a faulty table is refused with the line at fault.

    python3 font_generator_test.py MAKE_FONT.py GLYPHS.txt COMMITTED.ttf

Exits 77 (skipped) when fontTools is not installed for this interpreter.
"""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import fontTools  # noqa: F401
except ImportError:
    print("fontTools is not installed for " + sys.executable + "; skipping")
    sys.exit(77)

MAKE_FONT, GLYPHS, COMMITTED = sys.argv[1:4]
del sys.argv[1:4]

spec = importlib.util.spec_from_file_location("make_font", MAKE_FONT)
make_font = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_font)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Regeneration(unittest.TestCase):
    def test_regenerated_font_is_identical_to_the_committed_one(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "PublicPixel.ttf")
            run = subprocess.run(
                [sys.executable, MAKE_FONT, GLYPHS, out], capture_output=True, text=True
            )
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(
                read(out) == read(COMMITTED),
                "tools/font/PublicPixel.ttf is out of date with glyphs.txt or make_font.py; "
                "regenerate it with make_font.py",
            )

    def test_font_has_one_glyph_per_printable_character_on_a_square_em(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "f.ttf")
            with open(GLYPHS, encoding="utf-8") as f:
                make_font.build_font(make_font.parse_table(f.read())).save(out)
            from fontTools.ttLib import TTFont

            font = TTFont(out)
            cmap = font.getBestCmap()
            self.assertEqual(sorted(cmap), list(range(0x20, 0x7F)))
            self.assertEqual(font.getGlyphOrder()[0], ".notdef")
            self.assertEqual(font["head"].unitsPerEm, 1024)
            self.assertEqual((font["head"].created, font["head"].modified), (make_font.FIXED_TIMESTAMP,) * 2)
            self.assertEqual((font["hhea"].ascent, font["hhea"].descent), (1024, 0))
            os2 = font["OS/2"]
            self.assertEqual((os2.sTypoAscender, os2.sTypoDescender), (1024, 0))
            self.assertEqual((os2.usWinAscent, os2.usWinDescent), (1024, 0))
            for name in font.getGlyphOrder():
                self.assertEqual(font["hmtx"][name][0], 1024, name)
            # Every outline point lies on the 128-unit pixel grid inside the em square.
            glyf = font["glyf"]
            for name in font.getGlyphOrder():
                coords, _, _ = glyf[name].getCoordinates(glyf)
                for x, y in coords:
                    self.assertTrue(0 <= x <= 1024 and 0 <= y <= 1024, name)
                    self.assertEqual((x % 128, y % 128), (0, 0), name)

    def test_runs_are_clockwise_rectangles_covering_exactly_the_lit_cells(self):
        rows = ["##.#....", "........", "........", "........",
                "........", "........", "........", "#######."]
        glyph = make_font.draw_glyph(rows)
        coords, ends, _ = glyph.getCoordinates(None)
        contours = []
        start = 0
        for end in ends:
            contours.append(list(coords[start:end + 1]))
            start = end + 1
        self.assertEqual(
            contours,
            [
                [(0, 896), (0, 1024), (256, 1024), (256, 896)],
                [(384, 896), (384, 1024), (512, 1024), (512, 896)],
                [(0, 0), (0, 128), (896, 128), (896, 0)],
            ],
        )
        for contour in contours:
            # Shoelace sum: negative for a clockwise path with y pointing up.
            area = sum(
                x0 * y1 - x1 * y0
                for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1])
            )
            self.assertLess(area, 0)


def table_with(replace=None, drop=None, append=""):
    with open(GLYPHS, encoding="utf-8") as f:
        text = f.read()
    if replace:
        old, new = replace
        assert old in text
        text = text.replace(old, new, 1)
    if drop:
        # The glyph from its header line up to the blank line after its rows.
        start = text.index("\n" + drop + "\n") + 1
        end = text.find("\n\n", start)
        end = len(text) - 2 if end < 0 else end
        text = text[:start] + text[end + 2:]
    return text + append


class TableFaults(unittest.TestCase):
    CASES = [
        ("missing glyph", dict(drop="0x41 A"), "missing glyphs: 0x41"),
        ("missing box", dict(drop=".notdef"), "missing glyphs: .notdef"),
        ("short row", dict(replace=("0x42 B\n######..", "0x42 B\n######.")), "got 7"),
        ("stray mark", dict(replace=("0x42 B\n######..", "0x42 B\n######.x")), "expected row 1"),
        ("ninth row", dict(replace=("0x42 B\n", "0x42 B\n........\n")), "outside a glyph"),
        ("code twice", dict(append="\n0x41 A\n" + "........\n" * 8), "0x41 is given twice"),
        ("not printable", dict(append="\n0x7F\n" + "........\n" * 8), "not printable"),
        ("bad header", dict(append="\nglyph A\n"), "expected a glyph header"),
        ("too few rows", dict(drop="0x41 A", append="\n0x41 A\n" + "........\n" * 3), "has 3 rows"),
        ("rows cut short", dict(replace=("0x42 B\n######..\n", "0x42 B\n0x43 C\n")), "expected row 1"),
    ]

    def test_faulty_tables_are_refused_naming_the_fault(self):
        for title, change, message in self.CASES:
            with self.subTest(title):
                with self.assertRaises(make_font.TableError) as caught:
                    make_font.parse_table(table_with(**change))
                self.assertIn(message, str(caught.exception))

    def test_the_command_reports_a_faulty_table_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "glyphs.txt")
            with open(bad, "w", encoding="utf-8") as f:
                f.write(table_with(drop="0x7E ~"))
            out = os.path.join(tmp, "out.ttf")
            run = subprocess.run(
                [sys.executable, MAKE_FONT, bad, out], capture_output=True, text=True
            )
            self.assertEqual(run.returncode, 1)
            self.assertIn("missing glyphs: 0x7E", run.stderr)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main(verbosity=2)
