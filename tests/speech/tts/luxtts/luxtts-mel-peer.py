#!/usr/bin/env python3
"""The LuxTTS prompt log-mel as torchaudio computes it: MelSpectrogram(sample_rate=24000,
n_fft=1024, hop_length=256, n_mels=100, power=1, norm=None, mel_scale="htk", center=True,
pad_mode="reflect"), then log(clamp(min=1e-7)); written frame-major ([frames, 100]). Command line
in tests/support/mel_peer.py."""
import os
import sys

import torch
import torchaudio

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../support"))
import mel_peer  # noqa: E402

transform = torchaudio.transforms.MelSpectrogram(sample_rate=24000, n_fft=1024, hop_length=256, n_mels=100, power=1,
                                                 norm=None, mel_scale="htk", center=True, pad_mode="reflect")


def mel_of(samples):
    return torch.log(torch.clamp(transform(torch.from_numpy(samples).unsqueeze(0))[0], min=1e-7))


mel_peer.run(mel_of, lambda mel: mel.transpose(0, 1).contiguous())
