#!/usr/bin/env python3
"""Reference continuous integrate-and-fire and timestamp placement of the Paraformer recognizer in
numpy, 32-bit float where the recognizer uses it. A JSON request on standard input:

  {"cases": [{"rows": [[...], ...], "alphas": [...], "pieces": n, "audio": [...]}, ...]}
      answered with {"cases": [{"fireFrames": [...], "embeds": [[...], ...], "tokens": [[start, end], ...]}]}
  {"time": {"rows": ..., "alphas": ..., "pieces": n, "audio": ..., "repeat": r}}
      answered with {"seconds": [...]}: the wall time of each of r runs of both steps.
"""
import json
import sys
import time

import numpy as np

F32 = np.float32
TAIL = F32(0.45)
ONE = F32(1.0)


def integrate_and_fire(rows, alphas):
    count = rows.shape[0]
    width = rows.shape[1] if count else 512
    zero = np.zeros(width, dtype=F32)
    frame = np.zeros(width, dtype=F32)
    acc = F32(0.0)
    embeds, fires = [], []
    for i in range(count + 1):
        w, r = (F32(alphas[i]), rows[i]) if i < count else (TAIL, zero)
        acc = F32(acc + w)
        if acc < ONE:
            frame = frame + w * r
            continue
        rem = F32(acc - ONE)
        use = F32(w - rem)
        frame = frame + use * r
        embeds.append(frame)
        fires.append(i)
        frame = F32(w - use) * r
        acc = rem
    return embeds, fires


def fire_indices(weights, threshold):
    total = F32(0.0)
    fires = []
    for i, w in enumerate(weights):
        total = F32(total + w)
        if total >= threshold:
            fires.append(i)
            total = F32(total - ONE)
    return fires


def energy_envelope(audio, hop=160):
    frames = audio.size // hop if hop < audio.size else 0
    if frames == 0:
        return np.zeros(0, dtype=F32)
    x = audio[: frames * hop].reshape(frames, hop).astype(np.float64)
    return np.sqrt((x * x).sum(axis=1) / hop).astype(F32)


def smooth(values, window=3):
    n = values.size
    if window < 2 or window >= n:
        return values
    v = values.astype(np.float64)
    out = np.empty(n, dtype=np.float64)
    out[1:-1] = ((v[:-2] + v[1:-1]) + v[2:]) / 3.0
    out[0] = (v[0] + v[1]) / 2.0
    out[-1] = (v[-2] + v[-1]) / 2.0
    return out.astype(F32)


def percentile(values, q):
    if len(values) == 0:
        return 0
    ordered = sorted(values)
    index = min(max(int(q * (len(ordered) - 1)), 0), len(ordered) - 1)
    return ordered[index]


def runs_above(smoothed, threshold, s0, e0):
    loud = smoothed[s0 : e0 + 1] > threshold
    edges = np.diff(np.concatenate(([False], loud, [False])).astype(np.int8))
    starts = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1) - 1
    keep = (ends - starts + 1) >= 3
    return [(int(a) + s0, int(b) + s0) for a, b in zip(starts[keep], ends[keep])]


def place_tokens(pieces, alphas, audio):
    if pieces == 0:
        return []
    weights = np.append(np.repeat(alphas.astype(F32), 3), TAIL).astype(F32)
    fires = fire_indices(weights, F32(0.9999))
    if len(fires) != pieces + 1:
        total = F32(weights.astype(np.float64).sum())
        factor = F32(F32(pieces + 1) / max(total, F32(0.000001)))
        weights = (weights * factor).astype(F32)
        fires = fire_indices(weights, F32(0.9999))
    if len(fires) < 2:
        return []
    times = [f * 0.02 for f in fires]
    smoothed = smooth(energy_envelope(audio))
    threshold = F32(0.0001) if smoothed.size == 0 else max(F32(2.5) * percentile(smoothed, 0.1), F32(0.0001))
    placed = min(len(fires) - 1, pieces)
    typical = 2 * percentile([times[k + 1] - times[k] for k in range(placed - 1)], 0.5) if placed >= 2 else 0.6
    seconds = audio.size / 16000.0
    tokens = []
    previous_end = 0.0
    for j in range(placed):
        d = times[j]
        if j < placed - 1:
            h = times[j + 1] - d
        else:
            h = min(typical, seconds - d) if typical > 0.4 else min(0.4, seconds - d)
        e = min(d + 1.5 * h + 0.15, seconds)
        chosen = None
        if smoothed.size and previous_end < e:
            s0 = max(0, int(previous_end / 0.01))
            if s0 < smoothed.size:
                e0 = min(max(int(e / 0.01), s0), smoothed.size - 1)
                target = 2 * int(d / 0.01)
                for a, b in runs_above(smoothed, threshold, s0, e0):
                    if chosen is None or abs(a + b - target) < abs(chosen[0] + chosen[1] - target):
                        chosen = (a, b)
        if chosen is not None:
            start, end = chosen[0] * 0.01, chosen[1] * 0.01
        else:
            start, end = previous_end, min(previous_end + max(h, 0.1), seconds)
        tokens.append([start, end])
        previous_end = end
    return tokens


def arrays(case):
    rows = np.asarray(case["rows"], dtype=F32).reshape(len(case["rows"]), -1)
    return rows, np.asarray(case["alphas"], dtype=F32), np.asarray(case["audio"], dtype=F32)


request = json.load(sys.stdin)
if "time" in request:
    rows, alphas, audio = arrays(request["time"])
    seconds = []
    for _ in range(request["time"]["repeat"]):
        started = time.perf_counter()
        integrate_and_fire(rows, alphas)
        place_tokens(request["time"]["pieces"], alphas, audio)
        seconds.append(time.perf_counter() - started)
    print(json.dumps({"seconds": seconds}))
else:
    answers = []
    for case in request["cases"]:
        rows, alphas, audio = arrays(case)
        embeds, fires = integrate_and_fire(rows, alphas)
        answers.append({"fireFrames": fires, "embeds": [[float(v) for v in e] for e in embeds],
                        "tokens": place_tokens(case["pieces"], alphas, audio)})
    print(json.dumps({"cases": answers}))
