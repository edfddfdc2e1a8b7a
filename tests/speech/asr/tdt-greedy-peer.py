#!/usr/bin/python3
"""The TDT greedy loop written again in Python over Debian's torch, the peer of the C++ decoder.

Reads one JSON request on standard input: the paths of the prediction network's and the joint's
"model.pt", the encoder width, the LSTM layer count, the blank id, the duration bins and a list of
windows (encoder output as [hidden][frames] values, frame count, symbol and token limits, blank
limit, whether it is the last window). Decodes each window from a fresh state (primed on the blank)
and writes one JSON object per window: tokens, frames, durations and confidences. A window may give
a "length" below its frame count: the frames the loop decodes (the rest is only read by the flush).

The greedy loop (Window) is also used by the whole-window peer, tdt-window-peer.py."""
import json
import math
import sys

import torch

decoder = joint = None
hidden = layers = blank = bins = None


def configure(request):
    """Loads the two models and the settings every Window reads."""
    global decoder, joint, hidden, layers, blank, bins
    decoder = torch.jit.load(request["decoder"])
    joint = torch.jit.load(request["joint"])
    hidden = request["hidden"]
    layers = request["layers"]
    blank = request["blank"]
    bins = request["bins"]


class Window:
    def __init__(self, window):
        self.frames = window["frames"]
        self.length = window.get("length", self.frames)
        encoder = window["encoder"]
        if not isinstance(encoder, torch.Tensor):
            encoder = torch.tensor(encoder, dtype=torch.float32)
        self.encoder = encoder.reshape(1, hidden, self.frames)
        self.h = torch.zeros(layers, 1, 640)
        self.c = torch.zeros(layers, 1, 640)
        self.result = {"tokens": [], "frames": [], "durations": [], "confidences": []}

    def predict(self, token):
        out = decoder(torch.tensor([[token]], dtype=torch.int32), torch.tensor([1], dtype=torch.int32), self.h, self.c)
        self.h, self.c = out["h_out"], out["c_out"]
        return out["decoder"].reshape(1, 640, 1)

    def joint_at(self, frame, prediction):
        out = joint(self.encoder[:, :, frame:frame + 1].contiguous(), prediction)
        token = int(out["token_id"].reshape(-1)[0])
        probability = float(out["token_prob"].reshape(-1)[0])
        confidence = 0.0 if not math.isfinite(probability) else min(max(probability, 0.0), 1.0)
        duration_class = int(out["duration"].reshape(-1)[0])
        if not 0 <= duration_class < len(bins):
            raise ValueError("duration class out of range")
        return token, confidence, bins[duration_class]

    def emit(self, token, frame, confidence, duration):
        self.result["tokens"].append(token)
        self.result["frames"].append(frame)
        self.result["durations"].append(duration)
        self.result["confidences"].append(confidence)

    def decode(self, max_symbols, max_tokens, blank_limit, last):
        length = self.length
        last_frame = length - 1
        view_last = self.frames - 1
        prediction = self.predict(blank)
        t, symbols, last_emission, accepted = 0, 0, -1, 0
        while t < length:
            token, confidence, duration = self.joint_at(min(t, last_frame), prediction)
            if token != blank and duration == 0 and t == last_emission and symbols > 0:
                duration = 1
            advance = (duration if duration >= 2 else 1) if token == blank else duration
            ahead = t + advance
            while token == blank and ahead < length:
                t = ahead
                token, confidence, duration = self.joint_at(min(t, last_frame), prediction)
                advance = max(duration, 1) if token == blank else duration
                ahead = t + advance
            if ahead >= length or token == blank:
                t = ahead
                continue
            accepted += 1
            if accepted > max_tokens:
                t = ahead
                break
            self.emit(token, t, confidence, advance)
            prediction = self.predict(token)
            if t == last_emission:
                symbols += 1
                if symbols < max_symbols:
                    t = ahead
                    continue
            elif max_symbols > 1:
                symbols, last_emission, t = 1, t, ahead
                continue
            symbols, last_emission, t = 0, -1, min(ahead + 1, last_frame)
        if last and max_symbols >= 1 and blank_limit >= 1:
            f, blanks = t, 0
            for i in range(max_symbols):
                frame = min(view_last, [f, last_frame, max(0, length - 2)][i % 3])
                token, confidence, duration = self.joint_at(frame, prediction)
                if token == blank:
                    blanks += 1
                else:
                    self.emit(token, min(last_frame, f), confidence, duration)
                    prediction = self.predict(token)
                    blanks = 0
                f = min(length, f + max(duration, 1))
                if blanks >= blank_limit:
                    break
        return self.result


if __name__ == "__main__":
    request = json.load(sys.stdin)
    configure(request)
    for window in request["windows"]:
        result = Window(window).decode(window["maxSymbols"], window["maxTokens"], window["blankLimit"], window["last"])
        print(json.dumps(result))
