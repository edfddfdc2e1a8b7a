#!/usr/bin/python3
"""The Canary window chain and greedy decoding loop written again in Python over Debian's torch,
the peer of the C++ recognizer's window path.

Reads one JSON request on standard input: the folders of the preprocessor, encoder, decoder and
projection (each holding "model.pt" and its description "coremldata.bin") and a list of windows
(a file of float32 samples, at most 240000, and the prompt ids). For each window: the samples
zero-padded to 240000 go through the preprocessor, its features through the encoder, 188 encoder
frames of 1024 channels and a mask of the valid frames (the reported length clamped to 1..188,
188 without one) form the decoder context, and the decoder and projection run greedily over a
token sequence of the decoder's declared length (128 when it declares none) until the end token
3. Writes one JSON object per window with the generated ids.

Outputs declared float16 are rounded to float16 and widened, as the model runtime does."""
import json
import sys

import numpy as np
import torch

EOS = 3
FRAMES = 188
HIDDEN = 1024
WINDOW = 240000


class Model:
    def __init__(self, folder):
        self.program = torch.jit.load(folder + "/model.pt")
        with open(folder + "/coremldata.bin") as description:
            self.description = json.load(description)
        self.half = {o["name"] for o in self.description.get("outputs", []) if o.get("dataType") == "float16"}

    def input_shape(self, name):
        for feature in self.description.get("inputs", []):
            if feature["name"] == name:
                return feature.get("shape") or []
        return []

    def __call__(self, **inputs):
        with torch.no_grad():
            outputs = self.program(**inputs)
        return {k: (v.half().float() if k in self.half else v) for k, v in outputs.items()}


def decode(models, samples, prompt):
    pre, enc, dec, proj = models
    signal = torch.zeros(1, WINDOW)
    n = min(len(samples), WINDOW)
    signal[0, :n] = torch.from_numpy(samples[:n])
    p = pre(audio_signal=signal, audio_length=torch.tensor([n], dtype=torch.int32))
    e = enc(features=p["processed"], features_length=p["processed_length"].reshape(-1)[:1].int())
    frames = e["encoder"][0, :FRAMES, :HIDDEN].float().reshape(1, FRAMES, HIDDEN)
    valid = FRAMES
    if "encoder_length" in e:
        valid = int(e["encoder_length"].reshape(-1)[0].item())
    valid = max(1, min(FRAMES, valid))
    mask = torch.zeros(1, FRAMES)
    mask[0, :valid] = 1.0
    shape = dec.input_shape("input_ids")
    length = shape[-1] if shape else 128
    ids = torch.zeros(1, length, dtype=torch.int32)
    dmask = torch.zeros(1, length)
    count = min(length, len(prompt))
    ids[0, :count] = torch.tensor(prompt[:count], dtype=torch.int32)
    dmask[0, :count] = 1.0
    tokens = []
    position = len(prompt)
    while position < length:
        states = dec(input_ids=ids, decoder_mask=dmask, encoder_embeddings=frames, encoder_mask=mask)["decoder"]
        hidden = states[0, position - 1, :HIDDEN].float().reshape(1, HIDDEN)
        logits = proj(hidden=hidden)["logits"].reshape(-1).float().numpy()
        token = int(np.argmax(logits))  # the first of equal maxima
        if token == EOS:
            break
        tokens.append(token)
        ids[0, position] = token
        dmask[0, position] = 1.0
        position += 1
    return tokens


def main():
    request = json.load(sys.stdin)
    models = tuple(Model(request[k]) for k in ("preprocessor", "encoder", "decoder", "projection"))
    for window in request["windows"]:
        samples = np.fromfile(window["audio"], dtype=np.float32)
        print(json.dumps({"ids": decode(models, samples, window["prompt"])}), flush=True)


if __name__ == "__main__":
    main()
