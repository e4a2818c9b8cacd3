#!/usr/bin/env python3
"""Builds the benchmark corpus into one directory.

  MILLION.PAS    about a million lines of real Pascal (the Free Pascal sources, whole files in
                 path order, bytes unchanged), or generated code of the same shape without them
  MILLION2.PAS   MILLION.PAS twice, for the linear-growth check
  COMPILER.PAS   every .pas file of the Free Pascal compiler's own folder (compiler/, not its
                 subfolders) in name order, four times over: about 946,000 lines whose listing
                 is about twice its size (made only from the real sources: absent without them)
  SORTED.PAS     every new identifier greater than all before it (A0000001, A0000002, ...)
  SORTED2.PAS    the same program twice as long, its identifiers still ascending
  DEEP.PAS       blocks nested up to 100 deep and lines of 150 to 300 characters
  includes/      a directory of its own, so that no other set finds its units and include files:
    MAIN.PAS     100 include files (INC001.INC ..) and USES U1..U10 (U1.PAS .. U10.PAS)
    ALL.PAS      MAIN.PAS, its include files and units in one file, for tools that follow none
  corpus.tsv     name, lines, bytes of every benchmark input

Usage: make_corpus.py OUTDIR [FPC_SOURCE_DIR]
"""

import os
import random
import sys

TARGET_LINES = 1_000_000
SORTED_LINES = 200_000
DEEP_LINES = 200_000
INCLUDE_FILES = 100
INCLUDE_LINES = 1_500
UNITS = 10
UNIT_LINES = 5_000
COMPILER_ROUNDS = 4

CRLF = b"\r\n"


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write(CRLF.join(line.encode("latin-1") for line in lines))
        f.write(CRLF)


def count_lines(path):
    n = 0
    last = b"\n"
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            n += block.count(b"\n")
            last = block[-1:]
    return n + (0 if last == b"\n" else 1)


# --- real Pascal -------------------------------------------------------------------------------

def real_corpus(src_root, out_path):
    """Whole .pp/.pas/.inc files in sorted path order until TARGET_LINES is reached."""
    paths = []
    for dirpath, dirnames, filenames in os.walk(src_root):
        dirnames.sort()
        for name in filenames:
            if name.lower().endswith((".pp", ".pas", ".inc")):
                paths.append(os.path.join(dirpath, name))
    paths.sort()
    lines = 0
    with open(out_path, "wb") as out:
        for p in paths:
            with open(p, "rb") as f:
                data = f.read()
            if not data:
                continue
            if not data.endswith(b"\n"):
                data += CRLF  # the next file must not start on this file's last line
            out.write(data)
            lines += data.count(b"\n")
            if lines >= TARGET_LINES:
                break
    return lines >= TARGET_LINES


def compiler_folder(src_root):
    """The compiler's folder of the sources: SRC/compiler or SRC/VERSION/compiler (the last
    version in name order); None when there is none."""
    candidates = [os.path.join(src_root, "compiler")]
    if os.path.isdir(src_root):
        candidates += [os.path.join(src_root, d, "compiler")
                       for d in sorted(os.listdir(src_root), reverse=True)]
    for c in candidates:
        if os.path.isdir(c):
            return c
    return None


def compiler_corpus(src_root, out_path):
    """The compiler's .pas files (that folder alone) in name order, COMPILER_ROUNDS times over,
    bytes unchanged. False, and no file, without the sources."""
    folder = compiler_folder(src_root) if src_root else None
    if folder is None:
        return False
    names = sorted(n for n in os.listdir(folder)
                   if n.endswith(".pas") and os.path.isfile(os.path.join(folder, n)))
    if not names:
        return False
    parts = []
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            data += CRLF  # the next file must not start on this file's last line
        parts.append(data)
    once = b"".join(parts)
    with open(out_path, "wb") as out:
        for _ in range(COMPILER_ROUNDS):
            out.write(once)
    return True


# --- generated Pascal --------------------------------------------------------------------------

SYLLABLES = ["buf", "count", "node", "item", "list", "size", "pos", "ptr", "len", "val", "key",
             "next", "prev", "tree", "name", "file", "line", "char", "code", "flag", "mode",
             "temp", "index", "total", "left", "right", "parent", "child", "start", "stop",
             "width", "height", "row", "col", "page", "text", "data", "info", "state", "level"]
TYPES = ["Integer", "LongInt", "Word", "Byte", "Boolean", "Char", "String", "Real", "Pointer"]


class Vocabulary:
    """Made-up identifiers with a skewed use: a few are everywhere, most are rare."""

    def __init__(self, rng, size):
        names = set()
        while len(names) < size:
            parts = rng.randint(1, 3)
            word = "".join(rng.choice(SYLLABLES).capitalize() for _ in range(parts))
            if rng.random() < 0.3:
                word += str(rng.randint(1, 99))
            names.add(word)
        self.names = sorted(names)
        rng.shuffle(self.names)
        self.rng = rng

    def pick(self):
        # Roughly Zipf: index = size ** u - 1 for uniform u.
        i = int(len(self.names) ** self.rng.random()) - 1
        return self.names[i]


def expression(rng, vocab, terms):
    ops = [" + ", " - ", " * ", " div ", " and ", " or "]
    out = [vocab.pick()]
    for _ in range(terms - 1):
        out.append(rng.choice(ops))
        if rng.random() < 0.3:
            out.append(str(rng.randint(0, 1000)))
        elif rng.random() < 0.2:
            out.append("%s(%s)" % (vocab.pick(), vocab.pick()))
        else:
            out.append(vocab.pick())
    return "".join(out)


def statement(rng, vocab, indent):
    r = rng.random()
    pad = " " * indent
    if r < 0.45:
        return [pad + "%s := %s;" % (vocab.pick(), expression(rng, vocab, rng.randint(1, 5)))]
    if r < 0.60:
        return [pad + "%s(%s, '%s');" % (vocab.pick(), vocab.pick(), rng.choice(
            ["done", "error: can't open", "Value = ", "", "x"]))]
    if r < 0.70:
        return [pad + "{ %s %s }" % (vocab.pick().lower(), rng.choice(
            ["is reset here", "must not be nil", "see above", "begin of the list"]))]
    if r < 0.80:
        return [pad + "if %s > %s then" % (vocab.pick(), vocab.pick()),
                pad + "  %s := %s" % (vocab.pick(), expression(rng, vocab, 2)),
                pad + "else",
                pad + "  Inc(%s);" % vocab.pick()]
    if r < 0.88:
        v = vocab.pick()
        return [pad + "for %s := 1 to %s do" % (v, vocab.pick()),
                pad + "begin",
                pad + "  %s := %s;" % (vocab.pick(), expression(rng, vocab, 3)),
                pad + "  Inc(%s, %s);" % (vocab.pick(), v),
                pad + "end;"]
    if r < 0.94:
        return [pad + "while %s <> nil do" % vocab.pick(),
                pad + "  %s := %s^.%s;" % (vocab.pick(), vocab.pick(), vocab.pick())]
    v = vocab.pick()
    return [pad + "case %s of" % v,
            pad + "  0: %s := %s;" % (vocab.pick(), vocab.pick()),
            pad + "  1, 2: %s;" % vocab.pick(),
            pad + "else",
            pad + "  %s := 0;" % v,
            pad + "end;"]


def routine(rng, vocab, body_lines):
    kind = rng.choice(["procedure", "function"])
    name = vocab.pick()
    head = "%s %s(%s: %s; var %s: %s)" % (kind, name, vocab.pick(), rng.choice(TYPES),
                                          vocab.pick(), rng.choice(TYPES))
    lines = [head + (": %s;" % rng.choice(TYPES) if kind == "function" else ";")]
    lines.append("var")
    for _ in range(rng.randint(1, 4)):
        lines.append("  %s, %s: %s;" % (vocab.pick(), vocab.pick(), rng.choice(TYPES)))
    lines.append("begin")
    while len(lines) < body_lines:
        lines.extend(statement(rng, vocab, 2))
    lines.append("end;")
    lines.append("")
    return lines


def unit_text(rng, vocab, name, n_lines, uses=None):
    lines = ["{ %s: generated benchmark unit }" % name, "unit %s;" % name, "",
             "interface", ""]
    if uses:
        lines.append("uses " + ", ".join(uses) + ";")
        lines.append("")
    lines.append("type")
    for _ in range(3):
        lines.append("  T%s = record" % vocab.pick())
        for _ in range(rng.randint(2, 5)):
            lines.append("    %s: %s;" % (vocab.pick(), rng.choice(TYPES)))
        lines.append("  end;")
    lines.extend(["", "const", "  %s = %d;" % (vocab.pick(), rng.randint(1, 9999)), "",
                  "implementation", ""])
    while len(lines) < n_lines - 3:
        lines.extend(routine(rng, vocab, rng.randint(10, 60)))
    lines.extend(["begin", "end."])
    return lines


def generated_corpus(out_path):
    rng = random.Random(1)
    vocab = Vocabulary(rng, 30_000)
    lines = []
    n = 0
    while len(lines) < TARGET_LINES:
        n += 1
        lines.extend(unit_text(rng, vocab, "Gen%d" % n, rng.randint(300, 3000),
                               uses=["SysUtils", "Classes"]))
    write_lines(out_path, lines)


# --- identifiers in ascending order --------------------------------------------------------------

def sorted_corpus(n_lines):
    """Each line brings at least one identifier greater than every identifier before it."""
    next_id = [0]

    def new():
        next_id[0] += 1
        return "A%07d" % next_id[0]

    lines = ["program %s;" % new(), ""]
    while len(lines) < n_lines - 3:
        lines.append("procedure %s(%s: Integer);" % (new(), new()))
        lines.append("var")
        for _ in range(8):
            lines.append("  %s, %s: Integer;" % (new(), new()))
        lines.append("begin")
        for _ in range(40):
            a = new()
            lines.append("  %s := A%07d + A%07d;" % (a, next_id[0] - 1, next_id[0] - 2))
        lines.append("end;")
        lines.append("")
    lines.extend(["begin", "end."])
    return lines


# --- deep nesting and long lines -----------------------------------------------------------------

def long_line(rng, vocab, indent):
    target = rng.randint(150, 300)
    text = " " * indent + "%s := %s" % (vocab.pick(), vocab.pick())
    while len(text) < target:
        text += rng.choice([" + ", " * ", " - "]) + rng.choice(
            [vocab.pick(), "%s(%s, %s)" % (vocab.pick(), vocab.pick(), vocab.pick()),
             "'%s'" % ("long text " * rng.randint(1, 4)).strip()])
    return text + ";"


def nest(rng, vocab, depth, max_depth, out, budget):
    if len(out) >= budget:
        return
    pad = "  " * min(depth, 30)
    opener = rng.choice(["begin", "if", "while", "repeat", "with", "case"])
    if opener == "begin":
        out.append(pad + "begin")
    elif opener == "if":
        out.append(pad + "if %s then begin" % expression(rng, vocab, 3))
    elif opener == "while":
        out.append(pad + "while %s do begin" % expression(rng, vocab, 2))
    elif opener == "with":
        out.append(pad + "with %s^ do begin" % vocab.pick())
    elif opener == "repeat":
        out.append(pad + "repeat")
    else:
        out.append(pad + "case %s of" % vocab.pick())
        out.append(pad + "  1: begin")
    for _ in range(rng.randint(1, 3)):
        out.append(long_line(rng, vocab, len(pad) + 2))
    if depth < max_depth:
        for _ in range(rng.randint(1, 2)):
            nest(rng, vocab, depth + 1, max_depth, out, budget)
    out.append(long_line(rng, vocab, len(pad) + 2))
    if opener == "repeat":
        out.append(pad + "until %s;" % expression(rng, vocab, 2))
    elif opener == "case":
        out.append(pad + "  end;")
        out.append(pad + "end;")
    else:
        out.append(pad + "end;")


def deep_corpus():
    rng = random.Random(2)
    vocab = Vocabulary(rng, 5_000)
    lines = ["program Deep;", "", "type"]
    # Records nested 30 deep.
    lines.append("  TDeep = record")
    for d in range(30):
        lines.append("  " * (d + 2) + "F%d: record" % d)
    for d in range(30, -1, -1):
        lines.append("  " * (d + 2) + "end;")
    lines.append("")
    n = 0
    while len(lines) < DEEP_LINES - 3:
        n += 1
        lines.append("procedure Nest%d;" % n)
        lines.append("begin")
        nest(rng, vocab, 1, 100, lines, len(lines) + 5000)
        lines.append("end;")
        lines.append("")
    lines.extend(["begin", "end."])
    return lines


# --- includes and units --------------------------------------------------------------------------

def include_corpus(out_dir):
    rng = random.Random(3)
    vocab = Vocabulary(rng, 20_000)
    units = ["U%d" % i for i in range(1, UNITS + 1)]
    main = ["program MainProg;", "", "uses " + ", ".join(units) + ";", ""]
    texts = []
    for i in range(1, INCLUDE_FILES + 1):
        name = "INC%03d.INC" % i
        body = ["{ %s }" % name]
        while len(body) < INCLUDE_LINES:
            body.extend(routine(rng, vocab, rng.randint(10, 60)))
        write_lines(os.path.join(out_dir, name), body)
        texts.append(body)
        main.append("{$I %s}" % name)
        main.append("")
    main.extend(["begin", "  %s;" % vocab.pick(), "end."])
    write_lines(os.path.join(out_dir, "MAIN.PAS"), main)
    unit_texts = []
    for u in units:
        body = unit_text(rng, vocab, u, UNIT_LINES)
        write_lines(os.path.join(out_dir, u + ".PAS"), body)
        unit_texts.append(body)
    flat = list(main)
    for body in texts + unit_texts:
        flat.extend(body)
    write_lines(os.path.join(out_dir, "ALL.PAS"), flat)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    src = sys.argv[2] if len(sys.argv) > 2 else ""
    os.makedirs(out_dir, exist_ok=True)
    million = os.path.join(out_dir, "MILLION.PAS")
    origin = "generated"
    if src and os.path.isdir(src) and real_corpus(src, million):
        origin = "real:" + src
    else:
        generated_corpus(million)
    with open(million, "rb") as f:
        data = f.read()
    with open(os.path.join(out_dir, "MILLION2.PAS"), "wb") as f:
        f.write(data)
        f.write(data)
    del data
    compiler = os.path.join(out_dir, "COMPILER.PAS")
    if os.path.exists(compiler):
        os.remove(compiler)
    have_compiler = compiler_corpus(src, compiler)
    write_lines(os.path.join(out_dir, "SORTED.PAS"), sorted_corpus(SORTED_LINES))
    write_lines(os.path.join(out_dir, "SORTED2.PAS"), sorted_corpus(2 * SORTED_LINES))
    write_lines(os.path.join(out_dir, "DEEP.PAS"), deep_corpus())
    # Beside MILLION.PAS these files are found as its units: its listing took in ALL.PAS as a
    # unit, and with it U1..U10 and the include files, a fifth more lines than the peers read.
    include_dir = os.path.join(out_dir, "includes")
    os.makedirs(include_dir, exist_ok=True)
    include_corpus(include_dir)

    with open(os.path.join(out_dir, "corpus.tsv"), "w") as f:
        f.write("origin\t%s\n" % origin)
        names = ["MILLION.PAS", "MILLION2.PAS", "SORTED.PAS", "SORTED2.PAS", "DEEP.PAS",
                 "includes/ALL.PAS"]
        if have_compiler:
            names.append("COMPILER.PAS")
        for name in names:
            p = os.path.join(out_dir, name)
            f.write("%s\t%d\t%d\n" % (name, count_lines(p), os.path.getsize(p)))


if __name__ == "__main__":
    main()
