#!/usr/bin/env python3
"""Writes converter data files with Python's own zlib and json, independently of the code under test.

  write-g2p-data.py lexicon OUT   standard input (bytes, as given) as a raw DEFLATE stream
  write-g2p-data.py aux OUT       the JSON value on standard input, written again by json.dump
"""
import json
import sys
import zlib


def main():
    kind, out = sys.argv[1], sys.argv[2]
    data = sys.stdin.buffer.read()
    if kind == "lexicon":
        compressor = zlib.compressobj(level=9, wbits=-15)
        with open(out, "wb") as f:
            f.write(compressor.compress(data) + compressor.flush())
    elif kind == "aux":
        with open(out, "w", encoding="utf-8") as f:
            json.dump(json.loads(data.decode("utf-8")), f, ensure_ascii=False)
    else:
        sys.exit("unknown kind " + kind)


main()
