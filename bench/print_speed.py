#!/usr/bin/env python3
"""The print pipeline's speed and memory table: qxtool print against Ghostscript's own 600 dpi
four-ink error-diffusing device on a PDF of the same picture, measured side by side in one run.

usage: print_speed.py BUILD_DIR [REPS] [--instructions]

Pages, each fitted to A4 at 600 dpi: a text page (5100 x 6600, black on white, only 0 and 255),
a mostly white page (1240 x 1754, one red rectangle), the README's example page, a portrait photo-like
picture (2400 x 3652) and a landscape one (2000 x 1314); for Ghostscript a PDF of the same A4
page (`-sDEVICE=cdj550 -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage`). For each page and each
plane set-up of the default media at 600 dpi (the qualities high, fine, normal): the median
wall time of `qxtool print` with 1, 2, 4, 8 and all threads and of Ghostscript, all the runs
interleaved, REPS each; with --instructions also the instructions of one run of each with one
thread (valgrind's callgrind). Then the peak resident size of `qxtool print` for an A4 page and
for a 1 m banner at A4 width, and the halftone figures. Run it pinned to a fixed set of cores
(`taskset -c 2-14 ...`); the load average is printed with the figures.
"""
import os
import re
import struct
import zlib
import statistics
import subprocess
import sys
import time

build = sys.argv[1]
reps = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 5
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
qxtool = os.path.join(build, "tools", "qxtool", "qxtool")
quality = os.path.join(build, "bench", "qx-print-quality")
work = os.path.join(build, "print-speed")
load_before = os.getloadavg()[0]
os.makedirs(work, exist_ok=True)

A4_WIDTH = 21000            # 0.01 mm
LONGEST_PAGE = 100000       # 0.01 mm: a banner 1 m long


def run(cmd):
    """Wall seconds, peak resident KiB and CPU seconds of one command, its output thrown away."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"print_speed: {' '.join(cmd)} failed ({proc.returncode}): {err}")
    return wall, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


THREADS = ("1", "2", "4", "8", "0")   # 0: all
QUALITIES = ("high", "fine", "normal")  # the default media's plane set-ups at 600 dpi
TEXT = """/Times-Roman findfont 11 scalefont setfont /y 760 def
{ y 40 lt {exit} if 54 y moveto
  (The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. 0123456789)
  show /y y 13.5 sub def } loop showpage
"""


def write_png(path, width, height, row_of):
    """An 8-bit RGB PNG whose row y is row_of(y) (bytes), compressed a row at a time."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    packer = zlib.compressobj(6)
    idat = b"".join(packer.compress(b"\0" + row_of(y)) for y in range(height)) + packer.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def pages():
    """The pages of the table: (name, PNG)."""
    text = os.path.join(work, "text.png")
    ps = os.path.join(work, "text.ps")
    with open(ps, "w") as f:
        f.write(TEXT)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pnggray", "-r600",
                    "-g5100x6600", "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1", "-o", text, ps],
                   check=True)
    white = os.path.join(work, "mostly-white.png")
    width, height = 1240, 1754  # A4 at 150 dpi
    plain, red = b"\xff" * (3 * width), bytearray(b"\xff" * (3 * width))
    red[3 * 300:3 * 600] = b"\xe0\x20\x20" * 300
    red = bytes(red)
    write_png(white, width, height, lambda y: red if 400 <= y < 600 else plain)
    photos = []
    for name, (w, h) in (("portrait photo", (2400, 3652)), ("landscape photo", (2000, 1314))):
        png = os.path.join(work, f"photo-{w}x{h}.png")
        subprocess.run([quality, "photo", png, str(w), str(h)], check=True)
        photos.append((f"{name} {w} x {h}", png))
    page = os.path.join(root, "tools", "qxtool", "example", "example-page.png")
    return [("text page", text), ("mostly white page", white), ("example page", page)] + photos


def peak(cmd):
    """Peak resident KiB of one command, as /usr/bin/time reports it (a child of this script
    would report this script's own peak when that is higher)."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    return int(proc.stderr.strip().splitlines()[-1])


def instructions(cmd):
    """Instructions of one run under callgrind."""
    out = os.path.join(work, "callgrind.out")
    proc = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.findall(r"Collected : (\d+)", proc.stderr)
    return int(found[-1]) if proc.returncode == 0 and found else None


def main():
    count_instructions = "--instructions" in sys.argv
    cases, gs_cases = {}, {}
    for name, png in pages():
        pdf = os.path.join(work, os.path.basename(png) + ".pdf")
        subprocess.run([quality, "pdf", png, pdf], check=True)
        gs_cases[name] = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cdj550",
                          "-r600", "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-dPDFFitPage",
                          "-o", os.path.join(work, "gs.out"), pdf]
        for q in QUALITIES:
            for t in THREADS:
                job = os.path.join(work, f"job-{t}.prn")
                cases[(name, q, t)] = [qxtool, "print", png, "-o", job, "--paper", "a4",
                                       "--quality", q, "--threads", t]
    # The same bytes for every thread count (they differ only where the job's clock is, which
    # is left out without a printer).
    for name, q, _ in [k for k in cases if k[2] == "0"]:
        jobs = set()
        for t in THREADS:
            run(cases[(name, q, t)])
            with open(cases[(name, q, t)][4], "rb") as f:
                jobs.add(f.read())
        if len(jobs) != 1:
            sys.exit(f"print_speed: {name} at {q} differs between thread counts")
    # The preview of the example page's job, against printing it.
    decoded = os.path.join(work, "decode.prn")
    example = os.path.join(root, "tools", "qxtool", "example", "example-page.png")
    run([qxtool, "print", example, "-o", decoded, "--paper", "a4"])
    decode = [qxtool, "decode", decoded, "--preview", os.path.join(work, "preview.png")]
    times = {k: [] for k in list(cases) + list(gs_cases) + ["decode"]}
    order = list(gs_cases.items()) + list(cases.items()) + [("decode", decode)]
    for _ in range(reps):
        for key, cmd in order:
            times[key].append(run(cmd)[0])
    median = {k: statistics.median(v) for k, v in times.items()}
    print(f"print speed: A4 at 600 dpi, median wall time of {reps} interleaved runs, "
          f"{len(os.sched_getaffinity(0))} cores to run on, load average before "
          f"{load_before:.1f}, after {os.getloadavg()[0]:.1f}")
    print("| page | quality | gs cdj550 | 1 thread | 2 | 4 | 8 | all | 1 / gs | all / gs "
          "| 1 / 8 |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    worst = {"1 / gs": (0, ""), "all / gs": (0, ""), "1 / 8": (1e9, "")}
    for name in gs_cases:
        gs = median[name]
        for q in QUALITIES:
            m = {t: median[(name, q, t)] for t in THREADS}
            print(f"| {name} | {q} | {gs:.3f} s | " + " | ".join(f"{m[t]:.3f} s" for t in THREADS)
                  + f" | {m['1'] / gs:.2f} | {m['0'] / gs:.2f} | {m['1'] / m['8']:.2f} |")
            where = f"{name}, {q}"
            worst["1 / gs"] = max(worst["1 / gs"], (m["1"] / gs, where))
            worst["all / gs"] = max(worst["all / gs"], (m["0"] / gs, where))
            worst["1 / 8"] = min(worst["1 / 8"], (m["1"] / m["8"], where))
    print()
    print("against the targets (one thread at most 0.75 of Ghostscript's time, all threads at most "
          "0.5, 8 threads at least 4 times as fast as one), the worst page: "
          + "; ".join(f"{k} {v:.2f} ({where})" for k, (v, where) in worst.items()))
    print()
    print(f"decode --preview of the example page's job: {median['decode']:.3f} s, "
          f"{median['decode'] / median[('example page', 'normal', '0')]:.2f} of printing it "
          "(normal, all threads)")
    if count_instructions:
        print()
        print("instructions of one run with one thread (callgrind), qxtool at normal quality")
        print("| page | gs cdj550 | qxtool print | qxtool / gs |")
        print("|---|---|---|---|")
        for name in gs_cases:
            gs = instructions(gs_cases[name])
            ours = instructions(cases[(name, "normal", "1")])
            if gs and ours:
                print(f"| {name} | {gs / 1e6:.0f} M | {ours / 1e6:.0f} M | {ours / gs:.2f} |")
    page = example
    sys.stdout.flush()

    job = os.path.join(work, "memory.prn")
    peaks = []
    for label, extra in (("A4 (297 mm)", ["--paper", "a4"]),
                         (f"{LONGEST_PAGE / 100:.0f} mm at A4 width",
                          ["--paper", "custom", "--custom-size", f"{A4_WIDTH},{LONGEST_PAGE}"])):
        for threads in ("0", "1"):
            kib = peak([qxtool, "print", page, "-o", job, "--scaling", "fill",
                        "--threads", threads] + extra)
            peaks.append((label, "all" if threads == "0" else "1", kib))
    gs_kib = peak(gs_cases["example page"])
    print()
    print("peak resident size of qxtool print (the example page filling the page)")
    print("| page | threads | peak RSS |")
    print("|---|---|---|")
    for label, threads, kib in peaks:
        print(f"| {label} | {threads} | {kib / 1024:.1f} MiB |")
    print(f"| A4, gs cdj550 | 1 | {gs_kib / 1024:.1f} MiB |")
    print()
    sys.stdout.flush()
    subprocess.run([quality, "figures", page], check=True)


main()
