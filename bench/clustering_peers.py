#!/usr/bin/python3
"""Times the peers of the offline diarizer's clustering on the inputs the benchmark wrote, and
prints one JSON object: {"ms": best time of the runs in milliseconds, "peak_mb": how far the
process's peak resident size (reset before the runs) grew during the first run, "iterations": VBx iterations run}.

Usage: clustering_peers.py <mode> <folder> <runs>
  linkage  scipy.cluster.hierarchy.linkage(X, 'centroid') of folder/X.f64 (shape in folder/shape.json)
  lsa      scipy.optimize.linear_sum_assignment(S, maximize=True) of folder/X.f64
  vbx      the NumPy port of VBx in tests/speech/diarization/offline_reference.py on folder/X.f64,
           folder/labels.i64 and folder/phi.f64, with Fa, Fb, maxIterations and epsilon from
           folder/shape.json
Only the call itself is timed: loading the data and importing the modules are not.
"""
import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speech", "diarization"))


def peak_kilobytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return float(line.split()[1])
    return 0.0


def reset_peak():
    """Resets the peak resident size to the current one and returns it in kB."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return peak_kilobytes()


def main():
    mode, folder, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(os.path.join(folder, "shape.json")) as handle:
        shape = json.load(handle)
    X = np.fromfile(os.path.join(folder, "X.f64"), dtype=np.float64).reshape(shape["rows"], shape["columns"])
    if mode == "linkage":
        from scipy.cluster.hierarchy import linkage

        def call():
            return linkage(X, "centroid")
    elif mode == "lsa":
        from scipy.optimize import linear_sum_assignment

        def call():
            return linear_sum_assignment(X, maximize=True)
    elif mode == "vbx":
        from offline_reference import vbx_run

        labels = np.fromfile(os.path.join(folder, "labels.i64"), dtype=np.int64)
        phi = np.fromfile(os.path.join(folder, "phi.f64"), dtype=np.float64)

        def call():
            return vbx_run(X, labels, phi, shape["Fa"], shape["Fb"], shape["maxIterations"], shape["epsilon"], 7.0)
    else:
        raise SystemExit("unknown mode " + mode)
    before = reset_peak()
    best = float("inf")
    result = None
    for run in range(runs):
        start = time.perf_counter()
        result = call()
        best = min(best, (time.perf_counter() - start) * 1000.0)
        if run == 0:
            peak = (peak_kilobytes() - before) / 1024.0
    report = {"ms": best, "peak_mb": peak}
    if mode == "vbx":
        report["iterations"] = len(result[2])
    print(json.dumps(report))


if __name__ == "__main__":
    main()
