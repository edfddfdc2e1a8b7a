#!/usr/bin/env python3
"""The reference mel of StyleTTS2 as torchaudio computes it: MelSpectrogram(sample_rate=16000,
n_fft=2048, win_length=1200, hop_length=300, n_mels=80, power=2, norm=None, mel_scale="htk"), then
(log(1e-5 + x) + 4) / 4; written band-major ([80, frames]). Command line in
tests/support/mel_peer.py."""
import os
import sys

import torch
import torchaudio

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../support"))
import mel_peer  # noqa: E402

transform = torchaudio.transforms.MelSpectrogram(sample_rate=16000, n_fft=2048, win_length=1200, hop_length=300,
                                                 n_mels=80, power=2, norm=None, mel_scale="htk")


def mel_of(samples):
    mel = transform(torch.from_numpy(samples).unsqueeze(0))[0]
    return (torch.log(1e-5 + mel) + 4) / 4


mel_peer.run(mel_of, lambda mel: mel)
