#!/usr/bin/env python3
"""Prints the figures of one qx-bench run and the ratios between cases of that run.

usage: report.py RESULTS.json [PEAKS.txt]

Every figure is the median over the repetitions of the CPU time of one iteration.
"""
import json
import os
import platform
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).removesuffix("/real_time")
        # CPU time, except where a case asks for wall-clock time (file work, child processes).
        clock = "real_time" if name.startswith("cal/") else "cpu_time"
        b["seconds"] = b[clock] * UNIT[b["time_unit"]]
        runs[name] = b
    context = data["context"]
    context["repetitions"] = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    return context, runs


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} cores (nproc), {model}, {platform.system()} {platform.release()}"


CONTENTS = {"blank": 0, "text": 1, "photo": 2, "shortrun": 3}

# The set-ups of the print qualities a real job uses, by case name, and their quality code.
QUALITY_SETUPS = {"2bit_R10": 5, "1-2bit_R1_mode1": 10, "4bit_R1_mode3": 0}


def gbs(b):
    return b["bytes_per_second"] / 1e9


def mark(ok):
    return "met" if ok else "NOT met"


def rasterout(runs):
    pages = sorted(((n, b) for n, b in runs.items() if n.startswith("ro/") and n.endswith("/page")),
                   key=lambda nb: (nb[0].split("/")[2], CONTENTS.get(nb[0].split("/")[1], 9)))
    if not pages:
        return
    print("## rasterout: A4 page at 600 dpi (4961 x 7016), through the exports")
    print()
    print("| page | set-up | bits K Y M C | ring | page ms | GB/s | x memchr | x memcpy | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, b in pages:
        _, content, setup, _ = name.split("/")
        bits = b.get("label", "")
        bound = runs.get(f"ro/{content}/{bits}/memchr")
        copy = runs.get(f"ro/{content}/{bits}/memcpy")
        ratio = b["seconds"] / bound["seconds"] if bound else float("nan")
        cratio = b["seconds"] / copy["seconds"] if copy else float("nan")
        limit = {"blank": 2.0, "text": 3.0}.get(content)
        target = f"<= {limit:g}x memchr: {mark(ratio <= limit)}" if limit else ""
        print(f"| {content} | {setup} | {' '.join(bits)} | {int(b.get('ring', 0))} | "
              f"{b['seconds'] * 1e3:.2f} | {gbs(b):.2f} | {ratio:.2f} | {cratio:.2f} | {target} |")
    print()
    print("## rasterout: line code and line analysis alone, on the same bytes")
    print()
    print("| page | bits K Y M C | EncodeRuns GB/s | libtiff PackBits GB/s | EncodeRuns / PackBits "
          "| AnalyseLine GB/s | memchr GB/s | memcpy GB/s | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    codes = sorted(((n, b) for n, b in runs.items() if n.startswith("ro/") and n.endswith("/encode")),
                   key=lambda nb: (nb[0].split("/")[2], CONTENTS.get(nb[0].split("/")[1], 9)))
    for name, b in codes:
        _, content, bits, _ = name.split("/")
        base = f"ro/{content}/{bits}/"
        tiff = runs.get(base + "packbits")
        ratio = gbs(b) / gbs(tiff) if tiff else float("nan")
        cells = [gbs(runs[base + k]) if base + k in runs else float("nan")
                 for k in ("analyse", "memchr", "memcpy")]
        target = f">= 3x PackBits: {mark(ratio >= 3)}" if content == "photo" else ""
        print(f"| {content} | {' '.join(bits)} | {gbs(b):.3f} | {gbs(tiff):.3f} | {ratio:.2f} | "
              f"{cells[0]:.1f} | {cells[1]:.1f} | {cells[2]:.1f} | {target} |")
    print()
    memory_pages(runs)


def memory_pages(runs):
    pages = sorted(((n, b) for n, b in runs.items()
                    if n.startswith("ro/") and n.endswith("/page-mem")),
                   key=lambda nb: (nb[0].split("/")[2], CONTENTS.get(nb[0].split("/")[1], 9)))
    if not pages:
        return
    print("## rasterout: whole pages in memory, through the exports, beside libtiff's PackBits")
    print()
    print("Every line of the page at an address of its own, flushed from the caches before each "
          "page; PackBits codes the same bytes, flushed the same way.")
    print()
    print("| page | set-up | quality | bits K Y M C | page ms | PackBits ms | PackBits / page "
          "| target |")
    print("|---|---|---|---|---|---|---|---|")
    for name, b in pages:
        _, content, setup, _ = name.split("/")
        bits = b.get("label", "")
        tiff = runs.get(f"ro/{content}/{bits}/packbits-mem")
        ratio = tiff["seconds"] / b["seconds"] if tiff else float("nan")
        quality = QUALITY_SETUPS.get(setup)
        target = ""
        if quality is not None and content in ("photo", "shortrun"):
            target = f">= 3x faster than PackBits: {mark(ratio >= 3)}"
        tiff_ms = f"{tiff['seconds'] * 1e3:.2f}" if tiff else "-"
        print(f"| {content} | {setup} | {'' if quality is None else quality} | {' '.join(bits)} "
              f"| {b['seconds'] * 1e3:.2f} | {tiff_ms} | {ratio:.2f} | {target} |")
    print()


def modelbase(runs):
    queries = sorted((n, b) for n, b in runs.items() if n.startswith("mb/") and n.endswith("/query"))
    if not queries:
        return
    print("## modelbase: query latency through the export, beside bare walks of the same trees")
    print()
    print("Bound: the walk of the item's tree; for the paper list, the walks of every tree its "
          "answer is made of (4113, 4112 and 20494 once per entry); for the composite, the walks "
          "of its parts.")
    print()
    print("| query | ns per query | own tree walk ns | answer's walks ns | x bound "
          "| allocations per query | target |")
    print("|---|---|---|---|---|---|---|")
    for name, b in queries:
        q = name.split("/")[1]
        walk = runs.get(f"mb/{q}/walk")
        walks = runs.get(f"mb/{q}/answer_walks")
        bound = walks or walk
        ratio = b["seconds"] / bound["seconds"] if bound else float("nan")
        allocs = b.get("allocations", float("nan"))
        store = b.get("printer_data", 0) > 0
        target = "(printer data: no target)" if store else f"<= 3x bound: {mark(ratio <= 3)}"
        ns = lambda r: f"{r['seconds'] * 1e9:.0f}" if r else "-"
        shown = f"{ratio:.2f}" if bound else "-"
        print(f"| {q} | {ns(b)} | {ns(walk)} | {ns(walks)} | {shown} | {allocs:g} "
              f"| {target} |")
    print()


def calibrate(runs):
    full = runs.get("cal/full")
    if not full:
        return
    print("## calibrate: a table file of about 200 KB")
    print()
    print("| case | us per call | x cp | x in-process copy | target |")
    print("|---|---|---|---|---|")
    cp = runs.get("cal/cp")
    copy = runs.get("cal/copy")
    for key, label in (("cal/full", "full calibration"), ("cal/reuse", "reuse (state 1)"),
                       ("cal/cp", "cp of the table file"), ("cal/copy", "read + write copy")):
        b = runs.get(key)
        if not b:
            continue
        xcp = b["seconds"] / cp["seconds"] if cp else float("nan")
        xcopy = b["seconds"] / copy["seconds"] if copy else float("nan")
        target = ""
        if key == "cal/full":
            target = f"<= 2x cp: {mark(xcp <= 2)}"
        if key == "cal/reuse":
            target = f"< 100 us: {mark(b['seconds'] < 100e-6)}"
        print(f"| {label} | {b['seconds'] * 1e6:.1f} | {xcp:.2f} | {xcopy:.2f} | {target} |")
    print()


def peaks(path):
    values = {}
    with open(path) as f:
        for line in f:
            job, key, value = line.split()
            values[(job, key)] = int(value)
    print("## Memory: peak resident size")
    print()
    print("| job | peak RSS KiB | same process without the job KiB | the job adds KiB | note |")
    print("|---|---|---|---|---|")
    for job, note_key, label in (("page", "band_buffer_bytes", "band buffers (rings + staging)"),
                                 ("calibration", "table_bytes", "table file size")):
        if (job, "peak_rss_kib") not in values:
            continue
        peak = values[(job, "peak_rss_kib")]
        idle = values.get((job + "-idle", "peak_rss_kib"), 0)
        note = ""
        if (job, note_key) in values:
            note = f"{label}: {values[(job, note_key)] / 1024:.0f} KiB"
        print(f"| {job} | {peak} | {idle} | {peak - idle} | {note} |")
    print()


def main():
    context, runs = load(sys.argv[1])
    print(f"Machine: {machine()}; {context.get('date', '')}")
    print(f"Each figure: median over {context.get('repetitions', '?')} repetitions of one "
          "qx-bench run; CPU time per iteration, wall-clock time for calibrate.")
    print()
    rasterout(runs)
    modelbase(runs)
    calibrate(runs)
    if len(sys.argv) > 2:
        peaks(sys.argv[2])


if __name__ == "__main__":
    main()
