#!/usr/bin/python3
"""An independent greedy per-frame transducer loop over a multilingual Nemotron variant folder.

Usage: multilingual_peer.py <mel file> <chunks> <mel frames per chunk> (<variant folder> <output file>)...

The mel file holds float32 values [chunks, mel bands, frames]: each chunk's own mel features. For
every chunk the encoder input is the previous chunk's last pre-encode-cache frames followed by the
chunk's first frames, zeros elsewhere; the plain encoder's caches carry over. Each encoder frame is
decoded with at most ten non-blank tokens; the prediction network's state and last token advance
only on a non-blank token. The step model is the first present of decoder_joint_noencproj (with the
projected frame), decoder_joint_argmax, decoder_joint, then the bare decoder and joint.
Writes, for each folder, JSON: a list of [token id, encoder frame] pairs.
"""
import json
import os
import sys

import torch


def main():
    mel_path, chunks, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    for at in range(4, len(sys.argv), 2):
        decode(sys.argv[at], mel_path, chunks, frames, sys.argv[at + 1])


def decode(folder, mel_path, chunks, frames, output):
    with open(os.path.join(folder, "metadata.json")) as handle:
        meta = json.load(handle)
    bands, total, carried = meta["mel_features"], meta["total_mel_frames"], meta["pre_encode_cache"]
    blank, prompt = meta["blank_idx"], meta["default_prompt_id"]

    def load(name):
        path = os.path.join(folder, name + ".mlmodelc", "model.pt")
        return torch.jit.load(path) if os.path.exists(path) else None

    encoder = load("encoder")
    projected_step, argmax_step, logits_step = load("decoder_joint_noencproj"), load("decoder_joint_argmax"), load("decoder_joint")
    decoder, joint = load("decoder"), load("joint")

    with open(mel_path, "rb") as handle:
        raw = handle.read()
    mels = torch.frombuffer(bytearray(raw), dtype=torch.float32).reshape(chunks, bands, frames)

    cache_channel = torch.zeros(meta["cache_channel_shape"])
    cache_time = torch.zeros(meta["cache_time_shape"])
    cache_len = torch.tensor([1], dtype=torch.int32)
    h = torch.zeros([meta["decoder_layers"], 1, meta["decoder_hidden"]])
    c = torch.zeros([meta["decoder_layers"], 1, meta["decoder_hidden"]])
    last = blank
    mel_cache = None
    base = 0
    emitted = []
    for index in range(chunks):
        mel = mels[index:index + 1]
        features = torch.zeros([1, bands, total])
        if mel_cache is not None:
            features[:, :, :mel_cache.shape[2]] = mel_cache
        fresh = min(total - carried, frames)
        features[:, :, carried:carried + fresh] = mel[:, :, :fresh]
        out = encoder(features, torch.tensor([total], dtype=torch.int32), cache_channel, cache_time, cache_len,
                      torch.tensor([prompt], dtype=torch.int32))
        cache_channel, cache_time, cache_len = out["cache_channel_out"], out["cache_time_out"], out["cache_len_out"]
        mel_cache = mel[:, :, frames - min(frames, carried):]
        encoded = out["encoded"].float()
        projection = out.get("encoder_proj")
        for t in range(encoded.shape[2]):
            step = encoded[:, :, t:t + 1].contiguous()
            for _ in range(10):
                token = torch.tensor([[last]], dtype=torch.int32)
                length = torch.tensor([1], dtype=torch.int32)
                if projected_step is not None and projection is not None:
                    result = projected_step(token, length, h, c, projection[:, t:t + 1, :].float().contiguous())
                    chosen = int(torch.argmax(result["logits"].flatten()))
                elif argmax_step is not None:
                    result = argmax_step(token, length, h, c, step)
                    chosen = int(result["token_id"].flatten()[0])
                elif logits_step is not None:
                    result = logits_step(token, length, h, c, step)
                    chosen = int(torch.argmax(result["logits"].flatten()))
                else:
                    result = decoder(token, length, h, c)
                    logits = joint(step, result["decoder_out"][:, :, 0:1].contiguous())["logits"]
                    chosen = int(torch.argmax(logits.flatten()))
                if chosen == blank:
                    break
                emitted.append([chosen, base + t])
                h, c, last = result["h_out"], result["c_out"], chosen
        base += encoded.shape[2]
    with open(output, "w") as handle:
        json.dump(emitted, handle)


if __name__ == "__main__":
    main()
