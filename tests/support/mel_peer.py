"""The command line of the mel peers (torchaudio's versions of our mel extractors), on one thread:

  <peer> IN OUT         reads raw little-endian float32 samples, writes the result as raw float32
                        and prints the frame count
  <peer> --time N IN    prints the median seconds of N computations (after one untimed warm-up)

A peer script calls run(mel_of, layout) with its transform (samples -> [bands, frames] tensor) and
`layout`, which turns that tensor into the array written to OUT."""
import statistics
import sys
import time

import numpy
import torch

torch.set_num_threads(1)


def run(mel_of, layout):
    if sys.argv[1] == "--time":
        repeats = int(sys.argv[2])
        samples = numpy.fromfile(sys.argv[3], dtype="<f4").copy()
        mel_of(samples)
        spent = []
        for _ in range(repeats):
            started = time.perf_counter()
            mel_of(samples)
            spent.append(time.perf_counter() - started)
        print(statistics.median(spent))
    else:
        samples = numpy.fromfile(sys.argv[1], dtype="<f4").copy()
        mel = mel_of(samples)
        layout(mel).numpy().astype("<f4").tofile(sys.argv[2])
        print(mel.shape[1])
