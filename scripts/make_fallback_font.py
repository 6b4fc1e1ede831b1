#!/usr/bin/env python3
"""Cuts the fallback font down to the characters the program's own texts need from it.

Usage: make_fallback_font.py FALLBACK.ttf OUT.ttf --ui UI_FONT... --texts TEXT_FILE...

Keeps the characters of the text files that none of the UI fonts has and the fallback font has
(the Chinese device names of the community list, say). The window merges the result behind its
UI fonts, so the atlas grows by those few glyphs only. The output is the same for the same input.
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def main(argv):
    if len(argv) < 4 or "--ui" not in argv or "--texts" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    source, out = argv[0], argv[1]
    ui = argv[argv.index("--ui") + 1 : argv.index("--texts")]
    texts = argv[argv.index("--texts") + 1 :]

    covered = set()
    for path in ui:
        covered |= set(TTFont(path, lazy=True).getBestCmap())
    wanted = set()
    for path in texts:
        with open(path, encoding="utf-8") as f:
            wanted |= {ord(c) for c in f.read()}
    font = TTFont(source, recalcTimestamp=False)
    keep = sorted(c for c in wanted - covered if c in font.getBestCmap() and c > 0x20)

    options = subset.Options()
    options.layout_features = []
    options.hinting = False
    options.name_IDs = ["*"]  # the licence and copyright notices stay with the glyphs
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=keep)
    subsetter.subset(font)
    font.save(out, reorderTables=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
