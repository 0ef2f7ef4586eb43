#!/usr/bin/env python3
"""Generates common/unicode_tables.cpp: the UTF-8 decoding automaton, the
case table with its lower and upper row lists, and the character class
ranges, all for the Basic Multilingual Plane.

Input: the Unicode Character Database files UnicodeData.txt, CaseFolding.txt
and Scripts.txt (Debian package unicode-data installs them in
/usr/share/unicode).

    tools/gen_unicode_tables.py [UCD folder] > common/unicode_tables.cpp

Case table layout: rows {first, last, image of last}. With d = image - last a
code point c in first..last maps to c + d; when d is 1 the row is a run of
alternating pairs and only code points with the parity of last move. Rows
0..F-1 hold simple case folding (statuses C and S) as maximal runs, sorted by
last; the following rows are the extra runs that only lowering (Lu to its
simple lowercase) or uppering (Ll to its simple uppercase, plus U+00DF to
U+1E9E) need. The lower list names the lowering rows after row 0 in order of
last, the upper list the uppering rows after row 0 in order of image.

A run with a common step whose members lie two apart (U+1F59, U+1F5B, U+1F5D,
U+1F5F) would, as one range row, also map the code points between them; that
would upper U+1F52 to the unassigned U+1F5A. Such runs are therefore emitted
as one row per member. The script checks that the merged form has the
expected 218 rows (192 folding), 161 lower and 183 upper entries, and that the
emitted tables reproduce the three mappings for every BMP code point.
"""

import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
BMP = 0x10000

CLASSES = [
    ("Cc", "gc"), ("Lt", "gc"), ("Nd", "gc"), ("Nl", "gc"), ("Pc", "gc"), ("Pd", "gc"),
    ("Pf", "gc"), ("Pi", "gc"), ("Sc", "gc"), ("Zl", "gc"), ("Zp", "gc"), ("Zs", "gc"),
    ("Arabic", "sc"), ("Cyrillic", "sc"), ("Devanagari", "sc"), ("Greek", "sc"),
    ("Han", "sc"), ("Latin", "sc"),
]


def read_unicode_data():
    category, lower, upper = {}, {}, {}
    first = None
    with open(f"{UCD}/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            field = line.rstrip("\n").split(";")
            c = int(field[0], 16)
            if field[1].endswith("First>"):
                first = c
                continue
            if field[1].endswith("Last>"):
                for x in range(first, c + 1):
                    category[x] = field[2]
                continue
            category[c] = field[2]
            if field[12]:
                upper[c] = int(field[12], 16)
            if field[13]:
                lower[c] = int(field[13], 16)
    return category, lower, upper


def read_folding():
    fold = {}
    with open(f"{UCD}/CaseFolding.txt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            field = [x.strip() for x in line.split(";")]
            if field[1] in ("C", "S"):
                c, t = int(field[0], 16), int(field[2], 16)
                if c < BMP and t < BMP:
                    fold[c] = t
    return fold


def read_scripts():
    script = {}
    with open(f"{UCD}/Scripts.txt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            span, name = [x.strip() for x in line.split(";")]
            lo, _, hi = span.partition("..")
            for c in range(int(lo, 16), int(hi or lo, 16) + 1):
                script[c] = name
    return script


def build_runs(pairs, by_target, merge_spaced):
    """Groups (source, target) pairs into rows {first, last, image of last}.

    Pairs are taken in order of source (or of target for the inverse rows of
    uppering). A row grows while the step target - source stays the same and
    the sources advance by a constant stride: 2 for step 1 (alternating
    pairs), 1 otherwise, or 2 when merge_spaced is set."""
    rows = []  # [first, last, image, stride]
    key = (lambda p: (p[1], p[0])) if by_target else (lambda p: (p[0], p[1]))
    for s, t in sorted(pairs, key=key):
        d = t - s
        if rows:
            first, last, image, stride = rows[-1]
            gap = s - last
            if image - last == d:
                if d == 1:
                    ok = gap == 2
                elif stride:
                    ok = gap == stride
                else:
                    ok = gap == 1 or (merge_spaced and gap == 2)
                if ok:
                    rows[-1] = [first, s, t, gap]
                    continue
        rows.append([s, s, t, 0])
    return [tuple(r[:3]) for r in rows]


def build_tables(fold, lower_pairs, upper_pairs, merge_spaced):
    fold_rows = build_runs(fold.items(), False, merge_spaced)
    lower_rows = build_runs(lower_pairs, False, merge_spaced)
    upper_rows = build_runs(upper_pairs, True, merge_spaced)
    table = list(fold_rows)
    index = {row: i for i, row in enumerate(table)}
    for row in lower_rows + upper_rows:
        if row not in index:
            index[row] = len(table)
            table.append(row)
    assert lower_rows[0] == table[0] and upper_rows[0] == table[0]
    lower_list = [index[r] for r in lower_rows[1:]]
    upper_list = [index[r] for r in upper_rows[1:]]
    return table, len(fold_rows), lower_list, upper_list


def map_by_row(row, c):
    first, last, image = row
    d = image - last
    if d == 1:
        return c + 1 if (c - last) % 2 == 0 else c
    return c + d


def sim_fold(t, nfold, c):
    for row in t[:nfold]:
        if row[1] >= c:
            return map_by_row(row, c) if c >= row[0] else c
    return c


def sim_lower(t, lst, c):
    rows = [0] + lst
    for r in rows:
        if t[r][1] >= c:
            return map_by_row(t[r], c) if c >= t[r][0] else c
    return c


def sim_upper(t, lst, c):
    rows = [0] + lst
    for r in rows:
        first, last, image = t[r]
        if image >= c:
            d = image - last
            if c >= first + d:
                if d == 1:
                    return c - 1 if (c - image) % 2 == 0 else c
                return c - d
            return c
    return c


def utf8_length(c):
    return 1 if c < 0x80 else 2 if c < 0x800 else 3


def ranges_of(points):
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def main():
    category, lower, upper = read_unicode_data()
    fold = read_folding()
    script = read_scripts()

    lower_pairs = [(c, lower[c]) for c in lower
                   if c < BMP and category[c] == "Lu" and lower[c] != c and lower[c] < BMP]
    upper_pairs = [(upper[c], c) for c in upper
                   if c < BMP and category[c] == "Ll" and upper[c] != c and upper[c] < BMP]
    upper_pairs.append((0x1E9E, 0xDF))

    # The reference form, with spaced runs merged into range rows.
    t, nfold, ll, ul = build_tables(fold, lower_pairs, upper_pairs, True)
    sizes = (len(t), nfold, len(ll), len(ul))
    if sizes != (218, 192, 161, 183):
        print(f"warning: merged table sizes {sizes}, expected (218, 192, 161, 183)", file=sys.stderr)

    table, nfold, lower_list, upper_list = build_tables(fold, lower_pairs, upper_pairs, False)
    assert table[0] == (0x41, 0x5A, 0x7A)
    assert len(table) <= 256

    # The emitted tables must reproduce the mappings exactly, and no mapping
    # may lengthen a UTF-8 sequence beyond what case conversion reserves.
    want_lower = dict(lower_pairs)
    want_upper = {l: u for u, l in upper_pairs}
    for c in range(BMP):
        f = sim_fold(table, nfold, c)
        lo = sim_lower(table, lower_list, c)
        up = sim_upper(table, upper_list, c)
        assert f == fold.get(c, c), hex(c)
        assert lo == want_lower.get(c, c), hex(c)
        assert up == want_upper.get(c, c), hex(c)
        if c >= 0x80:
            for m in (f, lo, up):
                n, k = utf8_length(c), utf8_length(m)
                assert k <= n or (n == 2 and k == 3), hex(c)

    out = sys.stdout
    w = out.write
    w("// Generated by tools/gen_unicode_tables.py from the Unicode Character\n")
    w("// Database (UnicodeData.txt, CaseFolding.txt, Scripts.txt). Do not edit.\n")
    w("#include \"common/strings.h\"\n\n")

    # Byte classes and transitions of the UTF-8 decoding automaton.
    cls = [0] * 256
    for b in range(256):
        if b < 0x80: cls[b] = 0
        elif b < 0x90: cls[b] = 1
        elif b < 0xA0: cls[b] = 9
        elif b < 0xC0: cls[b] = 7
        elif b < 0xC2: cls[b] = 8
        elif b < 0xE0: cls[b] = 2
        elif b == 0xE0: cls[b] = 10
        elif b == 0xED: cls[b] = 4
        elif b < 0xF0: cls[b] = 3
        elif b == 0xF0: cls[b] = 11
        elif b < 0xF4: cls[b] = 6
        elif b == 0xF4: cls[b] = 5
        else: cls[b] = 8
    w("const uint8_t utf8_byte_class[256] = {\n")
    for i in range(0, 256, 32):
        w("    " + ",".join(str(x) for x in cls[i:i + 32]) + ",\n")
    w("};\n\n")
    # States are multiples of 12: 0 accept, 12 reject, 24 one continuation
    # byte left, 36 two left, 48 after E0 (A0..BF), 60 after ED (80..9F),
    # 72 after F0 (90..BF), 84 after F1..F3 (80..BF), 96 after F4 (80..8F).
    trans = [12] * 108
    trans[0 + 0] = 0
    for c, s in ((2, 24), (3, 36), (4, 60), (5, 96), (6, 84), (10, 48), (11, 72)):
        trans[0 + c] = s
    for c in (1, 7, 9):
        trans[24 + c] = 0
        trans[36 + c] = 24
        trans[84 + c] = 36
    trans[48 + 7] = 24
    trans[60 + 1] = 24
    trans[60 + 9] = 24
    trans[72 + 7] = 36
    trans[72 + 9] = 36
    trans[96 + 1] = 36
    w("const uint8_t utf8_transition[108] = {\n")
    for i in range(0, 108, 12):
        w("    " + ",".join(str(x) for x in trans[i:i + 12]) + ",\n")
    w("};\n\n")

    w(f"const int unicode_case_table_size = {len(table)};\n")
    w(f"const int unicode_fold_rows = {nfold};\n")
    w(f"const unicode_case_row unicode_case_table[{len(table)}] = {{\n")
    for i, (a, b, c) in enumerate(table):
        w(f"    {{0x{a:X}, 0x{b:X}, 0x{c:X}}},  // {i}\n")
    w("};\n\n")
    for name, lst in (("lower", lower_list), ("upper", upper_list)):
        w(f"const int unicode_{name}_list_size = {len(lst)};\n")
        w(f"const uint8_t unicode_{name}_list[{len(lst)}] = {{\n")
        for i in range(0, len(lst), 16):
            w("    " + ", ".join(str(x) for x in lst[i:i + 16]) + ",\n")
        w("};\n\n")

    w("namespace {\n\n")
    counts = []
    for i, (name, kind) in enumerate(CLASSES):
        src = category if kind == "gc" else script
        rs = ranges_of(c for c, v in src.items() if c < BMP and v == name)
        counts.append(len(rs))
        w(f"// {name}\nconst unicode_range class_{i}[{len(rs)}] = {{\n")
        for j in range(0, len(rs), 6):
            w("    " + " ".join(f"{{0x{a:X}, 0x{b:X}}}," for a, b in rs[j:j + 6]) + "\n")
        w("};\n\n")
    w("}  // namespace\n\n")
    w("const unicode_range* const unicode_class_ranges[UNICODE_CLASS_COUNT] = {\n")
    w("    " + ", ".join(f"class_{i}" for i in range(len(CLASSES))) + ",\n};\n\n")
    w("const int unicode_class_range_counts[UNICODE_CLASS_COUNT] = {\n")
    w("    " + ", ".join(str(n) for n in counts) + ",\n};\n")


if __name__ == "__main__":
    main()
