#!/usr/bin/env python3
"""How often a listing of real Free Pascal code ends inside a block.

    bench/dialect_measure.py [TZ_OLM] [--files N] [--seed S] [--repeat R] [--show]

Needs the Free Pascal sources in /usr/share/fpcsrc (Debian package fpc-source; FPC_SOURCE
names another place) and, for its third column, ptop (Debian package fp-utils).

Picks N (400) random .pp, .pas and .inc files with a fixed seed (20), lists each in its own
directory with the classic and with the modern dialect (cross reference and unit files off,
include files followed, every other option at its default), and reads the nesting number of the
listing's last source line. A file whose own last line is indented is taken to be a fragment
that may rightly end inside a block, and is left out of the count. ptop formats the same files;
its output ends inside a block when its last line is indented.

Each listing is also timed on one processor (the child's affinity), R times (3) with the two
dialects taking turns, and the fastest of each file's runs counts: over the files both dialects
list alike (the same number of lines, both ending at level 0, neither swallowed) the script
gives the two sums and their ratio. A shared machine's load comes and goes; the fastest of a
few runs is the one it disturbed least.

Prints, for each tool, how many of the counted files end at a nesting level other than 0 (ptop:
also how many it refused), and with --show the names of those files.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.environ.get("FPC_SOURCE", "/usr/share/fpcsrc")
# Settings file: the factory defaults with cross reference (line 12) and unit files (line 16)
# off; the 18th line chooses the dialect.
SETTINGS = ["16", "132", "8", "66", "5", "1", "0", "0", "IBM Graphics", "1", "5", "0", "1", "1",
            "1", "0", "1"]
PREFIX = re.compile(rb"^[ 0-9]{5}[0-9] ([ 0-9][ 0-9][0-9]?)  ")


def source_files():
    found = []
    for top, dirs, files in os.walk(SOURCE):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith((".pp", ".pas", ".inc")):
                found.append(os.path.join(top, name))
    return found


def last_line_indented(path):
    with open(path, "rb") as f:
        lines = [l for l in f.read().split(b"\x1a")[0].splitlines() if l.strip()]
    return bool(lines) and lines[-1][:1] in (b" ", b"\t")


def program_dir(work, program, dialect):
    d = os.path.join(work, dialect)
    os.makedirs(d)
    shutil.copy(program, d)
    for data in ("tz-olm.rsv", "tz-olm-modern.rsv"):
        shutil.copy(os.path.join(ROOT, "data", data), d)
    lines = SETTINGS + (["1"] if dialect == "modern" else [])
    with open(os.path.join(d, "tz-olm.cfg"), "wb") as f:
        f.write(b"".join(l.encode() + b"\r\n" for l in lines))
    return os.path.join(d, os.path.basename(program))


END_WORD = re.compile(rb"^end\b", re.I)


def program_text_lines(path):
    """The source's lines with comments and strings blanked out (a plain reading: comments of
    the three kinds, not nested; strings end with their line)."""
    with open(path, "rb") as f:
        data = f.read().split(b"\x1a")[0]
    out = bytearray()
    i, n, state = 0, len(data), None
    while i < n:
        c = data[i:i + 1]
        two = data[i:i + 2]
        if state is None:
            if c == b"{":
                state, i = b"}", i + 1
            elif two == b"(*":
                state, i = b"*)", i + 2
            elif two == b"//":
                state, i = b"\n", i + 2
            elif c == b"'":
                state, i = b"'", i + 1
            else:
                out += c
                i += 1
            continue
        if data.startswith(state, i) or (state == b"'" and c == b"\n"):
            i += 0 if state == b"\n" or c == b"\n" and state == b"'" else len(state)
            state = None
            continue
        out += b"\n" if c == b"\n" else b" "
        i += 1
    return out.split(b"\n")


def ends_in_program_text(path):
    """Whether the source's last line that begins with END (as written) is program text."""
    with open(path, "rb") as f:
        raw = f.read().split(b"\x1a")[0].split(b"\n")
    text = program_text_lines(path)
    for i in range(len(raw) - 1, -1, -1):
        if END_WORD.match(raw[i].lstrip()):
            return i < len(text) and END_WORD.match(text[i].lstrip()) is not None
    return False


def one_core():
    # The child runs on one processor, so that the program lists in one thread and the wall
    # time of the two dialects is compared on the same footing.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def tz_list(program, path, out):
    """Lists path; gives the nesting number of the last source line (None without one), whether
    the file was swallowed, the listing's source lines, and the wall time of the run."""
    start = time.perf_counter()
    subprocess.run([program, path, out],
                   cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                   preexec_fn=one_core)
    seconds = time.perf_counter() - start
    depth = None
    last_end = None
    listed = []
    with open(out, "rb") as f:
        for line in f.read().split(b"\r\n"):
            m = PREFIX.match(line)
            if m:
                depth = int(m.group(1))
                text = line[m.end():].lstrip(b" |")
                listed.append(text)
                if END_WORD.match(text):
                    last_end = text
    # Reserved words are in capitals (the default): a last END that is not was read as the text
    # of a comment or a string, which took the rest of the file with it.
    swallowed = last_end is not None and not last_end.startswith(b"END") and \
        ends_in_program_text(path)
    return depth, swallowed, listed, seconds


def ptop_depth(path, out):
    r = subprocess.run(["ptop", path, out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        lines = [l for l in f.read().splitlines() if l.strip()]
    return 1 if lines and lines[-1][:1] in (b" ", b"\t") else 0


def main():
    args = sys.argv[1:]
    show = "--show" in args
    count, seed = 400, 20
    if "--files" in args:
        count = int(args[args.index("--files") + 1])
    if "--seed" in args:
        seed = int(args[args.index("--seed") + 1])
    repeat = 3
    if "--repeat" in args:
        repeat = max(1, int(args[args.index("--repeat") + 1]))
    positional = [a for i, a in enumerate(args)
                  if not a.startswith("--") and
                  (i == 0 or args[i - 1] not in ("--files", "--seed", "--repeat"))]
    program = os.path.abspath(positional[0] if positional else os.path.join(ROOT, "build", "tz-olm"))
    if not os.path.isdir(SOURCE):
        sys.exit("dialect_measure: no Free Pascal sources in %s (apt-get install fpc-source)" % SOURCE)
    files = source_files()
    random.Random(seed).shuffle(files)
    files = files[:count]
    have_ptop = shutil.which("ptop") is not None
    with tempfile.TemporaryDirectory(prefix="tz-dialect-") as work:
        programs = {d: program_dir(work, program, d) for d in ("classic", "modern")}
        out = os.path.join(work, "out.lst")
        counted = 0
        inside = {"classic": [], "modern": [], "ptop": []}
        swallowed = {"classic": [], "modern": []}
        alike, seconds = 0, {"classic": 0.0, "modern": 0.0}
        refused = []
        for n, path in enumerate(files):
            if last_line_indented(path):
                continue
            counted += 1
            runs = {}
            # The order of the two alternates, so that neither always runs first.
            order = ("classic", "modern") if n % 2 == 0 else ("modern", "classic")
            fastest = {}
            for turn in range(repeat):
                for dialect in order if turn % 2 == 0 else order[::-1]:
                    if os.path.exists(out):
                        os.remove(out)
                    runs[dialect] = tz_list(programs[dialect], path, out)
                    fastest[dialect] = min(fastest.get(dialect, runs[dialect][3]), runs[dialect][3])
            for dialect in order:
                depth, gone = runs[dialect][0], runs[dialect][1]
                if depth not in (0, None):
                    inside[dialect].append(path)
                if gone:
                    swallowed[dialect].append(path)
            # Files both dialects list alike: the same lines, both ending at level 0.
            c, m = runs["classic"], runs["modern"]
            if c[0] == 0 and m[0] == 0 and not c[1] and not m[1] and len(c[2]) == len(m[2]):
                alike += 1
                seconds["classic"] += fastest["classic"]
                seconds["modern"] += fastest["modern"]
            if have_ptop:
                pout = os.path.join(work, "ptop.pp")
                if os.path.exists(pout):
                    os.remove(pout)
                d = ptop_depth(path, pout)
                if d is None:
                    refused.append(path)
                elif d != 0:
                    inside["ptop"].append(path)
    print("files picked: %d (seed %d), counted (last line not indented): %d" % (len(files), seed, counted))
    for tool in ("classic", "modern", "ptop"):
        if tool == "ptop" and not have_ptop:
            print("ptop: not installed")
            continue
        extra = ", refused %d" % len(refused) if tool == "ptop" else ""
        print("%-8s ending inside a block: %d%s" % (tool, len(inside[tool]), extra))
        if show:
            for p in inside[tool]:
                print("    " + os.path.relpath(p, SOURCE))
        if tool in swallowed:
            print("%-8s swallowed (the last END read as comment or string): %d"
                  % (tool, len(swallowed[tool])))
            if show:
                for p in swallowed[tool]:
                    print("    " + os.path.relpath(p, SOURCE))
    if alike and seconds["classic"] > 0:
        print("listed alike by both: %d files; wall time on one processor (fastest of %d): "
              "classic %.3f s, modern %.3f s, modern / classic %.3f"
              % (alike, repeat, seconds["classic"], seconds["modern"],
                 seconds["modern"] / seconds["classic"]))
    if show and refused:
        print("ptop refused:")
        for p in refused:
            print("    " + os.path.relpath(p, SOURCE))


if __name__ == "__main__":
    main()
