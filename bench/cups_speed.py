#!/usr/bin/env python3
"""The CUPS driver's speed beside CUPS's own sample DeskJet driver, measured side by side in one
run: the same PDF through cupsfilter with each PPD's filters (pdftopdf, gstoraster, then
rastertoqx or rastertohp), and each raster filter alone on the raster its chain makes.

usage: cups_speed.py BUILD_DIR [REPS]

Pages: a 10-page text PDF and a photo-like picture's PDF, A4 at 600 dpi, at each driver's
defaults otherwise (ours: the media's own quality; the DeskJet: Resolution=600dpi). Median wall
time of REPS interleaved runs, the ratio ours / DeskJet, and the peak resident size of the
raster filters alone.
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
    """Wall seconds and peak resident KiB of one command, its output thrown away."""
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
    return wall, usage.ru_maxrss


def server_bin():
    """A CUPS server directory: CUPS's own programs beside our filter, for cupsfilter -c."""
    sb = os.path.join(work, "serverbin")
    os.makedirs(os.path.join(sb, "filter"), exist_ok=True)
    for sub in ("backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"):
        link = os.path.join(sb, sub)
        if not os.path.lexists(link):
            os.symlink(os.path.join(CUPS_FILTERS, sub), link)
    filters = os.path.join(CUPS_FILTERS, "filter")
    ours = {"rastertoqx": rastertoqx, "commandtoqx": commandtoqx}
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


def main():
    conf = server_bin()
    deskjet = os.path.join(work, "deskjet.ppd")
    with open(deskjet, "wb") as f:
        subprocess.run([os.path.join(CUPS_FILTERS, "daemon", "cups-driverd"), "cat",
                        "drv:///sample.drv/deskjet.ppd"], stdout=f, stderr=subprocess.DEVNULL,
                       check=True)
    drivers = {
        "qxcore": (our_ppd, rastertoqx, ["-o", "PageSize=A4"]),
        "DeskJet": (deskjet, os.path.join(CUPS_FILTERS, "filter", "rastertohp"),
                    ["-o", "PageSize=A4", "-o", "Resolution=600dpi"]),
    }
    cases = {}
    for doc, pdf in (("10 text pages", text_pdf()), ("photo page", photo_pdf())):
        for name, (ppd, filt, opts) in drivers.items():
            base = ["cupsfilter", "-c", conf, "-p", ppd] + opts
            raster = os.path.join(work, f"{name}-{doc.replace(' ', '-')}.ras")
            with open(raster, "wb") as f:
                subprocess.run(base + ["-m", "application/vnd.cups-raster", pdf], stdout=f,
                               stderr=subprocess.DEVNULL, check=True)
            env = dict(os.environ, PPD=ppd)
            cases[(doc, name, "chain")] = (base + ["-e", "-m", "printer/bench", pdf], None, None)
            cases[(doc, name, "filter")] = ([filt, "1", "bench", "bench", "1", ""], env, raster)
    for cmd, env, stdin in cases.values():
        run(cmd, env, stdin)  # warm caches
    times = {k: [] for k in cases}
    peak = {k: 0 for k in cases}
    for _ in range(reps):
        for k, (cmd, env, stdin) in cases.items():
            wall, kib = run(cmd, env, stdin)
            times[k].append(wall)
            peak[k] = max(peak[k], kib)
    print(f"CUPS driver speed: A4 at 600 dpi, median wall time of {reps} interleaved runs, "
          f"{os.cpu_count()} cores; the chain is pdftopdf, gstoraster and the raster filter")
    print("| pages | part | qxcore | DeskJet | qxcore / DeskJet | peak RSS qxcore | DeskJet |")
    print("|---|---|---|---|---|---|---|")
    for doc in ("10 text pages", "photo page"):
        for part in ("chain", "filter"):
            ours = statistics.median(times[(doc, "qxcore", part)])
            theirs = statistics.median(times[(doc, "DeskJet", part)])
            rss = (f"{peak[(doc, 'qxcore', part)] / 1024:.1f} MiB",
                   f"{peak[(doc, 'DeskJet', part)] / 1024:.1f} MiB") if part == "filter" else (
                       "", "")
            print(f"| {doc} | {'cupsfilter' if part == 'chain' else 'raster filter alone'} "
                  f"| {ours:.2f} s | {theirs:.2f} s | {ours / theirs:.2f} | {rss[0]} | {rss[1]} |")


main()
