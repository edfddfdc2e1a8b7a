#!/usr/bin/python3
"""Independent references for the Sortformer diarizers' arithmetic, computed with NumPy and
itertools.

Usage: sortformer_reference.py <mode> <input file> <output file>

  compress  input: JSON {"preds": [T x N], "embs": [T x D], "mean": [D], "spkcacheLen": L,
            "sil": s, "theta": ..., "boostLatest": ..., "strong": ..., "weak": ..., "minPos": ...,
            "maxIndex": ...}; output: float64 values of the compressed cache, L x D embeddings
            then L x N predictions. Computed in float32 like the diarizer.
  stitch    input: JSON {"global": [frames x N], "window": [frames x N]}; output: float64 mapping
            (window speaker -> global speaker) of the best of all itertools.permutations, the
            first one met winning ties.
"""
import itertools
import json
import sys

import numpy as np

F32 = np.float32


def compress(case):
    preds = np.array(case["preds"], dtype=F32)
    embs = np.array(case["embs"], dtype=F32)
    mean = np.array(case["mean"], dtype=F32)
    total, n = preds.shape
    cap, sil = case["spkcacheLen"], case["sil"]
    theta = F32(case["theta"])
    per_spk = F32(cap // n - sil)
    strong = int(F32(case["strong"]) * per_spk)
    weak = int(F32(case["weak"]) * per_spk)
    min_pos = int(F32(case["minPos"]) * per_spk)

    log_p = np.log(np.clip(preds, theta, np.finfo(F32).max))
    log_1m = np.log1p(-np.clip(preds, F32(0), F32(1) - theta))
    scores = (log_p - log_1m + F32(0.6931472)) + log_1m.sum(axis=1, keepdims=True, dtype=F32)
    scores = scores.astype(F32)

    positives = ((preds > 0.5) & (scores > 0)).sum(axis=0)
    low = preds <= 0.5
    weak_speech = (~low) & (scores <= 0) & (positives >= min_pos)[None, :]
    scores[low | weak_speech] = -np.inf

    scores[cap:, :] += F32(case["boostLatest"])

    def boost(scores, k, factor):
        out = scores.copy()
        for s in range(n):
            col = scores[:, s]
            frames = [t for t in range(total) if col[t] != -np.inf]
            frames.sort(key=lambda t: (-col[t], t))
            for t in frames[:k]:
                out[t, s] += F32(factor) * F32(0.6931472)
        return out

    if strong >= 1:
        scores = boost(scores, min(total, strong), 2.0)
    if weak >= 1:
        scores = boost(scores, min(total, weak), 1.0)
    scores = np.vstack([scores, np.full((sil, n), np.inf, dtype=F32)])
    frames = total + sil

    flat = scores.T.reshape(-1)  # speaker-major: e = s * frames + t
    kk = min(cap, frames * n)
    order = sorted(range(frames * n), key=lambda e: (-flat[e], e))[:kk]
    max_index = case["maxIndex"]
    indices = [max_index] * cap
    for rank, e in enumerate(order):
        indices[rank] = max_index if flat[e] == -np.inf else e
    indices.sort()
    new_embs = np.zeros((cap, embs.shape[1]), dtype=F32)
    new_preds = np.zeros((cap, n), dtype=F32)
    for j, e in enumerate(indices):
        t = None if e == max_index else e % frames
        if t is None or t >= frames - sil:
            new_embs[j] = mean
        else:
            new_embs[j] = embs[t]
            new_preds[j] = preds[t]
    return np.concatenate([new_embs.reshape(-1), new_preds.reshape(-1)]).astype(np.float64)


def stitch(case):
    g = np.array(case["global"], dtype=F32)
    w = np.array(case["window"], dtype=F32)
    n = g.shape[1]
    score = np.zeros((n, n), dtype=F32)
    for t in range(g.shape[0]):
        for a in range(n):
            if g[t, a] != 0:
                score[a] += g[t, a] * w[t]
    best, best_perm = None, tuple(range(n))
    for perm in itertools.permutations(range(n)):
        total = F32(sum(score[a, perm[a]] for a in range(n)))
        if best is None or total > best:
            best, best_perm = total, perm
    mapping = [0] * n
    for a in range(n):
        mapping[best_perm[a]] = a
    return np.array(mapping, dtype=np.float64)


def main():
    mode, input_file, output_file = sys.argv[1:4]
    with open(input_file) as f:
        case = json.load(f)
    result = {"compress": compress, "stitch": stitch}[mode](case)
    result.astype("<f8").tofile(output_file)


if __name__ == "__main__":
    main()
