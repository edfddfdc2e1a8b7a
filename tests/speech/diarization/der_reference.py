#!/usr/bin/python3
"""An independent reference for the diarization error rate, computed with NumPy and SciPy.

Usage: der_reference.py der <input file> <output file>

Input: a JSON list of cases {"ref": [[label, start, end], ...], "hyp": [...], "step": s, "collar": c}.
Output: per case, five float64 values: der, confusion, falseAlarm, miss, totalRefSpeech.

Frames: N = ceil(E / step) + 1 with E the last end (at least 0); a turn covers the frames whose
centre lies in [start, end), i.e. ceil(x / step - 0.5) at both edges; a collar zone around each
reference boundary t covers floor((t - c/2) / step) up to ceil((t + c/2) / step). Speakers are
mapped by scipy.optimize.linear_sum_assignment maximising shared frames; a pair without shared
frames is no mapping.
"""
import json
import math
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment


def grid(turns, labels, n, step):
    table = np.zeros((n, len(labels)), dtype=bool)
    for label, start, end in turns:
        if start < end:
            a = max(math.ceil(start / step - 0.5), 0)
            b = min(math.ceil(end / step - 0.5), n)
            if a < b:
                table[a:b, labels.index(label)] = True
    return table


def der(case):
    ref, hyp, step, collar = case["ref"], case["hyp"], case["step"], case["collar"]
    ref_labels = list(dict.fromkeys(t[0] for t in ref))
    hyp_labels = list(dict.fromkeys(t[0] for t in hyp))
    if not ref_labels and not hyp_labels:
        return [0.0] * 5
    last = max([0.0] + [t[2] for t in ref] + [t[2] for t in hyp])
    n = math.ceil(last / step) + 1
    r = grid(ref, ref_labels, n, step)
    h = grid(hyp, hyp_labels, n, step)
    overlap = h.T.astype(np.int64) @ r.astype(np.int64)
    mapped = {}
    if overlap.size:
        rows, cols = linear_sum_assignment(overlap, maximize=True)
        for i, j in zip(rows, cols):
            if overlap[i, j] > 0:
                mapped[i] = j
    scored = np.ones(n, dtype=bool)
    if collar > 0:
        for _, start, end in ref:
            if start < end:
                for t in (start, end):
                    a = max(math.floor((t - collar / 2) / step), 0)
                    b = min(math.ceil((t + collar / 2) / step), n)
                    if a < b:
                        scored[a:b] = False
    n_ref = r[scored].sum(axis=1)
    n_hyp = h[scored].sum(axis=1)
    correct = np.zeros(n_ref.shape, dtype=np.int64)
    for i, j in mapped.items():
        correct += (h[scored, i] & r[scored, j]).astype(np.int64)
    miss = np.maximum(n_ref - n_hyp, 0).sum() * step
    fa = np.maximum(n_hyp - n_ref, 0).sum() * step
    conf = (np.minimum(n_ref, n_hyp) - correct).sum() * step
    total = n_ref.sum() * step
    rate = (conf + (fa + miss)) / total if total > 0 else 0.0
    return [rate, conf, fa, miss, total]


def main():
    mode, source, target = sys.argv[1:4]
    assert mode == "der"
    with open(source) as f:
        cases = json.load(f)
    out = []
    for case in cases:
        out.extend(der(case))
    np.asarray(out, dtype=np.float64).tofile(target)


if __name__ == "__main__":
    main()
