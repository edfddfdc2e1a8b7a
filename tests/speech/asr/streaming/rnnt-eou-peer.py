#!/usr/bin/python3
"""The end-of-utterance transducer loop written again in Python over Debian's torch, the peer of the
C++ decoder.

Reads one JSON request on standard input: the paths of the prediction network's, the joint
decision's and (optionally) the fused model's "model.pt", the encoder width and a list of chunks
(encoder output as [hidden][frames] values, frame count, frame cap or null). Decodes the chunks in
order with one carried state (zero, last token = blank 1026 at the start), at most two tokens a
frame, stopping a chunk at the end-of-utterance token 1024, and writes one JSON object per chunk:
tokens, frames and whether the end of utterance was chosen."""
import json
import sys

import torch

BLANK = 1026
EOU = 1024
MAX_SYMBOLS = 2

request = json.load(sys.stdin)
decoder = torch.jit.load(request["decoder"])
joint = torch.jit.load(request["joint"])
fused = torch.jit.load(request["fused"]) if request.get("fused") else None
hidden = request["hidden"]

h = torch.zeros(1, 1, 640)
c = torch.zeros(1, 1, 640)
last = BLANK
results = []
for chunk in request["chunks"]:
    frames = chunk["frames"]
    encoder = torch.tensor(chunk["encoder"], dtype=torch.float32).reshape(1, hidden, frames)
    end = frames if chunk["valid"] is None else min(frames, chunk["valid"])
    result = {"tokens": [], "frames": [], "eou": False}
    for t in range(end):
        step = encoder[:, :, t:t + 1].contiguous()
        for _ in range(MAX_SYMBOLS):
            targets = torch.tensor([[last]], dtype=torch.int32)
            if fused is not None:
                out = fused(targets, h, c, step)
                token = int(out["token_id"].reshape(-1)[0])
                new_h, new_c = out["h_out"], out["c_out"]
            else:
                out = decoder(targets, torch.tensor([1], dtype=torch.int32), h, c)
                prediction = out["decoder"]
                if prediction.dim() == 3 and prediction.size(2) >= 2:
                    prediction = prediction[:, :, -1:].contiguous()
                token = int(joint(step, prediction)["token_id"].reshape(-1)[0])
                new_h, new_c = out["h_out"], out["c_out"]
            if token == EOU:
                result["eou"] = True
                break
            if token == BLANK:
                break
            result["tokens"].append(token)
            result["frames"].append(t)
            last, h, c = token, new_h, new_c
        if result["eou"]:
            break
    results.append(result)
json.dump(results, sys.stdout)
