#!/usr/bin/python3
"""Independent log-mel reference in double precision with NumPy.

usage: mel_reference.py SETTINGS_JSON AUDIO_F32 OUT_F64
Settings: sampleRate, nMels, nFFT, hop, win, preemph, last, logFloor, clamped, periodic,
mode ("offline" | "center" | "prePadded"), frames (optional), runningMean (optional: base-10
logarithms with each band's running mean over the frames so far, the current frame included,
subtracted), perFeatureValidFrames (optional: each band normalised to zero mean and unit deviation,
n - 1 or 1 for a single frame, plus 1e-5, over that many leading frames, and the later frames set
to 0). Writes frames x nMels float64 values (frame-major) and prints the frame count.
"""
import json
import math
import sys

import numpy as np


def hann(n, periodic):
    if n == 0:
        return np.zeros(0)
    d = n if periodic else n - 1
    return 0.5 * (1.0 - np.cos(2.0 * math.pi * np.arange(n) / d))


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    lin = f / (200.0 / 3.0)
    log = 1000.0 / (200.0 / 3.0) + np.log(np.maximum(f, 1e-12) / 1000.0) / (math.log(6.4) / 27.0)
    return np.where(f < 1000.0, lin, log)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    knee = 1000.0 / (200.0 / 3.0)
    return np.where(m >= knee, 1000.0 * np.exp((m - knee) * (math.log(6.4) / 27.0)), m * (200.0 / 3.0))


def filterbank(sr, n_fft, n_mels):
    hz = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2.0), n_mels + 2))
    bins = sr * np.arange(n_fft // 2 + 1) / n_fft
    fb = np.zeros((n_mels, bins.size))
    for i in range(n_mels):
        lo, ce, up = hz[i], hz[i + 1], hz[i + 2]
        scale = 2.0 / (up - lo)
        rising = (bins >= lo) & (bins < ce)
        falling = ~rising & (bins >= ce) & (bins <= up)
        fb[i, rising] = scale * (bins[rising] - lo) / (ce - lo)
        fb[i, falling] = scale * (up - bins[falling]) / (up - ce)
    return fb


def main():
    cfg = json.loads(sys.argv[1])
    audio = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
    n_fft, hop, win = cfg["nFFT"], cfg["hop"], cfg["win"]
    window = hann(win, cfg["periodic"])
    mode = cfg["mode"]
    length = audio.size
    if mode == "offline":
        signal = audio
        frames = max(int(math.trunc((length - win) / hop)) + 1, 0)
        offset = 0
    else:
        pad = n_fft // 2 if mode == "center" else 0
        emphasised = audio.copy()
        if cfg["preemph"] != 0.0 and length > 0:
            emphasised[0] = audio[0] - cfg["preemph"] * cfg["last"]
            emphasised[1:] = audio[1:] - cfg["preemph"] * audio[:-1]
        signal = np.concatenate([np.zeros(pad), emphasised, np.zeros(pad)])
        if mode == "center":
            frames = int(math.trunc((length + 2 * pad - win) / hop)) + 1
        else:
            frames = max(int(math.trunc((length - n_fft) / hop)) + 1, 0)
        if cfg.get("frames") is not None:
            frames = cfg["frames"]
        offset = (n_fft - win) // 2
    fb = filterbank(cfg["sampleRate"], n_fft, cfg["nMels"])
    out = np.zeros((max(frames, 0), cfg["nMels"]))
    for t in range(max(frames, 0)):
        frame = np.zeros(n_fft)
        start = t * hop + offset
        piece = signal[start:start + win] if start < signal.size else np.zeros(0)
        frame[offset:offset + piece.size] = piece * window[:piece.size]
        power = np.abs(np.fft.rfft(frame)) ** 2
        energy = fb @ power
        if cfg["clamped"]:
            out[t] = np.log(np.maximum(energy, cfg["logFloor"]))
        else:
            out[t] = np.log(energy + cfg["logFloor"])
    if cfg.get("runningMean"):
        out = out / math.log(10.0)
        mean = np.zeros(cfg["nMels"])
        for t in range(out.shape[0]):
            mean += (out[t] - mean) / (t + 1)
            out[t] = out[t] - mean
    valid = cfg.get("perFeatureValidFrames")
    if valid is not None:
        if valid < 1:
            out[:] = 0.0
        else:
            head = out[:valid]
            mean = head.mean(axis=0)
            variance = ((head - mean) ** 2).sum(axis=0) / (valid - 1 if valid > 1 else 1)
            out[:valid] = (head - mean) / (np.sqrt(variance) + 1e-5)
            out[valid:] = 0.0
    out.astype(np.float64).tofile(sys.argv[3])
    print(frames)


if __name__ == "__main__":
    main()
