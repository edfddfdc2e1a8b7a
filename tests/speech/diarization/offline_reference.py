#!/usr/bin/python3
"""Independent references for the offline diarizer's arithmetic, computed with NumPy and SciPy.

Usage: offline_reference.py <mode> <input file> <output file>

The input holds one case, or a JSON list of cases whose results are written one after the other.

  logsoftmax  input: JSON {"frames": [[score, ...], ...]}; output: float64 log-probabilities and
              probabilities of every frame (scipy.special.logsumexp and softmax), frame-major,
              log-probabilities first.
  interp      input: JSON {"values": [...], "outputLength": m}; output: float64 values of
              np.interp at (i + 0.5) / scale - 0.5 with scale = m / n.
  recenter    input: JSON {"audioFile": path of float32 samples, "featuresFile": path of float32
              [bins, frames] features, "bins": B, "frames": T}; output: float64 [bins, frames] features
              re-centred on the frames that hold a non-zero sample within [160 t, 160 t + 400).
  psi         input: the parameter file (JSON); output: float64 psi values decoded with base64 and
              struct (little-endian float32).
"""
import base64
import json
import struct
import sys

import numpy as np


def log_softmax(spec):
    from scipy.special import logsumexp, softmax

    frames = np.array(spec["frames"], dtype=np.float64)
    logs = frames - logsumexp(frames, axis=1, keepdims=True)
    probabilities = softmax(frames, axis=1)
    return np.concatenate([logs.ravel(), probabilities.ravel()])


def interp(spec):
    values = np.array(spec["values"], dtype=np.float64)
    n = len(values)
    m = spec["outputLength"]
    positions = (np.arange(m) + 0.5) / (m / n) - 0.5
    return np.interp(positions, np.arange(n), values)


def recenter(spec):
    audio = np.fromfile(spec["audioFile"], dtype=np.float32)
    bins, frames = spec["bins"], spec["frames"]
    features = np.fromfile(spec["featuresFile"], dtype=np.float32).astype(np.float64).reshape(bins, frames)
    voiced = []
    for t in range(frames):
        start = min(len(audio), 160 * t)
        end = min(len(audio), start + 400)
        voiced.append(bool(np.any(audio[start:end] != 0.0)))
    voiced = np.array(voiced)
    if voiced.all() or not voiced.any():
        return features.ravel()
    return (features - features[:, voiced].mean(axis=1, keepdims=True)).ravel()


def psi(document):
    data = base64.b64decode("".join(document["tensors"]["psi"]["data_base64"].split()))
    count = len(data) // 4
    return np.array(struct.unpack("<%df" % count, data[: 4 * count]), dtype=np.float64)


def main():
    mode, source, target = sys.argv[1:4]
    with open(source, "rb") as handle:
        spec = json.loads(handle.read())
    compute = {"logsoftmax": log_softmax, "interp": interp, "recenter": recenter, "psi": psi}[mode]
    cases = spec if isinstance(spec, list) else [spec]
    np.concatenate([np.asarray(compute(case), dtype=np.float64).ravel() for case in cases]).tofile(target)


if __name__ == "__main__":
    main()
