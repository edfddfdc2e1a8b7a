#!/usr/bin/python3
"""The Cohere cache-external decoding loop written again in Python over Debian's torch, the peer of
the C++ pipeline's encoder run and decoder loop.

Reads one JSON request on standard input: the paths of the encoder's and the decoder's "model.pt",
whether the decoder takes a static self-attention mask, the cache length, whether the caches and
the logits are half precision, and a list of windows (a file of 128 x 3500 float32 mel features,
the valid frame count, the ten prompt ids, the token limit or null, the repetition penalty and the
no-repeat n-gram size). Runs the encoder on each window's features and decodes greedily with the
caches held outside the model, handing each step's updated caches to the next step, and writes one
JSON object per window: the generated ids and whether decoding stopped at the step cap.

Half-precision arrays are stored as float16 and reach the models as float32, and declared float16
outputs are rounded back to float16, as the model runtime does."""
import json
import math
import sys

import numpy as np
import torch

MASKED = -10000.0
EOS = 3


def penalise(scores, history, penalty):
    if penalty == 1.0 or not history:
        return
    p = np.float32(penalty)
    for token in set(history):
        if 0 <= token < scores.size:
            scores[token] = scores[token] / p if scores[token] >= 0 else scores[token] * p


def ban_repeats(scores, history, n):
    h = len(history)
    if n < 1 or h < n - 1:
        return
    banned = set()
    if n == 1:
        banned = set(history)
    else:
        prefix = history[h - (n - 1):]
        for i in range(0, h - n + 1):
            if history[i:i + n - 1] == prefix:
                banned.add(history[i + n - 1])
    for token in banned:
        if 0 <= token < scores.size:
            scores[token] = np.float32(-1e9)


def decode(encoder, decoder, request, window):
    cache_type = torch.float16 if request["cacheHalf"] else torch.float32
    length = request["cacheLength"]
    features = torch.from_numpy(np.fromfile(window["features"], dtype=np.float32).reshape(1, 128, 3500))
    feature_length = window["featureLength"]
    hidden = encoder(input_features=features, feature_length=torch.tensor([feature_length], dtype=torch.int32))["hidden_states"]
    frames = hidden.shape[1]
    valid = max(1, min(frames, math.ceil(feature_length * 438 / 3500)))
    cross = torch.zeros(1, 1, 1, frames, dtype=cache_type)
    cross[..., valid:] = MASKED
    caches = {}
    for layer in range(8):
        for kind in ("k", "v"):
            caches[f"{kind}_cache_{layer}"] = torch.zeros(1, 8, length, 128, dtype=cache_type)

    prompt = window["prompt"]
    budget = max(length - len(prompt) + 1, 0)
    limit = window["maxNewTokens"]
    allowed = budget if limit is None else (0 if limit < 0 else min(budget, limit))
    steps = min(length, len(prompt) + allowed - 1)
    if steps < 1:
        return [], True
    history, generated = [], []
    token = prompt[0]
    step = 0
    while True:
        if request["static"]:
            mask = torch.full((1, 1, 1, length), MASKED, dtype=cache_type)
            mask[..., :step + 1] = 0.0
        else:
            mask = torch.zeros(1, 1, 1, step + 1, dtype=cache_type)
        inputs = {name: cache.float() for name, cache in caches.items()}
        out = decoder(input_id=torch.tensor([[token]], dtype=torch.int32),
                      position_id=torch.tensor([[step]], dtype=torch.int32),
                      encoder_hidden_states=hidden, cross_attention_mask=cross.float(), attention_mask=mask.float(),
                      **inputs)
        logits = out["logits"]
        if request["logitsHalf"]:
            logits = logits.half()
        scores = logits.float().reshape(-1).numpy().copy()
        penalise(scores, history, window["penalty"])
        ban_repeats(scores, history, window["ngram"])
        best = int(np.argmax(scores))
        history.append(token)
        if step >= len(prompt) - 1:
            if best == EOS:
                return generated, False
            generated.append(best)
        for name in caches:
            caches[name] = out[name + "_out"].to(cache_type)
        if step + 1 == steps:
            return generated, True
        step += 1
        token = prompt[step] if step < len(prompt) else best


def main():
    request = json.load(sys.stdin)
    encoder = torch.jit.load(request["encoder"])
    decoder = torch.jit.load(request["decoder"])
    for window in request["windows"]:
        ids, capped = decode(encoder, decoder, request, window)
        print(json.dumps({"ids": ids, "capped": capped}))


if __name__ == "__main__":
    main()
