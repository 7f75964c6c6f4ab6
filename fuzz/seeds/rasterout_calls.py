#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_rasterout_calls: jobs a caller would run, in the byte
language the target reads (see rasterout_calls.cpp). Usage: rasterout_calls.py OUTDIR"""
import os
import random
import sys

INIT, INIT_TWO, INIT_PART, SETTINGS, PRODUCE, FLUSH, FORM_FEED, COMPLETE = 0, 1, 2, 3, 4, 8, 9, 10


def settings(model=0, media=0, quality=0, resolution=0, depth=1, delay1=0, delay2=0, cont=0):
    # pick bytes select the index of the value lists; page length 23900 + 5800, module 1
    return bytes([model, media, quality, resolution, depth, delay1, delay2, cont, 0,
                  0xA8, 0x16, 1])


def plane(rng, width_units, first=0, trim=0):
    if width_units == 0:
        return bytes([0])
    data = bytes(rng.choice([0, 0, 0x55, 0xFF, rng.randrange(256)]) for _ in range(width_units))
    return bytes([1, width_units - 1, 0, first, 0, trim, 1, len(data), 0]) + data


def line(rng, step, planes):
    # step 0 to 2: the next line number that far on; larger: a jump (selector 7, 16 bits)
    out = bytes([PRODUCE, step]) if step < 3 else bytes([PRODUCE, 7, step & 255, step >> 8])
    for p in planes:
        out += plane(rng, *p) if isinstance(p, tuple) else plane(rng, p)
    return out + b"\x01"  # completed at once


def page(rng, lines, colour=True):
    out = bytes([INIT_PART])
    for n in range(lines):
        widths = [rng.randrange(1, 24)] + ([rng.randrange(0, 24) for _ in range(3)] if colour
                                           else [0, 0, 0])
        out += line(rng, rng.choice([1, 1, 2, 40]), widths)
    return out + bytes([FLUSH, 1])


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(7)
    seeds = {
        # one page, black only, 600 dpi
        "page_black": b"\x00" + settings() + bytes([INIT]) + page(rng, 12, colour=False),
        # colour delay (quality 5 on plain paper), two pages through OutputInitTwo
        "two_pages_delay": b"\x00" + settings(quality=3) + bytes([INIT_TWO, 1]) +
        page(rng, 20) + page(rng, 20),
        # continuous job: pages ended by form feeds, the job by a flush
        "continuous": b"\x00" + settings(quality=3, cont=1) + bytes([INIT]) +
        b"".join(page(rng, 10)[:-2] + bytes([FORM_FEED, 0, 64, 0, 1, INIT_PART]) for _ in range(3))
        + bytes([FLUSH, 1]),
        # 4-bit planes with dot patterns (quality 0), 300 dpi
        "patterns": b"\x00" + settings(quality=4, resolution=1) + bytes([INIT]) +
        page(rng, 16),
        # out of order: output before set-up, produce twice without completing, flush twice
        "out_of_order": b"\x00" + settings() + bytes([FLUSH, PRODUCE, 0, 0, 0, 0, 0, INIT]) +
        line(rng, 0, [4, 0, 0, 0])[:-1] + b"\x00" + line(rng, 1, [4, 0, 0, 0]) +
        bytes([COMPLETE, 0, 0, 0, 0, FLUSH, 1, FLUSH, 1, INIT_PART]),
        # an allocation failure armed at the fifth allocation
        "alloc_failure": bytes([230]) + settings(quality=3) + bytes([INIT]) + page(rng, 8),
    }
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
