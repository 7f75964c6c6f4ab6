#!/usr/bin/env python3
"""The CUPS driver's speed beside CUPS's own sample DeskJet driver, measured side by side in one
run: the same PDF through cupsfilter with each PPD's filters (pdftopdf, gstoraster, then
rastertoqx or rastertohp), and each raster filter alone on the raster its chain makes.

usage: cups_speed.py BUILD_DIR [REPS]

Pages: a 10-page text PDF and a photo-like picture's PDF, A4 at 600 dpi, at each driver's
defaults otherwise (ours: the media's own quality; the DeskJet: Resolution=600dpi). For each: the
median wall time and CPU time (user and system, of every process of the run) of REPS interleaved
runs, the ratios ours / DeskJet, and the peak resident size (of the largest process of a chain).
A third row per page takes our chain with a raster filter that only reads its input: what
moving the raster from Ghostscript through the pipe costs, which no raster filter can save.
The load average is printed before and after; QX_BENCH_CPUS="2-14" pins every run to those
cores.
"""
import os
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
quality = os.path.join(build, "bench", "qx-print-quality")
rastertoqx = os.path.join(build, "drivers", "cups", "rastertoqx")
commandtoqx = os.path.join(build, "drivers", "cups", "commandtoqx")
our_ppd = os.path.join(build, "drivers", "cups", "qxcore.ppd")
work = os.path.join(build, "cups-speed")
os.makedirs(work, exist_ok=True)

CUPS_FILTERS = "/usr/lib/cups"  # cups-config --serverbin of Debian's CUPS
TEXT_PAGES = 10
LINES_PER_PAGE = 54
PHOTO_SIZE = (2400, 3200)  # pixels, portrait, 8 x 10.7 inches at 300 dpi
WORDS = "the quick brown fox jumps over a lazy dog printer driver colour page line ink paper"


def run(cmd, env=None, stdin=None):
    """Wall seconds, CPU seconds and peak resident KiB of one command (its processes together),
    its output thrown away."""
    start = time.perf_counter()
    with open(stdin or os.devnull, "rb") as inp:
        proc = subprocess.Popen(cmd, stdin=inp, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        err = proc.stderr.read().decode(errors="replace")
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"cups_speed: {' '.join(cmd)} failed: {err[-2000:]}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def server_bin():
    """A CUPS server directory: CUPS's own programs beside our filter, for cupsfilter -c."""
    sb = os.path.join(work, "serverbin")
    os.makedirs(os.path.join(sb, "filter"), exist_ok=True)
    for sub in ("backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"):
        link = os.path.join(sb, sub)
        if not os.path.lexists(link):
            os.symlink(os.path.join(CUPS_FILTERS, sub), link)
    filters = os.path.join(CUPS_FILTERS, "filter")
    # A raster filter that reads its input and makes nothing of it.
    reader = os.path.join(work, "rastertonothing")
    with open(reader, "w") as f:
        f.write("#!/bin/sh\nexec cat >/dev/null\n")
    os.chmod(reader, 0o755)
    ours = {"rastertoqx": rastertoqx, "commandtoqx": commandtoqx, "rastertonothing": reader}
    for name in os.listdir(filters) + list(ours):
        link = os.path.join(sb, "filter", name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(ours.get(name, os.path.join(filters, name)), link)
    conf = os.path.join(work, "cups-files.conf")
    with open(conf, "w") as f:
        f.write(f"ServerBin {sb}\nTempDir {work}\n")
    return conf


def text_pdf():
    words = WORDS.split()
    ps = ["%!PS", "/Times-Roman findfont 11 scalefont setfont"]
    for page in range(TEXT_PAGES):
        ps.append("<< /PageSize [595 842] >> setpagedevice")
        for line in range(LINES_PER_PAGE):
            text = " ".join(words[(page * 7 + line * 3 + i) % len(words)] for i in range(14))
            ps.append(f"50 {800 - 14 * line} moveto ({text}) show")
        ps.append("showpage")
    src, pdf = os.path.join(work, "text.ps"), os.path.join(work, "text.pdf")
    with open(src, "w") as f:
        f.write("\n".join(ps) + "\n")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-sOutputFile=" + pdf, src], check=True)
    return pdf


def photo_pdf():
    png, pdf = os.path.join(work, "photo.png"), os.path.join(work, "photo.pdf")
    subprocess.run([quality, "photo", png, str(PHOTO_SIZE[0]), str(PHOTO_SIZE[1])], check=True)
    subprocess.run([quality, "pdf", png, pdf], check=True)
    return pdf


def pinned():
    """The cores every run is pinned to (QX_BENCH_CPUS, as taskset -c takes them), or None."""
    listed = os.environ.get("QX_BENCH_CPUS")
    if not listed:
        return None
    cpus = set()
    for part in listed.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    os.sched_setaffinity(0, cpus)  # the runs inherit it
    return listed


def main():
    cpus = pinned()
    load_before = os.getloadavg()[0]
    conf = server_bin()
    deskjet = os.path.join(work, "deskjet.ppd")
    with open(deskjet, "wb") as f:
        subprocess.run([os.path.join(CUPS_FILTERS, "daemon", "cups-driverd"), "cat",
                        "drv:///sample.drv/deskjet.ppd"], stdout=f, stderr=subprocess.DEVNULL,
                       check=True)
    # Our PPD with the raster filter that only reads.
    reading = os.path.join(work, "reading.ppd")
    with open(our_ppd) as f, open(reading, "w") as out:
        out.write(f.read().replace(" rastertoqx\"", " rastertonothing\""))
    drivers = {
        "qxcore": (our_ppd, rastertoqx, ["-o", "PageSize=A4"]),
        "DeskJet": (deskjet, os.path.join(CUPS_FILTERS, "filter", "rastertohp"),
                    ["-o", "PageSize=A4", "-o", "Resolution=600dpi"]),
    }
    docs = (("10 text pages", text_pdf()), ("photo page", photo_pdf()))
    cases = {}
    for doc, pdf in docs:
        for name, (ppd, filt, opts) in drivers.items():
            base = ["cupsfilter", "-c", conf, "-p", ppd] + opts
            raster = os.path.join(work, f"{name}-{doc.replace(' ', '-')}.ras")
            with open(raster, "wb") as f:
                subprocess.run(base + ["-m", "application/vnd.cups-raster", pdf], stdout=f,
                               stderr=subprocess.DEVNULL, check=True)
            env = dict(os.environ, PPD=ppd)
            cases[(doc, name, "chain")] = (base + ["-e", "-m", "printer/bench", pdf], None, None)
            cases[(doc, name, "filter")] = ([filt, "1", "bench", "bench", "1", ""], env, raster)
        cases[(doc, "qxcore", "reading")] = (
            ["cupsfilter", "-c", conf, "-p", reading, "-o", "PageSize=A4", "-e", "-m",
             "printer/bench", pdf], None, None)
    for cmd, env, stdin in cases.values():
        run(cmd, env, stdin)  # warm caches
    runs = {k: [] for k in cases}
    for _ in range(reps):
        for k, (cmd, env, stdin) in cases.items():
            runs[k].append(run(cmd, env, stdin))
    wall = {k: statistics.median(r[0] for r in v) for k, v in runs.items()}
    cpu = {k: statistics.median(r[1] for r in v) for k, v in runs.items()}
    peak = {k: max(r[2] for r in v) / 1024 for k, v in runs.items()}
    print(f"CUPS driver speed: A4 at 600 dpi, medians of {reps} interleaved runs, "
          f"{os.cpu_count()} cores, {'pinned to cores ' + cpus if cpus else 'not pinned'}, "
          f"load average {load_before:.1f} before and {os.getloadavg()[0]:.1f} after; the chain "
          "is cupsfilter with pdftopdf, gstoraster and the raster filter")
    print("| pages | part | wall qxcore | DeskJet | qxcore / DeskJet | CPU qxcore | DeskJet "
          "| qxcore / DeskJet | peak RSS qxcore | DeskJet |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for doc, _ in docs:
        for part, label in (("chain", "cupsfilter"), ("filter", "raster filter alone")):
            ours, theirs = (doc, "qxcore", part), (doc, "DeskJet", part)
            print(f"| {doc} | {label} | {wall[ours]:.2f} s | {wall[theirs]:.2f} s "
                  f"| {wall[ours] / wall[theirs]:.2f} | {cpu[ours]:.2f} s | {cpu[theirs]:.2f} s "
                  f"| {cpu[ours] / cpu[theirs]:.2f} | {peak[ours]:.1f} MiB "
                  f"| {peak[theirs]:.1f} MiB |")
        only, theirs = (doc, "qxcore", "reading"), (doc, "DeskJet", "chain")
        print(f"| {doc} | cupsfilter, our raster only read | {wall[only]:.2f} s | "
              f"{wall[theirs]:.2f} s | {wall[only] / wall[theirs]:.2f} | {cpu[only]:.2f} s "
              f"| {cpu[theirs]:.2f} s | {cpu[only] / cpu[theirs]:.2f} | {peak[only]:.1f} MiB "
              f"| {peak[theirs]:.1f} MiB |")


main()
