#!/usr/bin/env python3
"""Reference log-probabilities for the CTC inference's arithmetic, in numpy float32: a JSON request
on standard input ({"rows", "temperature", "blankId", "blankBias", "pairs"}) answered with the
log-softmax rows (temperature applied, blank lowered by the bias) and the blend of each pair of
rows, log((exp(a) + exp(b)) / 2)."""
import json
import sys

import numpy as np

request = json.load(sys.stdin)
rows = []
for row in request["rows"]:
    x = np.asarray(row, dtype=np.float32)
    if x.size == 0:
        rows.append([])
        continue
    if request["temperature"] != 1.0:
        x = x / np.float32(request["temperature"])
    m = x.max()
    out = x - m - np.log(np.exp(x - m).sum(dtype=np.float32))
    blank = request["blankId"]
    if request["blankBias"] != 0.0 and 0 <= blank < x.size:
        out[blank] -= np.float32(request["blankBias"])
    rows.append([float(v) for v in out])
blends = []
def values(row):
    """JSON has no infinity: a null stands for minus infinity, both ways."""
    return np.asarray([-np.inf if v is None else v for v in row], dtype=np.float64)


for a, b in request["pairs"]:
    a = values(a)
    b = values(b)
    n = min(a.size, b.size)
    with np.errstate(divide="ignore"):
        blends.append([None if np.isneginf(v) else float(v) for v in np.logaddexp(a[:n], b[:n]) - np.log(2.0)])
print(json.dumps({"rows": rows, "blends": blends}))
