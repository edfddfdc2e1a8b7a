#!/usr/bin/env python3
"""The reference mel of StyleTTS2 as torchaudio computes it: MelSpectrogram(sample_rate=16000,
n_fft=2048, win_length=1200, hop_length=300, n_mels=80, power=2, norm=None, mel_scale="htk"), then
(log(1e-5 + x) + 4) / 4, on one thread.

  styletts2-mel-peer.py IN OUT         reads raw little-endian float32 samples, writes the
                                       [80, frames] result as raw float32 (band-major) and prints
                                       the frame count
  styletts2-mel-peer.py --time N IN    prints the median seconds of N computations (after one
                                       untimed warm-up)"""
import statistics
import sys
import time

import numpy
import torch
import torchaudio

torch.set_num_threads(1)
transform = torchaudio.transforms.MelSpectrogram(sample_rate=16000, n_fft=2048, win_length=1200, hop_length=300,
                                                 n_mels=80, power=2, norm=None, mel_scale="htk")


def mel_of(samples):
    mel = transform(torch.from_numpy(samples).unsqueeze(0))[0]
    return (torch.log(1e-5 + mel) + 4) / 4


if sys.argv[1] == "--time":
    repeats = int(sys.argv[2])
    samples = numpy.fromfile(sys.argv[3], dtype="<f4").copy()
    mel_of(samples)
    spent = []
    for _ in range(repeats):
        started = time.perf_counter()
        mel_of(samples)
        spent.append(time.perf_counter() - started)
    print(statistics.median(spent))
else:
    samples = numpy.fromfile(sys.argv[1], dtype="<f4").copy()
    mel = mel_of(samples)
    mel.numpy().astype("<f4").tofile(sys.argv[2])
    print(mel.shape[1])
