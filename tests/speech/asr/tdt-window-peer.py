#!/usr/bin/python3
"""The whole Parakeet TDT window written again in Python over Debian's torch: the peer of the
manager's single-window transcription.

Reads one JSON request on standard input: the paths of the preprocessor's, encoder's, prediction
network's and joint's "model.pt", the encoder width, the LSTM layer count, the blank id, the duration
bins and a list of recordings (16 kHz samples). Each recording is aligned to whole 1,280-sample
frames when that stays within 240,000 samples, padded with zeros to 240,000, run through the
preprocessor with its length, the encoder, and the greedy loop of tdt-greedy-peer.py over the
frames holding audio (a last window: the final flush runs). Writes one JSON object per recording:
tokens and frames."""
import importlib.util
import json
import pathlib
import sys

import torch

WINDOW = 240000
FRAME = 1280

spec = importlib.util.spec_from_file_location("tdt_greedy_peer", pathlib.Path(__file__).with_name("tdt-greedy-peer.py"))
greedy = importlib.util.module_from_spec(spec)
spec.loader.exec_module(greedy)

request = json.load(sys.stdin)
greedy.configure(request)
preprocessor = torch.jit.load(request["preprocessor"])
encoder = torch.jit.load(request["encoder"])

for recording in request["recordings"]:
    samples = recording["samples"]
    count = len(samples)
    aligned = -(-count // FRAME) * FRAME
    length = aligned if count < aligned <= WINDOW else count
    audio = torch.zeros(1, WINDOW)
    audio[0, :count] = torch.tensor(samples, dtype=torch.float32)
    mel = preprocessor(audio, torch.tensor([length], dtype=torch.int32))
    encoded = encoder(mel["mel"], mel["mel_length"])
    valid = int(encoded["encoder_length"].reshape(-1)[0])
    frames = min(-(-length // FRAME), valid)
    window = greedy.Window({"frames": valid, "length": frames, "encoder": encoded["encoder"][:, :, :valid].contiguous()})
    result = window.decode(10, 150, 5, True)
    print(json.dumps({"tokens": result["tokens"], "frames": result["frames"]}))
