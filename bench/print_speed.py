#!/usr/bin/env python3
"""The print pipeline's speed and memory table: qxtool print against Ghostscript's own 600 dpi
four-ink error-diffusing device on a PDF of the same picture, measured side by side in one run.

usage: print_speed.py BUILD_DIR [REPS]

For each picture (the README's example page, a photo-like picture) on A4 at 600 dpi: the
median wall time of `qxtool print` with all threads and with one, of Ghostscript's
`-sDEVICE=cdj550 -r600` on a PDF of the picture, and of `qxtool decode --preview` of the job;
the runs interleaved, REPS each. Then the peak resident size of `qxtool print` for an A4 page
and for a 1 m banner at A4 width, and the halftone quality figure.
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1]
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
qxtool = os.path.join(build, "tools", "qxtool", "qxtool")
quality = os.path.join(build, "bench", "qx-print-quality")
work = os.path.join(build, "print-speed")
os.makedirs(work, exist_ok=True)

PHOTO_SIZE = (2400, 3200)   # pixels, portrait, 8 x 10.7 inches at 300 dpi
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


def main():
    page = os.path.join(root, "tools", "qxtool", "example", "example-page.png")
    photo = os.path.join(work, "photo.png")
    subprocess.run([quality, "photo", photo, str(PHOTO_SIZE[0]), str(PHOTO_SIZE[1])], check=True)
    pictures = [("example page", page), ("photo", photo)]
    cases = {}
    for name, png in pictures:
        pdf = os.path.join(work, os.path.basename(png) + ".pdf")
        subprocess.run([quality, "pdf", png, pdf], check=True)
        job = os.path.join(work, os.path.basename(png) + ".prn")
        cases[name] = {
            "qxtool print": [qxtool, "print", png, "-o", job, "--paper", "a4"],
            "qxtool print, 1 thread": [qxtool, "print", png, "-o", job, "--paper", "a4",
                                       "--threads", "1"],
            "gs cdj550": ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cdj550",
                          "-r600", "-sPAPERSIZE=a4", "-o", os.path.join(work, "gs.out"), pdf],
            "qxtool decode --preview": [qxtool, "decode", job, "--preview",
                                        os.path.join(work, "preview.png")],
        }
        run(cases[name]["qxtool print"])  # the job the decode reads, and warm caches
    times = {(p, c): [] for p in cases for c in cases[p]}
    cpu = {(p, c): [] for p in cases for c in cases[p]}
    for _ in range(reps):
        for p in cases:
            for c, cmd in cases[p].items():
                wall, _, seconds = run(cmd)
                times[(p, c)].append(wall)
                cpu[(p, c)].append(seconds)
    print(f"print speed: A4 at 600 dpi, median wall time of {reps} interleaved runs, "
          f"{os.cpu_count()} cores")
    print("| picture | qxtool print | 1 thread | gs cdj550 | print / gs | 1 thread / gs "
          "| decode --preview | decode / print |")
    print("|---|---|---|---|---|---|---|---|")
    for p in cases:
        m = {c: statistics.median(times[(p, c)]) for c in cases[p]}
        gs = m["gs cdj550"]
        print(f"| {p} | {m['qxtool print']:.2f} s | {m['qxtool print, 1 thread']:.2f} s "
              f"| {gs:.2f} s | {m['qxtool print'] / gs:.2f} | "
              f"{m['qxtool print, 1 thread'] / gs:.2f} | {m['qxtool decode --preview']:.2f} s "
              f"| {m['qxtool decode --preview'] / m['qxtool print']:.2f} |")
    # On a machine shared with other work, wall time waits for cores; the CPU time of the
    # one-thread runs does not.
    print()
    print("CPU time (user + system), median of the same runs")
    print("| picture | qxtool print, 1 thread | gs cdj550 | 1 thread / gs |")
    print("|---|---|---|---|")
    for p in cases:
        c = {k: statistics.median(cpu[(p, k)]) for k in cases[p]}
        print(f"| {p} | {c['qxtool print, 1 thread']:.2f} s | {c['gs cdj550']:.2f} s "
              f"| {c['qxtool print, 1 thread'] / c['gs cdj550']:.2f} |")

    job = os.path.join(work, "memory.prn")
    peaks = []
    for label, extra in (("A4 (297 mm)", ["--paper", "a4"]),
                         (f"{LONGEST_PAGE / 100:.0f} mm at A4 width",
                          ["--paper", "custom", "--custom-size", f"{A4_WIDTH},{LONGEST_PAGE}"])):
        for threads in ("0", "1"):
            _, kib, _ = run([qxtool, "print", page, "-o", job, "--scaling", "fill",
                          "--threads", threads] + extra)
            peaks.append((label, "all" if threads == "0" else "1", kib))
    _, gs_kib, _ = run(cases["example page"]["gs cdj550"])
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
