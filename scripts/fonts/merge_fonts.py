#!/usr/bin/env python3
"""Joins the script subsets of one font style into a single font file.

The web font packages split every style into latin, latin-ext, cyrillic and
cyrillic-ext files. Qt does not join two files of one family and style (text
in the second script falls back to another font), so the client ships one
file per style holding all four subsets.

usage: merge_fonts.py FAMILY STYLE WEIGHT ITALIC(0|1) OUT.otf SUBSET...
"""
import sys

from fontTools import merge
from fontTools.ttLib import TTFont


def _merge(paths):
    merger = merge.Merger()
    font = merger.merge(paths)
    font.flavor = None  # a plain sfnt, not WOFF
    return font


def _set_names(font, family, style):
    """Names every face of the family the same, so that fonts are picked by
    weight and slant, never by a per-weight family name."""
    name = font["name"]
    full = f"{family} {style}" if style != "Regular" else family
    postscript = f"{family.replace(' ', '')}-{style.replace(' ', '')}"
    # The legacy names (ids 1 and 2) carry the plain family too, so readers
    # that ignore the typographic names (16 and 17) still see one family.
    legacy_style = "Italic" if "Italic" in style else "Regular"
    if style in ("Bold", "Bold Italic"):
        legacy_style = style
    for name_id, text in (
        (1, family),
        (2, legacy_style),
        (3, f"{postscript};merged"),
        (4, full),
        (6, postscript),
        (16, family),
        (17, style),
    ):
        name.removeNames(nameID=name_id)
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)


def _set_style_bits(font, weight, italic):
    os2 = font["OS/2"]
    head = font["head"]
    os2.usWeightClass = weight
    bold = weight == 700
    selection = os2.fsSelection & ~(0x01 | 0x20 | 0x40)
    if italic:
        selection |= 0x01
    if bold:
        selection |= 0x20
    if not italic and not bold:
        selection |= 0x40
    os2.fsSelection = selection
    head.macStyle = (1 if bold else 0) | (2 if italic else 0)
    if not italic:
        font["post"].italicAngle = 0


def main(argv):
    if len(argv) < 7:
        sys.stderr.write(__doc__)
        return 2
    family, style, weight, italic, out = argv[1:6]
    font = _merge(argv[6:])
    # Axis records of the variable source name styles of other weights.
    if "STAT" in font:
        del font["STAT"]
    _set_names(font, family, style)
    _set_style_bits(font, int(weight), italic == "1")
    font.save(out)
    check = TTFont(out)
    cmap = check.getBestCmap()
    for ch in "AZaz\u0410\u042f\u0430\u044f\u0451":
        if ord(ch) not in cmap:
            sys.stderr.write(f"{out}: no glyph for {ch!r}\n")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
