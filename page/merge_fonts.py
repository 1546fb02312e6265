#!/usr/bin/python3
"""Joins the Latin and Cyrillic subsets of one variable font into a single WOFF2.

usage: merge_fonts.py <latin.woff2> <cyrillic.woff2> <out.woff2>

The font packages ship a variable font cut into Unicode subsets; the page serves one file per
font. Both subsets come from the same font, so a glyph name means the same glyph in both: the
Latin subset is the base (its layout features and kerning stay whole) and the Cyrillic glyphs,
their outlines, variations, metrics and code points are added to it, with the Cyrillic kerning.
fontTools cannot merge variable fonts itself, hence this narrow join.
"""
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables

# Device bits of a value format: the Cyrillic kerning's variation deltas point into the other
# subset's variation store, so they are dropped and its pairs keep their default values.
DEVICE_BITS = 0x00F0


def open_font(path):
    # No new time stamp: the same inputs must give the same bytes.
    return TTFont(path, recalcTimestamp=False)


def add_glyphs(base, extra):
    order = base.getGlyphOrder()
    known = set(order)
    added = [name for name in extra.getGlyphOrder() if name not in known]
    base.setGlyphOrder(order + added)
    glyf, hmtx, gvar = base["glyf"], base["hmtx"], base["gvar"]
    glyf.glyphOrder = base.getGlyphOrder()
    for name in added:
        glyf.glyphs[name] = extra["glyf"][name]
        hmtx.metrics[name] = extra["hmtx"].metrics[name]
        gvar.variations[name] = extra["gvar"].variations.get(name, [])
    return added


def add_code_points(base, extra):
    mapping = extra.getBestCmap()
    for table in base["cmap"].tables:
        if table.isUnicode():
            for code, name in mapping.items():
                if code <= 0xFFFF or table.format in (12, 13):
                    table.cmap.setdefault(code, name)


def add_glyph_classes(base, extra, added):
    ours, theirs = base["GDEF"].table.GlyphClassDef, extra["GDEF"].table.GlyphClassDef
    if ours is None or theirs is None:
        return
    for name in added:
        if name in theirs.classDefs:
            ours.classDefs[name] = theirs.classDefs[name]


def without_devices(value):
    if value is not None:
        for field in ("XPlaDevice", "YPlaDevice", "XAdvDevice", "YAdvDevice"):
            if hasattr(value, field):
                delattr(value, field)
    return value


def strip_devices(subtable):
    subtable.ValueFormat1 &= ~DEVICE_BITS
    subtable.ValueFormat2 &= ~DEVICE_BITS
    if subtable.Format == 1:
        for pair_set in subtable.PairSet:
            for record in pair_set.PairValueRecord:
                without_devices(getattr(record, "Value1", None))
                without_devices(getattr(record, "Value2", None))
    else:
        for class1 in subtable.Class1Record:
            for class2 in class1.Class2Record:
                without_devices(getattr(class2, "Value1", None))
                without_devices(getattr(class2, "Value2", None))


def add_kerning(base, extra):
    if "GPOS" not in base or "GPOS" not in extra:
        return
    ours, theirs = base["GPOS"].table, extra["GPOS"].table
    kern_lookups = set()
    for record in theirs.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            kern_lookups.update(record.Feature.LookupListIndex)
    new_indices = []
    for index in sorted(kern_lookups):
        lookup = theirs.LookupList.Lookup[index]
        if lookup.LookupType != 2:
            continue
        for subtable in lookup.SubTable:
            strip_devices(subtable)
        ours.LookupList.Lookup.append(lookup)
        new_indices.append(len(ours.LookupList.Lookup) - 1)
    ours.LookupList.LookupCount = len(ours.LookupList.Lookup)
    for record in ours.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            record.Feature.LookupListIndex.extend(new_indices)
            record.Feature.LookupCount = len(record.Feature.LookupListIndex)


def main():
    latin, cyrillic, out = sys.argv[1:4]
    base, extra = open_font(latin), open_font(cyrillic)
    for font in (base, extra):
        font.ensureDecompiled()
    if [a.axisTag for a in base["fvar"].axes] != [a.axisTag for a in extra["fvar"].axes]:
        sys.exit("the two subsets are not of the same variable font")
    added = add_glyphs(base, extra)
    add_code_points(base, extra)
    add_glyph_classes(base, extra, added)
    add_kerning(base, extra)
    # Advance variations then come from the outlines' phantom points, which gvar carries for
    # every glyph; the old table would not cover the added glyphs.
    if "HVAR" in base:
        del base["HVAR"]
    base.flavor = "woff2"
    base.save(out)


if __name__ == "__main__":
    main()
