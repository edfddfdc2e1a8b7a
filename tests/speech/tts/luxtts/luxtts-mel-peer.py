#!/usr/bin/env python3
"""The LuxTTS prompt log-mel as torchaudio computes it: MelSpectrogram(sample_rate=24000,
n_fft=1024, hop_length=256, n_mels=100, power=1, norm=None, mel_scale="htk", center=True,
pad_mode="reflect"), then log(clamp(min=1e-7)), on one thread.

  luxtts-mel-peer.py IN OUT         reads raw little-endian float32 samples, writes the
                                    [frames, 100] result as raw float32 (frame-major) and prints
                                    the frame count
  luxtts-mel-peer.py --time N IN    prints the median seconds of N computations (after one
                                    untimed warm-up)"""
import statistics
import sys
import time

import numpy
import torch
import torchaudio

torch.set_num_threads(1)
transform = torchaudio.transforms.MelSpectrogram(sample_rate=24000, n_fft=1024, hop_length=256, n_mels=100, power=1,
                                                 norm=None, mel_scale="htk", center=True, pad_mode="reflect")


def mel_of(samples):
    mel = transform(torch.from_numpy(samples).unsqueeze(0))[0]
    return torch.log(torch.clamp(mel, min=1e-7))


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
    mel.transpose(0, 1).contiguous().numpy().astype("<f4").tofile(sys.argv[2])
    print(mel.shape[1])
