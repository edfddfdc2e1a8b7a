#!/usr/bin/env python3
"""An independent numpy float32 port of the paired Gaussian generator: SplitMix64 with Python
integers, 24-bit draws, uniforms (d + 1) / 2^24 and the Box-Muller pair (cos, then sin) in float32.
Every arithmetic step is a float32 operation; log, cos and sin are the correctly rounded float32
results (evaluated in float64, then rounded once), because numpy's own float32 kernels for them
may miss by a unit in the last place, which the square root and the product can spread further.
Usage: paired-gaussian-peer.py SEED PAIRS OUT; writes 2 x PAIRS little-endian float32 values."""
import sys

import numpy as np

MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def draws(seed, count):
    state = seed if seed != 0 else GOLDEN
    out = np.empty(count, dtype=np.uint32)
    for i in range(count):
        state = (state + GOLDEN) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        out[i] = z >> 40
    return out


def rounded(function, values):
    """The float32 values of `function` rounded once from float64."""
    return function(values.astype(np.float64)).astype(np.float32)


def main():
    seed, pairs, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    d = draws(seed, 2 * pairs)
    u = (d.astype(np.float32) + np.float32(1)) / np.float32(2 ** 24)
    u1, u2 = u[0::2], u[1::2]
    r = np.sqrt(np.float32(-2) * rounded(np.log, u1))
    theta = u2 * np.float32(6.2831855)
    values = np.empty(2 * pairs, dtype=np.float32)
    values[0::2] = r * rounded(np.cos, theta)
    values[1::2] = r * rounded(np.sin, theta)
    assert values.dtype == np.float32
    values.astype('<f4').tofile(path)


if __name__ == "__main__":
    main()
