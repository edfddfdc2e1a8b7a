#!/usr/bin/python3
"""Independent NumPy reference (double precision) of the Cohere log-mel features: pre-emphasis,
centred zero padding, a symmetric Hann window centred in a power-of-two frame, |rfft|^magPower, a
Slaney-normalised triangular filter bank, ln(guard + energy), per-band mean and variance
normalisation over the frames that hold audio (variance divisor V - 1), and zeros after them.

usage: cohere_mel_reference.py SETTINGS_JSON AUDIO_F32 OUT_F64
Settings: sampleRate, winLength, hopLength, nMels, fMin, fMax, preemph, magPower, logZeroGuard,
cmvnEpsilon. Writes nMels x T float64 values (band-major) and prints "T V".
With --time N it computes the features N times and prints the median seconds of one computation.
"""
import json
import math
import sys
import time

import numpy as np


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    return np.where(f < 1000.0, f / (200.0 / 3.0), 15.0 + np.log(np.maximum(f, 1e-30) / 1000.0) / (math.log(6.4) / 27.0))


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m < 15.0, m * (200.0 / 3.0), 1000.0 * np.exp((m - 15.0) * (math.log(6.4) / 27.0)))


def filterbank(sr, n_fft, n_mels, f_min, f_max):
    bins = sr * np.arange(n_fft // 2 + 1) / n_fft
    hz = mel_to_hz(np.linspace(hz_to_mel(f_min), hz_to_mel(f_max), n_mels + 2))
    fb = np.zeros((n_mels, bins.size))
    for j in range(n_mels):
        lo, ce, up = hz[j], hz[j + 1], hz[j + 2]
        inside = (bins >= lo) & (bins <= up)
        falling = inside & (bins > ce)
        rising = inside & ~falling
        fb[j, rising] = (bins[rising] - lo) / max(ce - lo, 1e-10)
        fb[j, falling] = (up - bins[falling]) / max(up - ce, 1e-10)
        fb[j] *= 2e10 if up - lo <= 1e-10 else 2.0 / (up - lo)
    return fb


def features(cfg, audio):
    win = cfg["winLength"]
    n_fft = 2
    while n_fft < win:
        n_fft *= 2
    hop = cfg["hopLength"]
    n = audio.size
    y = audio.copy()
    if cfg["preemph"] != 0.0 and n >= 2:
        y[1:] = audio[1:] - cfg["preemph"] * audio[:-1]
    pad = n_fft // 2
    padded = np.concatenate([np.zeros(pad), y, np.zeros(pad)])
    frames = (padded.size - n_fft) // hop + 1
    window = np.zeros(n_fft)
    offset = (n_fft - win) // 2
    window[offset:offset + win] = 0.5 * (1.0 - np.cos(2.0 * math.pi * np.arange(win) / (win - 1)))
    index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spectrum = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** cfg["magPower"]
    fb = filterbank(cfg["sampleRate"], n_fft, cfg["nMels"], cfg["fMin"], cfg["fMax"])
    logs = np.log(cfg["logZeroGuard"] + fb @ spectrum.T)
    valid = n // hop
    if valid > 1:
        part = logs[:, :valid]
        mean = part.mean(axis=1, keepdims=True)
        std = np.sqrt(((part - mean) ** 2).sum(axis=1, keepdims=True) / (valid - 1))
        std = np.where(np.isfinite(std), std, 0.0)
        logs[:, :valid] = (part - mean) / (cfg["cmvnEpsilon"] + std)
    logs[:, valid:] = 0.0
    return logs, frames, valid


def main():
    args = sys.argv[1:]
    repeats = 0
    if args[0] == "--time":
        repeats = int(args[1])
        args = args[2:]
    cfg = json.loads(args[0])
    audio = np.fromfile(args[1], dtype=np.float32).astype(np.float64)
    if repeats:
        spent = []
        for _ in range(repeats):
            start = time.perf_counter()
            features(cfg, audio)
            spent.append(time.perf_counter() - start)
        print(sorted(spent)[len(spent) // 2])
        return
    logs, frames, valid = features(cfg, audio)
    logs.astype(np.float64).tofile(args[2])
    print(frames, valid)


if __name__ == "__main__":
    main()
