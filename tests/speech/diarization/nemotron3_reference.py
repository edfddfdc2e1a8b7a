#!/usr/bin/python3
"""Independent reference of the Nemotron 3 split-graph input packing, with NumPy.

usage: nemotron3_reference.py split INPUT_JSON OUT_F64
Input: chunkFile, projectionFile, spkcacheFile, fifoFile (raw float32), spkcacheLength, fifoLength,
chunkLength, rows, packedFrames. Writes, as float64: the projected chunk (rows x 512), the packed
rows (packedFrames x 512), the attention bias (packedFrames) and the output mask (packedFrames).
"""
import json
import sys

import numpy as np


def main():
    cfg = json.load(open(sys.argv[2]))
    rows, frames = cfg["rows"], cfg["packedFrames"]
    chunk = np.fromfile(cfg["chunkFile"], dtype=np.float32).astype(np.float64)[: rows * 1024].reshape(rows, 1024)
    projection = np.fromfile(cfg["projectionFile"], dtype=np.float32).astype(np.float64).reshape(1024, 512)
    cache = np.fromfile(cfg["spkcacheFile"], dtype=np.float32).astype(np.float64).reshape(-1, 512)
    fifo = np.fromfile(cfg["fifoFile"], dtype=np.float32).astype(np.float64).reshape(-1, 512)
    embeddings = chunk @ projection
    valid = min((cfg["chunkLength"] + 7) // 8, rows)
    used = np.concatenate([cache[: cfg["spkcacheLength"]], fifo[: cfg["fifoLength"]], embeddings[:valid]])
    packed = np.zeros((frames, 512))
    packed[: used.shape[0]] = used
    bias = np.where(np.arange(frames) < used.shape[0], 0.0, -30000.0)
    mask = np.where(np.arange(frames) < used.shape[0], 1.0, 0.0)
    np.concatenate([embeddings.ravel(), packed.ravel(), bias, mask]).astype(np.float64).tofile(sys.argv[3])


if __name__ == "__main__":
    main()
