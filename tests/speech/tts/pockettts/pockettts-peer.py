#!/usr/bin/env python3
"""The references the PocketTTS model-step tests compare with, written from the arithmetic alone.

  noise <seed> <temperature> <values>
      SplitMix64 seeding, xoshiro256**, the 32-bit Lemire draw below 2^24 + 1 in Python integers, and
      the Box-Muller value of each pair of draws in numpy float32 arithmetic, its ln and cos rounded
      once from float64. One line per value:
      "<u1 draw> <u2 draw> <value bits as 8 hex digits>".
  reproject <frames> <conditioning.f32> <pinv.f32> <target.f32> <out.f32>
      conditioning (frames x 1024) @ pinv (1024 x 32) @ target.T (32 x 1024) in float32 (numpy).
  half <in.f32> <out.f16>
      the float32 values as numpy.float16, little-endian.
"""
import sys

import numpy as np

MASK = (1 << 64) - 1


def splitmix64_outputs(seed, count):
    state = seed
    for _ in range(count):
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        yield z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


class Xoshiro:
    def __init__(self, seed):
        self.s = list(splitmix64_outputs(seed, 4))

    def next(self):
        s = self.s
        result = (rotl((s[1] * 5) & MASK, 7) * 9) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def below(self, n):
        m = (self.next() & 0xFFFFFFFF) * n
        if (m & 0xFFFFFFFF) < n:
            t = ((1 << 32) - n) % n
            while (m & 0xFFFFFFFF) < t:
                m = (self.next() & 0xFFFFFFFF) * n
        return m >> 32


def uniform(r, lo, hi):
    if r == 1 << 24:
        return hi
    return (hi - lo) * (np.float32(r) * np.float32(2.0 ** -24)) + lo


def noise(seed, temperature, count):
    rng = Xoshiro(seed)
    tiny = np.float32(np.finfo(np.float32).smallest_subnormal)
    scale = np.sqrt(np.float32(temperature))
    with np.errstate(all="ignore"):
        for _ in range(count):
            a = rng.below((1 << 24) + 1)
            b = rng.below((1 << 24) + 1)
            u1 = uniform(a, tiny, np.float32(1.0))
            u2 = uniform(b, np.float32(0.0), np.float32(1.0))
            # ln and cos of the float32 arguments, evaluated in float64 and rounded once to float32
            # (correctly rounded but for rare ties); the other steps are float32 operations.
            radius = np.sqrt(np.float32(-2.0) * np.float32(np.log(np.float64(np.float32(u1)))))
            angle = np.float32(np.cos(np.float64(np.float32(u2) * np.float32(6.283185))))
            value = np.float32(scale * np.float32(radius * angle))
            print(a, b, format(int(np.array(value, dtype=np.float32).view(np.uint32)), "08x"))


def reproject(frames, conditioning, pinv, target, out):
    c = np.fromfile(conditioning, dtype="<f4").reshape(frames, 1024)
    p = np.fromfile(pinv, dtype="<f4").reshape(1024, 32)
    t = np.fromfile(target, dtype="<f4").reshape(1024, 32)
    (c @ p @ t.T).astype("<f4").tofile(out)


def half(source, out):
    np.fromfile(source, dtype="<f4").astype("<f2").tofile(out)


def main():
    if sys.argv[1] == "noise":
        noise(int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "reproject":
        reproject(int(sys.argv[2]), *sys.argv[3:7])
    elif sys.argv[1] == "half":
        half(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
