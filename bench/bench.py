#!/usr/bin/env python3
"""Times tz-olm and its peers side by side on the corpus and prints the table.

Usage: bench.py CORPUS_DIR WORK_DIR PROG_XREF_DIR PROG_NOXREF_DIR

Each command runs once first on its own, under a timeout, for its exit status and its peak
resident memory (from /usr/bin/time). The commands that pass that run are then
timed together by hyperfine (no shell, median of the runs). Everything runs with LC_ALL=C.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

TIMEOUT = float(os.environ.get("BENCH_TIMEOUT", "600"))
MIN_RUNS = os.environ.get("BENCH_MIN_RUNS", "5")
MAX_RUNS = os.environ.get("BENCH_MAX_RUNS", "10")

ENV = dict(os.environ, LC_ALL="C")
# label -> the one-minute load average before and after the set's hyperfine run.
LOADS = {}
TIME = "/usr/bin/time"


def peers(corpus, out, ptop_cfg):
    """name -> argv for the peers, for one input file; None when the tool is not installed."""
    tools = {
        "ptop": (["ptop", "-c", ptop_cfg, corpus, os.path.join(out, "ptop.out")], "ptop"),
        "enscript": (["enscript", "-q", "--highlight=pascal", "-o",
                      os.path.join(out, "enscript.ps"), corpus], "enscript"),
        "a2ps": (["a2ps", "-q", "--pretty-print=pascal", "-o", os.path.join(out, "a2ps.ps"),
                  corpus], "a2ps"),
        "ctags": (["ctags", "--language-force=Pascal", "-o", os.path.join(out, "tags"), corpus],
                  "ctags"),
        "wc -w": (["wc", "-w", corpus], "wc"),
    }
    return {name: (argv if shutil.which(exe) else None) for name, (argv, exe) in tools.items()}


def write_floor(tz_argv, cwd, listing):
    """dd writing a file of the size of the listing tz_argv makes (in MiB, rounded up); None
    when dd is missing or the run fails."""
    if not shutil.which("dd"):
        return None
    r = subprocess.run(tz_argv, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.exists(listing):
        return None
    mib = (os.path.getsize(listing) + (1 << 20) - 1) >> 20
    return ["dd", "if=/dev/zero", "of=" + listing + ".floor", "bs=1M", "count=%d" % mib,
            "status=none"]


def pinned(argv, cores):
    """argv on the given number of this process's CPUs (the last ones), through taskset; None
    when taskset is missing or fewer CPUs are allowed."""
    allowed = sorted(os.sched_getaffinity(0))
    if not shutil.which("taskset") or len(allowed) < cores:
        return None
    return ["taskset", "-c", ",".join(str(c) for c in allowed[-cores:])] + argv


def compiler_commands(tz_x, tz_n, name, out, cwd):
    """The compiler set: the text listing with cross reference on and off, the PDF and the web
    page, each on every processor and held to one core and to two, and wc -w as the yardstick.
    With BENCH_BASELINE_DIR (bench/run.sh makes it from BENCH_BASELINE) the program there runs
    the text listing, the PDF and the web page too, on every processor and on one core.
    """
    kinds = [("tz-olm", tz_x, "compiler.lst"), ("tz-olm noxref", tz_n, "compiler.lst"),
             ("tz-olm pdf", tz_x, "compiler.pdf"), ("tz-olm html", tz_x, "compiler.html")]
    base_dir = os.environ.get("BENCH_BASELINE_DIR")
    if base_dir:
        tz_b = os.path.join(base_dir, "tz-olm")
        kinds += [("baseline", tz_b, "baseline.lst"), ("baseline pdf", tz_b, "baseline.pdf"),
                  ("baseline html", tz_b, "baseline.html")]
    commands = []
    for cores, suffix in [(0, ""), (1, " 1 core"), (2, " 2 cores")]:
        for kind, prog, output in kinds:
            if kind.startswith("baseline") and cores == 2:
                continue
            argv = [prog, name, os.path.join(out, output)]
            commands.append((kind + suffix, pinned(argv, cores) if cores else argv))
    commands.append(("write floor", write_floor(commands[0][1], cwd,
                                                os.path.join(out, "compiler.lst"))))
    commands.append(("wc -w", ["wc", "-w", name] if shutil.which("wc") else None))
    return commands


def probe(argv, cwd, work):
    """One run: exit status (None on timeout), seconds, peak RSS in KiB.

    The peak comes from /usr/bin/time: a child forked from this interpreter would carry the
    interpreter's own resident size into its ru_maxrss, while /usr/bin/time forks from a
    small process.
    """
    report = os.path.join(work, "probe.time")
    start = time.perf_counter()
    p = subprocess.Popen([TIME, "-f", "%x %M", "-o", report] + argv, cwd=cwd, env=ENV,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    try:
        p.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        return None, TIMEOUT, 0
    seconds = time.perf_counter() - start
    with open(report) as f:
        last = f.read().split("\n")[-2].split()  # a killed command adds a line before it
    return int(last[0]), seconds, int(last[1])


def hyperfine(commands, cwd, json_path, log):
    args = ["hyperfine", "-N", "-i", "--style", "basic", "-m", MIN_RUNS, "-M", MAX_RUNS,
            "--export-json", json_path]
    for name, argv in commands:
        args += ["-n", name, " ".join(shell_quote(a) for a in argv)]
    subprocess.run(args, cwd=cwd, env=ENV, stdout=log, stderr=subprocess.STDOUT, check=True)
    with open(json_path) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def shell_quote(a):
    # hyperfine -N splits the command line itself; corpus paths here hold no blanks.
    if any(c in a for c in " \t'\""):
        sys.exit("bench: path with a blank or quote: %r" % a)
    return a


def measure_set(label, commands, cwd, work, log):
    """commands: list of (name, argv or None). Returns name -> result dict."""
    results = {}
    timed = []
    for name, argv in commands:
        if argv is None:
            results[name] = {"status": "not installed"}
            continue
        if not os.access(argv[0], os.X_OK) and not shutil.which(argv[0]):
            results[name] = {"status": "missing: " + argv[0]}
            continue
        print("  %-21s probe ..." % name, end="", flush=True)
        rc, seconds, rss = probe(argv, cwd, work)
        if rc is None:
            results[name] = {"status": "timeout > %ds" % TIMEOUT}
            print(" timeout")
            continue
        print(" %.2f s, %d KiB, exit %d" % (seconds, rss, rc))
        results[name] = {"status": "ok" if rc == 0 else "exit %d" % rc, "rss_kib": rss,
                         "probe_s": seconds}
        if rc == 0:
            timed.append((name, argv))
    if timed:
        log.write("=== %s\n" % label)
        log.flush()
        before = os.getloadavg()[0]
        hf = hyperfine(timed, cwd, os.path.join(work, "hyperfine-%s.json" % label), log)
        LOADS[label] = (before, os.getloadavg()[0])
        for name, _ in timed:
            r = hf[name]
            results[name].update(median=r["median"], runs=len(r["times"]),
                                 cpu=r["user"] + r["system"], stddev=r.get("stddev") or 0.0)
    return results


def output_dir(work):
    """Where every tool writes its output. The million-line listing is some 340 MB: on a disk,
    the kernel's write-back throttling would time the disk rather than the program, so the
    outputs go to memory (/dev/shm) when it is there."""
    base = os.environ.get("BENCH_OUT") or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else work)
    out = os.path.join(base, "tz-olm-bench-%d" % os.getpid())
    os.makedirs(out, exist_ok=True)
    return out


def read_corpus_table(corpus_dir):
    sizes = {}
    origin = "?"
    with open(os.path.join(corpus_dir, "corpus.tsv")) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "origin":
                origin = parts[1]
            else:
                sizes[parts[0]] = (int(parts[1]), int(parts[2]))
    return origin, sizes


def fmt_rate(lines, seconds):
    r = lines / seconds
    return "%.2fM" % (r / 1e6) if r >= 1e6 else "%.0fk" % (r / 1e3)


def main():
    corpus_dir, work, prog_xref, prog_noxref = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    out = output_dir(work)
    ptop_cfg = os.path.join(work, "ptop.cfg")
    if shutil.which("ptop"):
        subprocess.run(["ptop", "-g", ptop_cfg], env=ENV, stdout=subprocess.DEVNULL, check=True)
    origin, sizes = read_corpus_table(corpus_dir)
    tz_x = os.path.join(prog_xref, "tz-olm")
    tz_n = os.path.join(prog_noxref, "tz-olm")

    # (label, tz-olm input, peers' input, with peers?, with xref off?, half the input or None)
    # A doubled input is timed beside its half in the same hyperfine run ("tz-olm 1x"), so
    # that the growth is measured side by side and not across sets run minutes apart.
    sets = [
        ("million", "MILLION.PAS", "MILLION.PAS", True, True, None),
        ("million-2x", "MILLION2.PAS", "MILLION2.PAS", False, False, "MILLION.PAS"),
        ("sorted", "SORTED.PAS", "SORTED.PAS", True, True, None),
        ("sorted-2x", "SORTED2.PAS", "SORTED2.PAS", False, False, "SORTED.PAS"),
        ("deep", "DEEP.PAS", "DEEP.PAS", True, True, None),
        ("includes", "includes/MAIN.PAS", "includes/ALL.PAS", True, True, None),
        ("compiler", "COMPILER.PAS", "COMPILER.PAS", False, True, None),
    ]
    only = os.environ.get("BENCH_ONLY", "").split()
    all_results = {}
    try:
        with open(os.path.join(work, "hyperfine.log"), "w") as log:
            for label, tz_in, peer_in, with_peers, with_noxref, half in sets:
                if only and label not in only:
                    continue
                if tz_in not in sizes:
                    print("%s: skipped (no %s: it is made only from the Free Pascal sources)"
                          % (label, tz_in), flush=True)
                    continue
                print("%s:" % label, flush=True)
                listing = os.path.join(out, label + ".lst")
                # Each set runs in the directory of its input, where its units are found.
                cwd = os.path.join(corpus_dir, os.path.dirname(tz_in))
                commands = [("tz-olm", [tz_x, os.path.basename(tz_in), listing])]
                if with_noxref:
                    commands.append(("tz-olm noxref", [tz_n, os.path.basename(tz_in), listing]))
                if label == "compiler":
                    all_results[label] = measure_set(
                        label, compiler_commands(tz_x, tz_n, tz_in, out, cwd), cwd, work, log)
                    continue
                if label == "million":
                    # The same listing as a web page (its folder of parts beside it).
                    page = os.path.join(out, label + ".html")
                    commands.append(("tz-olm html", [tz_x, os.path.basename(tz_in), page]))
                if with_peers:
                    # A small machine: the same run held to one core, and to two.
                    for cores, name in [(1, "tz-olm 1 core"), (2, "tz-olm 2 cores")]:
                        commands.append((name, pinned(commands[0][1], cores)))
                if half:
                    half_listing = os.path.join(out, label + "-1x.lst")
                    commands.append(("tz-olm 1x", [tz_x, half, half_listing]))
                p = peers(os.path.basename(peer_in), out, ptop_cfg)
                if label == "million":
                    # What writing the listing alone costs: as many bytes as tz-olm's listing,
                    # written by one thread over the file the run before left (as each tz-olm
                    # run replaces its own), timed beside it.
                    commands.append(("write floor", write_floor(commands[0][1], cwd, listing)))
                if with_peers:
                    commands += list(p.items())
                else:
                    commands.append(("wc -w", p["wc -w"]))
                all_results[label] = measure_set(label, commands, cwd, work, log)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(all_results, f, indent=1)
    print()
    print("Outputs written to %s (removed afterwards)." % os.path.dirname(out))
    print_table(all_results, sets, sizes, origin)


def print_table(all_results, sets, sizes, origin):
    peer_file = {label: peer_in for label, _, peer_in, _, _, _ in sets}
    half_file = {label: half for label, _, _, _, _, half in sets}
    print("Corpus: %s" % ("Free Pascal sources (%s)" % origin[5:] if origin.startswith("real:")
                          else "generated"))
    print("time: median wall-clock seconds (hyperfine, runs in brackets); cpu: mean user+system;")
    print("RSS: peak resident set from /usr/bin/time; lines/s from the median.")
    print("x tz-olm: the tool's time (memory) over tz-olm's with cross reference, same corpus.")
    print("On 'includes' tz-olm reads MAIN.PAS and follows its 100 include files and 10 units;")
    print("the other tools read ALL.PAS, the same lines in one file.")
    print("Load average (1 min) before and after each set's timing, on %d processors: %s" % (
        os.cpu_count(), ", ".join("%s %.1f-%.1f" % (label, a, b) for label, (a, b) in
                                  LOADS.items())))
    print()
    head = "%-11s %-21s %8s %10s %7s %9s %9s %8s %9s" % (
        "corpus", "tool", "lines", "time s", "cpu s", "lines/s", "x tz-olm", "RSS MiB",
        "x tz-olm")
    print(head)
    print("-" * len(head))
    for label, results in all_results.items():
        base = results.get("tz-olm", {})
        for name, r in results.items():
            lines, _ = sizes[half_file[label] if name == "tz-olm 1x" else peer_file[label]]
            if "median" not in r:
                print("%-11s %-21s %8d %s" % (label, name, lines, r["status"]))
                continue
            t = r["median"]
            tratio = "%.2f" % (t / base["median"]) if "median" in base else "-"
            mratio = ("%.2f" % (r["rss_kib"] / base["rss_kib"])
                      if base.get("rss_kib") else "-")
            print("%-11s %-21s %8d %10s %7.3f %9s %9s %8.1f %9s" % (
                label, name, lines, "%.3f(%d)" % (t, r["runs"]), r["cpu"], fmt_rate(lines, t),
                tratio, r["rss_kib"] / 1024, mratio))
    print()
    print_targets(all_results, sizes)


def print_targets(res, sizes):
    def median(label, name):
        return res.get(label, {}).get(name, {}).get("median")

    rows = []

    def ratio_row(text, num, den, limit, at_least, digits=2):
        if num is None or den is None:
            rows.append((text, "-", "SKIP"))
            return
        v = num / den
        ok = v >= limit if at_least else v <= limit
        rows.append((text, "%.*f" % (digits, v), "PASS" if ok else "FAIL"))

    tz = median("million", "tz-olm")
    ratio_row("million: enscript time / tz-olm time >= 10", median("million", "enscript"), tz,
              10, True)
    ratio_row("million: ptop time / tz-olm time >= 20", median("million", "ptop"), tz, 20, True)
    ratio_row("million: tz-olm time / wc -w time <= 2", tz, median("million", "wc -w"), 2, False)
    ratio_row("million: tz-olm time / wc -w time <= 1", tz, median("million", "wc -w"), 1, False)
    ratio_row("million: tz-olm on 1 core / wc -w time <= 2.5", median("million", "tz-olm 1 core"),
              median("million", "wc -w"), 2.5, False)
    floor = median("million", "write floor")
    if floor is not None and median("million", "wc -w") is not None:
        rows.append(("million: (the write floor / wc -w time, for scale)",
                     "%.2f" % (floor / median("million", "wc -w")), "-"))
    ratio_row("million: tz-olm html time / tz-olm time <= 2", median("million", "tz-olm html"), tz,
              2, False)
    for label, name in [("million", "tz-olm"), ("million", "tz-olm noxref"), ("million", "tz-olm html")]:
        rss = res.get(label, {}).get(name, {}).get("rss_kib")
        ratio_row("%s: %s peak RSS / input size <= 1" % (label, name),
                  rss * 1024 if rss else None, sizes["MILLION.PAS"][1], 1, False)
    ratio_row("2x million lines: time / 1x time <= 2.2", median("million-2x", "tz-olm"),
              median("million-2x", "tz-olm 1x"), 2.2, False)
    ratio_row("2x sorted lines: time / 1x time <= 2.2", median("sorted-2x", "tz-olm"),
              median("sorted-2x", "tz-olm 1x"), 2.2, False)
    wc = median("compiler", "wc -w")
    ratio_row("compiler: tz-olm time / wc -w time <= 1", median("compiler", "tz-olm"), wc, 1,
              False)
    ratio_row("compiler: tz-olm on 1 core / wc -w time <= 2", median("compiler", "tz-olm 1 core"),
              wc, 2, False)
    for name in ["tz-olm noxref", "tz-olm pdf", "tz-olm html", "tz-olm 2 cores"]:
        t = median("compiler", name)
        if t is not None and wc is not None:
            rows.append(("compiler: (%s / wc -w time, for scale)" % name, "%.2f" % (t / wc), "-"))
    for kind in ["", " pdf", " html"]:
        for suffix in ["", " 1 core"]:
            old = median("compiler", "baseline" + kind + suffix)
            if old is not None:
                ratio_row("compiler: tz-olm%s%s / baseline <= 1.05" % (kind, suffix),
                          median("compiler", "tz-olm" + kind + suffix), old, 1.05, False, 3)
    floor = median("compiler", "write floor")
    if floor is not None and wc is not None:
        rows.append(("compiler: (the write floor / wc -w time, for scale)", "%.2f" % (floor / wc),
                     "-"))
    w = max(len(r[0]) for r in rows)
    print("%-*s %8s  %s" % (w, "target (tz-olm with cross reference)", "value", "result"))
    print("-" * (w + 16))
    for text, v, verdict in rows:
        print("%-*s %8s  %s" % (w, text, v, verdict))


if __name__ == "__main__":
    main()
