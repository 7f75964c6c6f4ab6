#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_modelbase_query (input layout in modelbase_query.cpp).
Usage: modelbase_query.py OUTDIR"""
import os
import struct
import sys

HOSTILE = 10  # entries of kHostileNames; choice HOSTILE is printer "P", +2 no printer


def query(db, item, ints=(), strs=(), printer=HOSTILE + 2, size=0, printer_file=b""):
    first = [1, 4097, 8193, 12289, 16385, 24577][db]
    out = bytes([db, 1]) + struct.pack("<H", item - first) + bytes([size])
    out += bytes([len(ints)]) + b"".join(bytes([1, v & 255]) for v in ints)
    out += bytes([len(strs)]) + b"".join(s + b"\0" for s in strs)
    return out + bytes([printer]) + printer_file


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    ecp = b"ZelUI_CustomECPMode=1\nZelUI_SilentModeTime=0x04000100\n"
    seeds = {
        "root_printer": query(0, 117, [0], [b""], HOSTILE, printer_file=ecp),
        "root_hostile": query(0, 117, [0], [b""], 0, printer_file=ecp),
        "drv_media_list": query(1, 4110, [0] * 95),
        "drv_composite": query(1, 4120, [0] * 95, printer=HOSTILE, printer_file=ecp),
        "drv_page_setup": query(1, 4121, [1] * 95),
        "drv_colour": query(1, 4126, [0] * 95),
        "lm": query(2, 8200, [0] * 13, [b"A4", b"", b"x", b"", b""]),
        "sm": query(5, 24600, [0] * 16, [b""] * 9, size=200),
    }
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
