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
  linkage     input: JSON {"data": [[x, ...], ...]}; output: scipy.cluster.hierarchy.linkage(data,
              'centroid'), (n - 1) x 4 row-major.
  fcluster    input: JSON {"data": [[x, ...], ...], "thresholds": [t, ...]}; output: for each
              threshold, fcluster(linkage(unit rows, 'centroid'), t, 'distance') labels of every row.
  lsa         input: JSON {"matrix": [[v, ...], ...], "maximize": bool}; output: the total of the
              cells scipy.optimize.linear_sum_assignment picks.
  vbx         input: JSON {"X": [[...]], "labels": [...], "phi": [...], "Fa", "Fb", "maxIterations",
              "epsilon", "smoothing"}; output: the number of iterations run, gamma (T x K), pi (K),
              then the ELBO of each iteration.
  kmeans      input: JSON {"data": [[...]], "init": [[...]], "maxIterations": m}; output: the labels
              and then the centres (k x d) of sklearn KMeans(init=init, n_init=1, algorithm='lloyd',
              tol=0) on data.
  lcg         input: JSON {"seed": s, "draws": m, "bounds": [b, ...], "shuffle": n}; output: each
              64-bit value as two float64 halves (high 32 bits, low 32 bits): m raw draws from the
              seed, then one uniform draw per bound continuing the same generator, then the
              Fisher-Yates order of 0 .. n-1 from a fresh generator at the seed.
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


def linkage(spec):
    from scipy.cluster.hierarchy import linkage as scipy_linkage

    return scipy_linkage(np.array(spec["data"], dtype=np.float64), "centroid")


def flat_clusters(spec):
    from scipy.cluster.hierarchy import fcluster
    from scipy.cluster.hierarchy import linkage as scipy_linkage

    data = np.array(spec["data"], dtype=np.float64)
    data = data / np.linalg.norm(data, axis=1, keepdims=True)
    tree = scipy_linkage(data, "centroid")
    return np.concatenate([fcluster(tree, t, "distance").astype(np.float64) for t in spec["thresholds"]])


def assignment_total(spec):
    from scipy.optimize import linear_sum_assignment

    matrix = np.array(spec["matrix"], dtype=np.float64)
    rows, columns = linear_sum_assignment(matrix, maximize=spec["maximize"])
    return [matrix[rows, columns].sum()]


def vbx_run(X, labels, phi, Fa, Fb, max_iterations, epsilon, smoothing):
    """VBx without transitions, written from its model: smoothed one-hot start, then alternating
    updates of the speaker posteriors (alpha, invL), responsibilities (gamma) and priors (pi).
    Returns (gamma, pi, elbos)."""
    T, D = X.shape
    ranks = {label: rank for rank, label in enumerate(sorted(set(labels.tolist())))}
    K = max(len(ranks), 1)
    gamma = np.zeros((T, K))
    if len(labels) == 0:
        gamma[:] = 1.0 / K
    columns = np.array([ranks[label] for label in labels[:T].tolist()], dtype=np.int64)
    gamma[np.arange(len(columns)), columns] = 1.0
    if smoothing >= 0:
        scaled = smoothing * gamma
        scaled = np.exp(scaled - scaled.max(axis=1, keepdims=True))
        gamma = scaled / scaled.sum(axis=1, keepdims=True)
    gamma = gamma / gamma.sum(axis=1, keepdims=True)
    pi = np.full(K, 1.0 / K)
    phi = np.maximum(phi, 1e-12)
    rho = X * np.sqrt(phi)
    G = -0.5 * (D * np.log(2 * np.pi) + (X ** 2).sum(axis=1))
    elbos = []
    for i in range(max_iterations):
        N = gamma.sum(axis=0)
        invL = 1.0 / (1.0 + (Fa / Fb) * N[:, None] * phi[None, :])
        alpha = (Fa / Fb) * invL * (gamma.T @ rho)
        S = ((invL + alpha ** 2) * phi[None, :]).sum(axis=1)
        logp = Fa * (rho @ alpha.T - 0.5 * S[None, :] + G[:, None])
        a = logp + np.log(np.maximum(pi, 1e-8))[None, :]
        m = a.max(axis=1, keepdims=True)
        e = np.exp(a - m)
        Z = e.sum(axis=1, keepdims=True)
        gamma = e / Z
        L = (m + np.log(Z)).ravel()
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = L.sum() + Fb / 2.0 * (np.log(invL).sum() - invL.sum() - (alpha ** 2).sum() + D * K)
        elbos.append(elbo)
        if i >= 1 and abs(elbos[-1] - elbos[-2]) < epsilon:
            break
    return gamma, pi, elbos


def vbx(spec):
    gamma, pi, elbos = vbx_run(np.array(spec["X"], dtype=np.float64), np.array(spec["labels"], dtype=np.int64),
                               np.array(spec["phi"], dtype=np.float64), spec["Fa"], spec["Fb"],
                               spec["maxIterations"], spec["epsilon"], spec["smoothing"])
    return np.concatenate([[len(elbos)], gamma.ravel(), pi, np.array(elbos)])


def kmeans(spec):
    from sklearn.cluster import KMeans

    data = np.array(spec["data"], dtype=np.float64)
    init = np.array(spec["init"], dtype=np.float64)
    model = KMeans(n_clusters=len(init), init=init, n_init=1, algorithm="lloyd", tol=0.0,
                   max_iter=spec["maxIterations"]).fit(data)
    return np.concatenate([model.labels_.astype(np.float64), model.cluster_centers_.ravel()])


def lcg(spec):
    mask = (1 << 64) - 1
    state = spec["seed"]

    def draw():
        nonlocal state
        state = (state * 6364136223846793005 + 1442695040888963407) & mask
        return state

    def uniform(bound):
        while True:
            product = draw() * bound
            if (product & mask) >= ((1 << 64) - bound) % bound:
                return product >> 64

    values = [draw() for _ in range(spec["draws"])]
    values += [uniform(bound) for bound in spec["bounds"]]
    state = spec["seed"]
    order = list(range(spec["shuffle"]))
    for i in range(len(order) - 1):
        j = i + uniform(len(order) - i)
        order[i], order[j] = order[j], order[i]
    values += order
    return np.array([half for value in values for half in (value >> 32, value & 0xFFFFFFFF)], dtype=np.float64)


def main():
    mode, source, target = sys.argv[1:4]
    with open(source, "rb") as handle:
        spec = json.loads(handle.read())
    compute = {"logsoftmax": log_softmax, "interp": interp, "recenter": recenter, "psi": psi, "linkage": linkage,
               "fcluster": flat_clusters, "lsa": assignment_total, "vbx": vbx, "kmeans": kmeans, "lcg": lcg}[mode]
    cases = spec if isinstance(spec, list) else [spec]
    np.concatenate([np.asarray(compute(case), dtype=np.float64).ravel() for case in cases]).tofile(target)


if __name__ == "__main__":
    main()
