#!/usr/bin/env python3
"""The reference mel of StyleTTS2 as torchaudio computes it: MelSpectrogram(sample_rate=16000,
n_fft=2048, win_length=1200, hop_length=300, n_mels=80, power=2, norm=None, mel_scale="htk"), then
(log(1e-5 + x) + 4) / 4. Reads raw little-endian float32 samples, writes the [80, frames] result
as raw float32 (band-major) and prints the frame count."""
import sys

import numpy
import torch
import torchaudio

torch.set_num_threads(1)
samples = numpy.fromfile(sys.argv[1], dtype="<f4")
transform = torchaudio.transforms.MelSpectrogram(sample_rate=16000, n_fft=2048, win_length=1200, hop_length=300,
                                                 n_mels=80, power=2, norm=None, mel_scale="htk")
mel = transform(torch.from_numpy(samples.copy()).unsqueeze(0))[0]
mel = (torch.log(1e-5 + mel) + 4) / 4
mel.numpy().astype("<f4").tofile(sys.argv[2])
print(mel.shape[1])
