#!/usr/bin/env python3
"""Prints the one table `make bench` ends with: the figures that matter, each beside its peer and
its goal, read from the JSON files the benchmark programs wrote into the folder given."""
import json
import pathlib
import sys


def load(folder):
    runs = {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        for run in data.get("benchmarks", []):
            if run.get("error_occurred"):
                continue
            name = run.get("name", "")
            aggregate = run.get("aggregate_name")
            if aggregate and aggregate != "mean":
                runs.setdefault(name.rsplit("_", 1)[0], {})[aggregate] = run
                continue
            key = run.get("run_name", name) if aggregate else name
            runs.setdefault(key, {})["run"] = run
    return runs


def find(runs, prefix):
    for name, entry in runs.items():
        if name.startswith(prefix) and "run" in entry:
            return entry
    return None


def value(runs, prefix, field):
    entry = find(runs, prefix)
    if entry is None or field not in entry["run"]:
        return None
    return entry["run"][field]


def repeated(runs, prefix, field):
    """The (median, min, max) of a field over the repetitions of the run named by `prefix` (benchmarks
    that report their repetitions as aggregates); the plain value three times for a single run;
    None when the run or field is missing."""
    entry = find(runs, prefix)
    if entry is None:
        return None
    picked = [entry.get(name, {}).get(field) for name in ("median", "min", "max")]
    if all(v is not None for v in picked):
        return tuple(picked)
    if field in entry["run"]:
        return (entry["run"][field],) * 3
    return None


def fmt_spread(figures, digits=2, unit=""):
    """'1.80 (1.57 to 1.88)': the median with the least and most of the repetitions."""
    if figures is None:
        return "-"
    median, low, high = figures
    if low == high:
        return fmt(median, unit, digits)
    return f"{fmt(median, unit, digits)} ({fmt(low, '', digits)} to {fmt(high, '', digits)})"


def milliseconds(runs, prefix, field="real_time"):
    """A time of the run named by `prefix` in milliseconds, whatever unit the run reported."""
    entry = find(runs, prefix)
    if entry is None or field not in entry["run"]:
        return None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}.get(entry["run"].get("time_unit", "ns"), 1e-6)
    return entry["run"][field] * scale


def slowest(runs, prefixes, field="cpu_time"):
    """The largest time in milliseconds among the runs whose names start with one of `prefixes`,
    and that run's name."""
    worst = (None, "-")
    for name, entry in runs.items():
        if "run" not in entry or not any(name.startswith(p) for p in prefixes) or field not in entry["run"]:
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}.get(entry["run"].get("time_unit", "ns"), 1e-6)
        ms = entry["run"][field] * scale
        if worst[0] is None or ms > worst[0]:
            worst = (ms, name)
    return worst


def beside_floor(runs, name, ours_field, floor_field, label, peer, goal):
    """A row of a figure measured beside its floor: ours with its ratio to the floor, the floor."""
    ours = value(runs, name, ours_field)
    floor = value(runs, name, floor_field)
    ratio = value(runs, name, "ratio")
    return (label, fmt(ours, "", 1) + (f" (x {ratio:.2f} the floor)" if ratio is not None else ""),
            f"{peer} {fmt(floor, '', 1)}", goal)


def chunk_host_row(runs, name, label):
    """A row of an engine's time per chunk around its models (counters host_ms_*, host_pct_median,
    audio_ms) as a share of the chunk's audio."""
    host_ms = value(runs, name, "host_ms_median")
    host_pct = value(runs, name, "host_pct_median")
    audio_ms = value(runs, name, "audio_ms")
    return (label, fmt(host_pct, " %", 3) + (f" ({host_ms:.2f} ms of {audio_ms / 1000:.1f} s)"
                                             if host_ms is not None and audio_ms else ""),
            min_median_max(runs, name, "host_ms", 2), "< 1 %")


def min_median_max(runs, prefix, name, digits=1):
    """"min / median / max" of a figure measured in alternating runs (counters <name>_min, ...)."""
    values = [value(runs, prefix, f"{name}_{which}") for which in ("min", "median", "max")]
    if any(v is None for v in values):
        return "-"
    return " / ".join(f"{v:,.{digits}f}" for v in values)


def fmt(number, unit="", digits=1):
    if number is None:
        return "-"
    return f"{number:,.{digits}f}{unit}"


def build_time_rows(path):
    """What a CI run costs, as scripts/build-time --record last measured it (each figure beside the
    first one recorded for the same kind of run, the figure before the build was made cheaper)."""
    try:
        runs = json.loads(path.read_text())
    except (OSError, ValueError):
        runs = []
    def pick(kind, pinned):
        matching = [r for r in runs if r.get("run") == kind and (r.get("cores", "all") != "all") == pinned]
        return (matching[0], matching[-1]) if matching else (None, None)
    def minutes(run, field):
        return None if run is None else run[field] / 60.0
    def said(run, field):
        if run is None:
            return "-"
        where = f"{run['jobs']} jobs" + (f", cores {run['cores']}" if run.get("cores") not in (None, "all") else "")
        return f"{minutes(run, field):.1f} ({run['commit']}, {where})"
    rows = []
    for label, kind, pinned, field, goal in (
            ("cold .ci/run, all cores (min)", "cold", False, "wall_s", "<= 25 at 8 jobs, idle"),
            ("cold .ci/run, 2 pinned cores (min)", "cold", True, "wall_s", "<= 60"),
            ("warm .ci/run after a one-file change (min)", "warm", False, "wall_s", "<= 5 at 8 jobs"),
            ("test phase, 2 pinned cores (min)", "cold", True, "tests_s", "<= 15")):
        first, last = pick(kind, pinned)
        before = f"before: {said(first, field)}" if first is not None and first is not last else "-"
        rows.append((label, said(last, field), before, goal))
    first, last = pick("cold", True)
    if last is not None:
        rows.append(("tests passed in the last cold run", f"{last['tests_passed']:,}",
                     f"before: {first['tests_passed']:,}" if first is not last else "-", "the same count before and after"))
    return rows


def main(folder):
    runs = load(folder)
    rows = []

    mel = value(runs, "BM_MelFlatMelMajor/10", "x realtime")
    rows.append(("log-mel features, flat, 10 s (x real time, one core)", fmt(mel, "x", 0), "-", ">= 1000x"))
    allocs = value(runs, "BM_MelFlatMelMajor/10", "allocs/frame")
    rows.append(("log-mel allocations per frame, flat", fmt(allocs, "", 3), "-", "0"))
    estimated = value(runs, "BM_PowerSpectrumEstimatedPlan/512", "real_time")
    timed = value(runs, "BM_PowerSpectrumTimedPlan/512", "real_time")
    rows.append(("512-point power spectrum, estimated plan (ns)", fmt(estimated, "", 0),
                 f"timed plan {fmt(timed, '', 0)}", "reproducible; close to the timed plan"))

    ours = value(runs, "BM_ConvertFile/48000/16000", "real_time")
    sox = value(runs, "BM_SoxCommandLine/48000/16000", "real_time")
    spread = None
    entry = find(runs, "BM_ConvertFile/48000/16000")
    if entry and "cv" in entry:
        spread = 100.0 * entry["cv"].get("real_time", 0.0)
    rows.append(("60 s file 48 -> 16 kHz (ms)", fmt(ours, "", 1) + (f" (spread {spread:.0f} %)" if spread is not None else ""),
                 f"sox {fmt(sox, '', 1)}", "no slower than sox; small spread"))

    overhead = value(runs, "PredictionOverhead/1048576", "overhead_pct")
    bare = value(runs, "PredictionOverhead/1048576", "bare_us")
    rows.append(("model runtime overhead, 4 MB input", fmt(overhead, " %", 1), f"bare forward {fmt(bare, ' us', 0)}",
                 "small fraction of the bare call"))
    overhead1 = value(runs, "PredictionOverhead/262144", "overhead_pct")
    rows.append(("model runtime overhead, 1 MB input", fmt(overhead1, " %", 1), "-", "small fraction of the bare call"))

    vqe_p99 = value(runs, "LocalVqeRealtime16ms", "p99_ms")
    rows.append(("enhancer 16-ms block, stream call p99 (ms, delay model)", fmt(vqe_p99, "", 3), "block 16 ms",
                 "< 1.6 ms"))
    vad_host = value(runs, "VadChunkHostTime", "host_pct")
    vad_us = value(runs, "VadChunkHostTime", "host_us")
    rows.append(("VAD host time per 256-ms chunk (% of the chunk)",
                 fmt(vad_host, " %", 3) + (f" ({vad_us:.0f} us)" if vad_us is not None else ""), "-", "< 1 %"))

    sortformer_ms = value(runs, "SortformerStreamingChunk", "ours_ms_median")
    sortformer_pct = value(runs, "SortformerStreamingChunk", "ours_pct_median")
    rows.append(("Sortformer streaming, our time per 0.48-s chunk, null model (ms)",
                 fmt(sortformer_ms, "", 3) + (f" ({sortformer_pct:.2f} % of the chunk)" if sortformer_pct is not None else ""),
                 min_median_max(runs, "SortformerStreamingChunk", "ours_ms", 3), "< 2 ms (0.4 %)"))
    lseend_ms = value(runs, "LSEENDStreamingChunk", "ours_ms_median")
    lseend_pct = value(runs, "LSEENDStreamingChunk", "ours_pct_median")
    lseend_copies = value(runs, "LSEENDStreamingChunk", "state_copies")
    rows.append(("LS-EEND streaming, our time per 0.1-s chunk, null model (ms)",
                 fmt(lseend_ms, "", 3) + (f" ({lseend_pct:.2f} % of the chunk)" if lseend_pct is not None else "")
                 + (f", state copies {lseend_copies:.0f}" if lseend_copies is not None else ""),
                 min_median_max(runs, "LSEENDStreamingChunk", "ours_ms", 3), "< 1 % of the chunk, no state copy"))
    nemotron3_ms = value(runs, "Nemotron3StreamingChunk", "ours_ms_median")
    nemotron3_pct = value(runs, "Nemotron3StreamingChunk", "ours_pct_median")
    rows.append(("Nemotron 3 streaming (fast), our time per 0.72-s chunk, null model (ms)",
                 fmt(nemotron3_ms, "", 3) + (f" ({nemotron3_pct:.2f} % of the chunk)" if nemotron3_pct is not None else ""),
                 min_median_max(runs, "Nemotron3StreamingChunk", "ours_ms", 3), "< 7.2 ms (1 %)"))
    rows.append(beside_floor(runs, "OfflineSegmentation1h", "ours_ms", "floor_ms",
                             "offline segmentation, 1 h (1,800 windows), null model: our time (ms)",
                             "memcpy of every window", "<= 2 x the floor"))
    rows.append(("offline segmentation, 1 h: ours / floor of each alternating run, min / median / max",
                 fmt(value(runs, "OfflineSegmentation1h", "pair_ratio_median"), "", 2),
                 min_median_max(runs, "OfflineSegmentation1h", "pair_ratio", 2), "<= 2"))
    # The offline diarizer end to end, 1 h of a WAV file with the tiny forged models.
    wall = value(runs, "OfflineDiarizer1h", "prepare_wall_s")
    segmentation = value(runs, "OfflineDiarizer1h", "segmentation_s")
    extraction = value(runs, "OfflineDiarizer1h", "extraction_s")
    rows.append(("offline diarizer, 1 h, tiny models: prepare wall time (s)",
                 fmt(wall, "", 1) + (f" (x {value(runs, 'OfflineDiarizer1h', 'overlap'):.2f} the two workers' sum)"
                                     if wall is not None else ""),
                 f"segmentation {fmt(segmentation, '', 1)} + extraction {fmt(extraction, '', 1)}",
                 "< segmentation + extraction"))
    rows.append(("offline diarizer, 1 h: cluster stage (s)", fmt(value(runs, "OfflineDiarizer1h", "cluster_s"), "", 2),
                 "-", "-"))
    cold_growth = value(runs, "OfflineDiarizer1h", "peak_rss_growth_cold_mb")
    rows.append(("offline diarizer, 1-h file, models prewarmed: peak RSS growth (MB)",
                 fmt(value(runs, "OfflineDiarizer1h", "peak_rss_growth_mb"), "", 1),
                 f"models never run before: {fmt(cold_growth, '', 1)}" if cold_growth is not None else "-",
                 "< 100 MB"))
    der_ms = value(runs, "DiarizationErrorRate3h", "ms")
    der_peak = value(runs, "DiarizationErrorRate3h", "peak_mb")
    der_grid = value(runs, "DiarizationErrorRate3h", "grid_mb")
    rows.append(("diarization error rate, 3 h at 10-ms frames, 10 + 10 speakers (ms)", fmt(der_ms, "", 0), "-",
                 "< 1,000"))
    rows.append(("diarization error rate, 3 h: peak memory growth (MB)", fmt(der_peak, "", 1),
                 f"grid {fmt(der_grid, '', 1)}", "<= 2 x the grid"))
    rows.append(("chunked diarizer, our time per 10-s chunk, null models (ms)",
                 fmt(value(runs, "ChunkedDiarizerChunk", "ours_ms"), "", 3), "-", "< 2 ms"))
    # The offline diarizer's clustering beside scipy and a NumPy port of VBx on the same inputs.
    for name, label, peer, peer_label, goal in (
            ("AhcCentroidLinkage/1000", "offline AHC, 1,000 x 256 centroid linkage (ms)", "scipy", "scipy linkage",
             "<= 1 x scipy"),
            ("AhcCentroidLinkage/2000", "offline AHC, 2,000 x 256 centroid linkage (ms)", "scipy", "scipy linkage",
             "<= 1 x scipy"),
            ("AhcCentroidLinkage/5000", "offline AHC, 5,000 x 256 centroid linkage (ms)", "scipy", "scipy linkage",
             "<= 1 x scipy"),
            ("VBx5000x128", "VBx refinement, 5,000 x 128, 20 clusters (ms)", "numpy", "NumPy port",
             "no slower than the NumPy port"),
            ("MaxScoreAssignment/300", "maxScoreAssignment, 300 x 300 scores (ms)", "scipy", "linear_sum_assignment",
             "<= 1 x linear_sum_assignment"),
            ("MaxScoreAssignment/1000", "maxScoreAssignment, 1,000 x 1,000 scores (ms)", "scipy",
             "linear_sum_assignment", "<= 1 x linear_sum_assignment"),
            ("MaxScoreAssignment/2000", "maxScoreAssignment, 2,000 x 2,000 scores (ms)", "scipy",
             "linear_sum_assignment", "<= 1 x linear_sum_assignment")):
        ours = value(runs, name, "ours_ms")
        theirs = value(runs, name, f"{peer}_ms")
        ratio = value(runs, name, "ratio")
        rows.append((label, fmt(ours, "", 1) + (f" (x {ratio:.2f})" if ratio is not None else ""),
                     f"{peer_label} {fmt(theirs, '', 1)}", goal))
    ahc_peak = value(runs, "AhcCentroidLinkage/5000", "peak_mb")
    ahc_input = value(runs, "AhcCentroidLinkage/5000", "input_mb")
    scipy_peak = value(runs, "AhcCentroidLinkage/5000", "scipy_peak_mb")
    rows.append(("offline AHC, 5,000 x 256, peak memory growth (MB)",
                 fmt(ahc_peak, "", 1) + (f" (input {ahc_input:.1f})" if ahc_input is not None else ""),
                 f"scipy linkage {fmt(scipy_peak, '', 1)}", "O(n x d), reported"))
    rows.append(beside_floor(runs, "TdtDecodeWindow", "decode_us_per_step", "floor_us_per_step",
                             "TDT greedy decode, 188-frame window (us per joint step)",
                             "bare forwards + frame copy", "<= 1.5 x the floor"))

    rows.append(beside_floor(runs, "ParaformerOutsideModels", "outside_ms", "bare_ms",
                             "Paraformer tiny set, 30 s: time outside the models (ms)", "bare forwards",
                             "<= 1.5 x the floor"))
    rows.append(beside_floor(runs, "CanaryWindowOutsideModels", "outside_us_per_token", "floor_us_per_token",
                             "Canary tiny set, one 15-s window: time outside the models per token (us)",
                             "bare decoder + projection", "<= 1.5 x the floor"))
    cif_ms = value(runs, "ParaformerCifWithTimestamps", "ours_ms")
    cif_numpy = value(runs, "ParaformerCifWithTimestamps", "numpy_ms")
    cif_speedup = value(runs, "ParaformerCifWithTimestamps", "speedup")
    rows.append(("Paraformer CIF + timestamps, 30 s, 125 tokens (ms)",
                 fmt(cif_ms, "", 3) + (f" ({cif_speedup:.0f} x faster)" if cif_speedup is not None else ""),
                 f"numpy {fmt(cif_numpy, '', 2)}", ">= 20 x faster"))

    spot_ms = value(runs, "CtcSpotterOneHour", "spot_ms")
    spot_floor = value(runs, "CtcSpotterOneHour", "floor_ms")
    spot_ratio = value(runs, "CtcSpotterOneHour", "ratio")
    spot_cpu = value(runs, "CtcSpotterOneHour", "cpu_ratio")
    rows.append(("CTC keyword spotter, 100 terms x 1 h of frames (ms)",
                 fmt(spot_ms, "", 0) + (f" (x {spot_ratio:.1f} the floor" + (f", CPU x {spot_cpu:.1f}" if spot_cpu is not None else "") + ")"
                                        if spot_ratio is not None else ""),
                 f"DP cells at 1 ns {fmt(spot_floor, '', 1)}", "<= 3 x the floor"))

    rows.append(beside_floor(runs, "VocabularySimilarity100x300", "ours_ms", "floor_ms",
                             "vocabulary string similarity, 100 terms x 300 words (ms)",
                             "byte-level edit distances", "<= 3 x the floor"))
    rows.append(beside_floor(runs, "MultilingualBiasStep", "ours_us", "floor_us",
                             "multilingual bias step, 13,088 logits, 100 terms (us)",
                             "reading the logits once", "< 20 and <= 3 x the floor"))
    rows.append(beside_floor(runs, "MultilingualSharedStreams", "per_stream_mb", "floor_mb",
                             "multilingual stream on a shared set of 16, memory added (MB)",
                             "its state tensors", "<= 1.2 x the floor + 1 MB; no model loaded per stream"))
    stream_calls = value(runs, "MultilingualStream60s", "calls_per_audio_s")
    stream_outside = value(runs, "MultilingualStream60s", "outside_ms")
    stream_mel = value(runs, "MultilingualStream60s", "mel_ms")
    stream_outside_ratio = value(runs, "MultilingualStream60s", "outside_ratio")
    rows.append(beside_floor(runs, "MultilingualStream60s", "ours_ms", "floor_ms",
                             f"multilingual stream, 60 s in 100-ms buffers, B1 (ms; {fmt(stream_calls, '', 0)} model "
                             f"calls per audio s, {fmt(stream_outside, '', 1)} ms outside the models "
                             f"(x {fmt(stream_outside_ratio, '', 2)} the floor), {fmt(stream_mel, '', 1)} of them mel)",
                             "bare forwards of the same calls", "<= 1.5 x the floor"))
    spec_calls = value(runs, "MultilingualSpeculativeBlank60s", "calls_per_K")
    rows.append(beside_floor(runs, "MultilingualSpeculativeBlank60s", "ours_ms", "floor_ms",
                             f"multilingual stream, 60 s of silence, speculative windows (ms; "
                             f"{fmt(spec_calls, '', 2)} model calls per K = 8 frames)",
                             "the per-frame loop (8 calls per K frames)", "about 2 calls per K frames"))
    prefetch_alone = value(runs, "MultilingualPrefetch60s", "alone_ms")
    rows.append(beside_floor(runs, "MultilingualPrefetch60s", "ours_ms", "floor_ms",
                             f"multilingual stream, 60 s fed whole, next chunk run ahead (ms per chunk; "
                             f"{fmt(prefetch_alone, '', 2)} without the run-ahead)",
                             "the larger of a chunk's encoder and decode times alone", "<= 1.2 x the floor"))
    rescore_ms = value(runs, "VocabularyRescoring300Words", "rescore_ms")
    rescore_spot = value(runs, "VocabularyRescoring300Words", "spot_ms")
    rows.append(("vocabulary rescoring, 300 words x 100 terms, 2 min of frames (ms)", fmt(rescore_ms, "", 2),
                 f"spotter search {fmt(rescore_spot, '', 2)}", "< 20"))
    mel_ms = value(runs, "CohereMelWindow", "ours_ms")
    mel_floor = value(runs, "CohereMelWindow", "floor_ms")
    mel_ratio = value(runs, "CohereMelWindow", "ratio")
    mel_numpy = value(runs, "CohereMelWindow", "numpy_ms")
    mel_faster = value(runs, "CohereMelWindow", "numpy_ratio")
    rows.append(("Cohere mel front end, 35-s window (ms, median)",
                 fmt(mel_ms, "", 2) + (f" (x {mel_ratio:.2f} the floor" +
                                       (f"; NumPy x {mel_faster:.0f} slower" if mel_faster is not None else "") + ")"
                                       if mel_ratio is not None else ""),
                 f"DFTs + filter-bank product {fmt(mel_floor, '', 2)}; NumPy {fmt(mel_numpy, '', 0)}",
                 "<= 1.5 x the floor; >= 10 x faster than NumPy"))

    # Median of five repetitions, with their least and most in brackets.
    for name, label in (("EouStream60s", "end-of-utterance 160 ms"), ("NemotronStream60s", "Nemotron English 160 ms")):
        stream_ms = repeated(runs, name, "stream_ms_per_audio_s")
        outside_ms = repeated(runs, name, "outside_ms_per_audio_s")
        floor_ms = repeated(runs, name, "floor_ms_per_audio_s")
        stream_ratio = repeated(runs, name, "ratio")
        outside_ratio = repeated(runs, name, "outside_ratio")
        rows.append((f"streaming recognizer, {label}, 60 s (x the floor; ms per audio second)",
                     (f"x {fmt_spread(stream_ratio)}; {fmt(stream_ms[0], '', 2)} ms, outside the models "
                      f"{fmt(outside_ms[0], '', 2)} ms" +
                      (f" (x {fmt_spread(outside_ratio)} the floor)" if outside_ratio is not None else "")
                      if stream_ratio is not None else "-"),
                     f"bare forwards {fmt_spread(floor_ms)}", "<= 1.5 x the floor"))
    # Parakeet Unified 2080-ms windows: the time outside the models per window beside the bare
    # forwards of the same modules per window.
    unified_outside = repeated(runs, "UnifiedStream60s", "outside_ms_per_window")
    unified_floor = repeated(runs, "UnifiedStream60s", "floor_ms_per_window")
    unified_ratio = repeated(runs, "UnifiedStream60s", "outside_ratio")
    rows.append(("streaming recognizer, Parakeet Unified 2080 ms, 60 s: time outside the models per window (ms)",
                 (f"{fmt(unified_outside[0], '', 3)} (x {fmt_spread(unified_ratio)} the floor)"
                  if unified_ratio is not None else "-"),
                 f"bare forwards per window {fmt_spread(unified_floor)}", "<= 1.5 x the floor"))
    window_outside = value(runs, "AsrWindowOutsideModels", "outside_us")
    window_manager = value(runs, "AsrWindowOutsideModels", "manager_outside_us")
    window_decoder = value(runs, "AsrWindowOutsideModels", "decoder_outside_us")
    window_bare = value(runs, "AsrWindowOutsideModels", "bare_ms")
    rows.append(("Parakeet TDT 15-s window, time outside the models (ms)",
                 fmt(window_outside / 1000.0 if window_outside is not None else None, "", 2) +
                 (f" (manager {window_manager / 1000.0:.2f}, decoder loop {window_decoder / 1000.0:.2f})"
                  if window_manager is not None and window_decoder is not None else ""),
                 f"bare forwards {fmt(window_bare, '', 2)}", "< 1 ms"))
    # An hour streamed into the sliding-window recognizer in 100-ms pieces: the time outside the
    # models per 11-s window (median with least and most of the rounds) beside transcribeChunk
    # alone on the same windows with the whole token history, and the most samples the manager held
    # at once.
    sliding_ours = [value(runs, "SlidingWindowHour", f"outside_ms_per_window_{w}") for w in ("median", "min", "max")]
    sliding_floor = [value(runs, "SlidingWindowHour", f"floor_ms_per_window_{w}") for w in ("median", "min", "max")]
    sliding_layer = value(runs, "SlidingWindowHour", "layer_ms_per_window_median")
    rows.append(("sliding-window transcription, 1 h in 100-ms pieces, tiny v3 set: time outside the models per 11-s window (ms)",
                 (fmt_spread(tuple(sliding_ours), 3) + (f"; ours less the floor {sliding_layer:.3f}" if sliding_layer is not None else ""))
                 if None not in sliding_ours else "-",
                 f"transcribeChunk alone, whole history {fmt_spread(tuple(sliding_floor), 3)}" if None not in sliding_floor else "-",
                 "< 2 ms"))
    rows.append(("sliding-window transcription, 1 h: peak buffered samples",
                 fmt(value(runs, "SlidingWindowHour", "peak_buffered_samples"), "", 0), "-", "<= 416,000 (26 s)"))
    speedup4 = [value(runs, "LongAudioHourPools", f"speedup4_{w}") for w in ("median", "min", "max")]
    pool1_rtf = value(runs, "LongAudioHourPools", "pool1_rtf_median")
    pool4_rtf = value(runs, "LongAudioHourPools", "pool4_rtf_median")
    cores = value(runs, "LongAudioHourPools", "cores")
    rows.append((f"long audio, 1 h planted, tiny v3 set: pool of 4 vs 1 (speed-up; {fmt(cores, '', 0)} cores)",
                 (f"x {fmt_spread(tuple(speedup4))}; RTF {pool4_rtf:.5f}" if None not in speedup4 and pool4_rtf is not None
                  else "-"),
                 f"pool of 1: RTF {fmt(pool1_rtf, '', 5)}; bare threads 4 vs 1: x {fmt(value(runs, 'LongAudioHourBareThreads', 'speedup4_median'), '', 2)}",
                 ">= 3x on 8 cores"))
    stages = {f"{pool}_{stage}": value(runs, "LongAudioHourStages", f"{pool}_{stage}_s")
              for pool in ("pool1", "pool4") for stage in ("plan", "decode", "merge", "repair")}
    if None not in stages.values():
        serial = stages["pool4_plan"] + stages["pool4_merge"] + stages["pool4_repair"]
        rows.append(("long audio, 1 h, pool of 4: stages (s): plan / decode / merge / repair",
                     f"{stages['pool4_plan']:.3f} / {stages['pool4_decode']:.3f} / {stages['pool4_merge']:.3f} / "
                     f"{stages['pool4_repair']:.3f} (outside decoding {serial:.3f})",
                     f"pool of 1: decode {stages['pool1_decode']:.3f}", "-"))
    for size in (1, 2, 4):
        buffers = value(runs, "LongAudioHourPools", f"pool{size}_peak_growth_buffers")
        growth_mb = value(runs, "LongAudioHourPools", f"pool{size}_peak_growth_mb")
        decode_peak = value(runs, "LongAudioHourPools", f"pool{size}_decode_peak_mb")
        rows.append((f"long audio, 1 h, pool of {size}: decoding stage peak memory above the warm process (window buffers)",
                     fmt(buffers, "", 1) + (f" ({growth_mb:.1f} MB)" if growth_mb is not None else ""),
                     f"whole process at the stage's peak {fmt(decode_peak, ' MB', 0)}", f"<= {size + 1} (pool size + 1)"))
    file_ratio = [value(runs, "LongAudioFileAgainstSamples", f"file_over_samples_{w}") for w in ("median", "min", "max")]
    file_s = value(runs, "LongAudioFileAgainstSamples", "file_seconds_median")
    samples_s = value(runs, "LongAudioFileAgainstSamples", "samples_seconds_median")
    rows.append(("long audio, 1 h 16 kHz WAV: transcribe(file), disk-backed, over the same samples in memory (time ratio)",
                 (f"x {fmt_spread(tuple(file_ratio), 2)}; {fmt(file_s, ' s', 2)}" if None not in file_ratio else "-"),
                 f"samples {fmt(samples_s, ' s', 2)}", "<= 1.05 x"))
    hour_mb = value(runs, "LongAudioFileAgainstSamples", "file_anon_growth_mb")
    ten_mb = value(runs, "LongAudioFileAgainstSamples", "file10_anon_growth_mb")
    rows.append(("long audio, transcribe(file) disk-backed: anonymous memory growth, 1 h (10 min beside it)",
                 fmt(hour_mb, " MB", 1) + (f" ({ten_mb:.1f} MB)" if ten_mb is not None else ""),
                 f"samples path {fmt(value(runs, 'LongAudioFileAgainstSamples', 'samples_anon_growth_mb'), ' MB', 1)}",
                 "< 64 MB, same for any length"))
    set_ms = repeated(runs, "AsrModelSetWarmLoad", "set_ms")
    set_bare = repeated(runs, "AsrModelSetWarmLoad", "bare_ms")
    set_added = repeated(runs, "AsrModelSetWarmLoad", "added_pct")
    rows.append(("Parakeet v3 tiny set, warm downloadAndLoad (% added; ms)",
                 (f"+{fmt_spread(set_added, 1)} %; {fmt(set_ms[0], '', 2)} ms" if set_added is not None else "-"),
                 f"bare model loads {fmt_spread(set_bare)}", "< 10 % added"))

    mine = value(runs, "BM_DownloaderAgainstCurl", "ours_MBps")
    curl = value(runs, "BM_DownloaderAgainstCurl", "curl_MBps")
    mine_cpu = value(runs, "BM_DownloaderAgainstCurl", "ours_cpu_ms")
    curl_cpu = value(runs, "BM_DownloaderAgainstCurl", "curl_cpu_ms")
    rows.append(("200 MB download (MB/s)", fmt(mine), f"curl -o {fmt(curl)}", "as fast as curl"))
    rows.append(("200 MB download CPU (ms)", fmt(mine_cpu, "", 0), f"curl -o {fmt(curl_cpu, '', 0)}", "no more than curl"))

    sentences = value(runs, "BM_EnglishMixedCorpus", "sentences_per_second")
    rows.append(("English grammars, mixed corpus (sentences/s)", fmt(sentences, "", 0), "-", "report"))
    tn = value(runs, "BM_TnNormalizeSentence/16", "bytes_per_second")
    rows.append(("rule-based English, reply text (MB/s)", fmt(tn / 1e6 if tn else None, "", 2), "-", "report"))

    chars = value(runs, "BM_NormalizeForFrontend/16", "chars_per_second")
    chars1 = value(runs, "BM_NormalizeForFrontend/1", "chars_per_second")
    rows.append(("English front-end normalizer, 16 replies (chars/s)", fmt(chars, "", 0),
                 f"one reply {fmt(chars1, '', 0)}", ">= 100,000"))
    # Worst-case grammar normalization, beside the times the fault report measured.
    languages = ["en", "de", "es", "fr", "hi", "ja", "zh"]
    def run_label(name):
        parts = name.split("/")
        if len(parts) >= 3 and parts[1].isdigit() and int(parts[1]) < len(languages):
            kind = {"BM_WorstCaseDigits": "digits", "BM_WorstCaseDigitGroups": "groups of digits:",
                    "BM_WorstCaseRandom": "random, seed"}.get(parts[0], parts[0])
            if parts[0] == "BM_WorstCaseFirstUse":
                kind = "first use, " + ("1000 digits" if parts[2] == "0" else f"groups of digits: {parts[2]}")
                return f"{languages[int(parts[1])]}, {kind}"
            return f"{languages[int(parts[1])]}, {kind} {parts[2]}"
        return name
    worst, worst_name = slowest(runs, ["BM_WorstCaseDigits/", "BM_WorstCaseDigitGroups/", "BM_WorstCaseRandom/",
                                       "BM_WorstCaseFirstUse/"])
    rows.append(("grammar normalization, worst input of <= 1,000 bytes (ms CPU)",
                 fmt(worst, "", 0) + (f" ({run_label(worst_name)})" if worst is not None else ""),
                 "reported: en 300 digits 1,000", "<= 100 in every language"))
    digits_en, _ = slowest(runs, ["BM_WorstCaseDigits/0/1000/"])
    rows.append(("grammar normalization, English, 1,000 digits (ms CPU)", fmt(digits_en, "", 0),
                 "reported: 1,600-2,300", "<= 100"))
    random_worst, random_name = slowest(runs, ["BM_WorstCaseRandom/"])
    rows.append(("grammar normalization, random 1,000 bytes (ms CPU)",
                 fmt(random_worst, "", 0) + (f" ({run_label(random_name)})" if random_worst is not None else ""),
                 "reported: up to 383 (300 bytes)", "<= 100"))
    for label, prefix, reported, goal in (
            ("grammar normalization, one 10 KB line (ms CPU)", "BM_WorstCaseLongLine/10000", "6,500", "linear in length"),
            ("grammar normalization, 100 KB text (ms CPU)", "BM_WorstCaseLongText/100000", "36,000", "linear in length"),
            ("adding 100,000 custom rules (ms CPU)", "BM_AddCustomRules/100000", "15,000", "n log n or better")):
        rows.append((label, fmt(milliseconds(runs, prefix, "cpu_time"), "", 0), f"reported: {reported}", goal))
    peaks = {}
    for name, entry in runs.items():
        parts = name.split("/")
        if parts[0] == "BM_WorstCaseFirstText" and "run" in entry and len(parts) >= 2 and parts[1].isdigit():
            language = languages[int(parts[1])] if int(parts[1]) < len(languages) else parts[1]
            peaks[language] = max(peaks.get(language, 0.0), entry["run"].get("peak_rss_MB", 0.0))
    if peaks:
        low, high = min(peaks, key=peaks.get), max(peaks, key=peaks.get)
        said = f"{peaks[low]:.0f} ({low}) to {peaks[high]:.0f} ({high})"
    else:
        said = "-"
    rows.append(("a new process's peak memory after its first long text (MB)", said,
                 "misreported before: 188 in every language", "the process's own peak"))
    sentence = milliseconds(runs, "BM_NormalizeLongSentence")
    rows.append(("English front end, 379-character sentence (ms)", fmt(sentence, "", 1), "-", "<= 10"))

    outside = value(runs, "V3Synthesis300Phonemes", "outside_ms_per_audio_s")
    forward = value(runs, "V3Synthesis300Phonemes", "forward_ms_per_audio_s")
    rows.append(("Rivaru v3 chain, work outside the models (ms per audio s)", fmt(outside, "", 1),
                 f"models' forward {fmt(forward, '', 1)}", "<= 10"))
    source = value(runs, "HarmonicSource/4000", "items_per_second")
    floor = value(runs, "SinTanhFloor/4000", "items_per_second")
    rows.append(("harmonic source (M samples/s)", fmt(source / 1e6 if source else None, "", 1),
                 f"sin/tanh floor {fmt(floor / 1e6 if floor else None, '', 1)}", "about the floor"))
    ensure = milliseconds(runs, "BM_WarmEnsure")
    hashing = milliseconds(runs, "BM_Sha256sumCommand")
    rows.append(("warm start of the v3 folder (ms)", fmt(ensure, "", 0), f"sha256sum {fmt(hashing, '', 0)}",
                 "no more than hashing once"))

    by_size = "StopHookReturnBySize/now"
    sizes = [value(runs, by_size, f"{size}_ms_median") for size in ("small", "middle", "large")]
    sizes_before = [value(runs, "StopHookReturnBySize/before", f"{size}_ms_median") for size in ("small", "large")]
    rows.append(("stop hook returns to the agent, 0.2 / 2 / 20 MB transcript (ms, median)",
                 " / ".join(fmt(v, "", 0) for v in sizes) + f"; 20 MB = {fmt(value(runs, by_size, 'large_to_small'), ' x', 2)} 0.2 MB",
                 f"bash reading its input {fmt(value(runs, by_size, 'floor_ms_median'), '', 0)}; before: "
                 f"{' / '.join(fmt(v, '', 0) for v in sizes_before)} (0.2 / 20 MB); load {fmt(value(runs, by_size, 'load_1min'), '', 1)}",
                 "20 MB <= 1.5 x 0.2 MB; <= 50 on a quiet machine"))
    spoken_text = "SpokenTextOfALongReply"
    rows.append(("spoken text of a 12,000-byte reply, its awk's work past the process start (ms; min / median / max)",
                 min_median_max(runs, spoken_text, "now_ms", 1) + f"; cpu {min_median_max(runs, spoken_text, 'now_cpu_ms', 1)}",
                 f"before naming every lone sign: {min_median_max(runs, spoken_text, 'before_ms', 1)}; "
                 f"added {fmt(value(runs, spoken_text, 'added_ms'), '', 1)}; an awk that only reads the lines {fmt(value(runs, spoken_text, 'floor_ms'), '', 0)}",
                 "a few ms at most, no more than a few ms added"))
    big, big_before = "StopHookBigInputs/now", "StopHookBigInputs/before"
    inputs = ("line", "none", "random", "message")
    def big_figures(prefix):
        return " / ".join(f"{fmt(value(runs, prefix, name + '_ms'), '', 0)} ({fmt(value(runs, prefix, name + '_mb'), '', 0)} MB)"
                          for name in inputs)
    rows.append(("stop hook returns, huge inputs: 20 MB one-line reply / 20 MB without a reply / 5 MB random bytes / "
                 "15 MB message (ms, peak memory)", big_figures(big), "before: " + big_figures(big_before),
                 "<= 1,000 ms and <= 50 MB each on a quiet machine"))
    for label, agent in (("Claude Code, 2 MB transcript", "claude"), ("Codex, message in the hook", "codex")):
        returned = milliseconds(runs, f"StopHookReturn/now_{agent}")
        returned_before = milliseconds(runs, f"StopHookReturn/before_{agent}")
        rows.append((f"stop hook returns to the agent, {label} (ms)", fmt(returned, "", 0),
                     f"before: {fmt(returned_before, '', 0)}", "well under 100 on a quiet machine"))
        reading = f"HookToFirstSpeechRequest/now_{agent}"
        hook_load = value(runs, reading, "load_1min")
        rows.append((f"stop hook returns to the agent, reading on, {label} (ms; min / median / max)",
                     min_median_max(runs, reading, "hook_return_ms", 0),
                     f"bash reading its input {min_median_max(runs, reading, 'floor_ms', 0)}; load {fmt(hook_load, '', 1)}",
                     "<= 50 at load 4"))
        first = milliseconds(runs, f"HookToFirstSpeechRequest/now_{agent}")
        first_before = milliseconds(runs, f"HookToFirstSpeechRequest/before_{agent}")
        rows.append((f"hook to first speech request, {label} (ms)", fmt(first, "", 0),
                     f"before: {fmt(first_before, '', 0)}", "little beyond the writer's time"))
        written_before = value(runs, f"HookToFirstSpeechRequest/before_{agent}", "written_to_request_ms")
        rows.append((f"writer done to first speech request, {label} (ms; min / median / max)",
                     min_median_max(runs, reading, "written_to_request_ms", 0),
                     f"before: {fmt(written_before, '', 0)} (mean)", "no program started on the way"))

    # The player and its peers, run alternately in the same minute (min / median / max).
    rows.append(("player start, audio ready -> first audible sample (ms; min / median / max)",
                 min_median_max(runs, "BM_PlayerStart", "ours_ms", 0), f"pacat {min_median_max(runs, 'BM_PlayerStart', 'pacat_ms', 0)}",
                 "<= 280 (the 250 ms lead-in + 30)"))
    # The player's own CPU, and with the sound server's beside it: without a recording of the sink's
    # monitor (the sink runs at the latency the stream asks for) and with the test server's 10-ms one.
    for monitor, where in (("0", "no monitor recording"), ("1", "10-ms monitor recording")):
        for arg, speed, peer_label in (("100", "1.0", "pacat from the file"),
                                       ("150", "1.5", "sox tempo to a file, then pacat from it")):
            name = f"BM_PlayerCpu/speed:{arg}/monitor:{monitor}"
            cpu_ratio = value(runs, name, "ratio")
            goal = "<= 0.8 x pacat" if arg == "100" else "<= 1.0 x the peer"
            rows.append((f"player CPU per audio second, speed {speed}, {where} (ms; min / median / max)",
                         min_median_max(runs, name, "ours_ms_per_s") + (f" (x {cpu_ratio:.2f})" if cpu_ratio is not None else ""),
                         f"{peer_label} {min_median_max(runs, name, 'peer_ms_per_s')}", goal))
            ours, server = value(runs, name, "ours_ms_per_s_median"), value(runs, name, "ours_server_ms_per_s_median")
            peer, peer_server = value(runs, name, "peer_ms_per_s_median"), value(runs, name, "peer_server_ms_per_s_median")
            total_ratio = value(runs, name, "with_server_ratio")
            both = lambda own, srv: f"{fmt(own, '', 2)} + server {fmt(srv, '', 2)}" if own is not None and srv is not None else "-"
            rows.append((f"player + sound server CPU per audio second, speed {speed}, {where} (ms, medians)",
                         both(ours, server) + (f" (x {total_ratio:.2f})" if total_ratio is not None else ""),
                         f"{peer_label}: {both(peer, peer_server)}",
                         "<= 1.0 x pacat + server" if arg == "100" else "report"))
            woken = lambda who: (value(runs, name, f"{who}_wakeups_per_s"), value(runs, name, f"{who}_server_wakeups_per_s"))
            wake = lambda own, srv: f"{fmt(own, '', 1)} + server {fmt(srv, '', 1)}" if own is not None and srv is not None else "-"
            rows.append((f"player + sound server wake-ups per audio second, speed {speed}, {where} (medians)",
                         wake(*woken("ours")), f"{peer_label}: {wake(*woken('peer'))}", "report"))
    rows.append(("10-minute file 48 -> 24 kHz, streamed, whole process (s; min / median / max)",
                 min_median_max(runs, "BM_ConvertTenMinutes", "streamed_s", 2),
                 f"sox {min_median_max(runs, 'BM_ConvertTenMinutes', 'sox_s', 2)}; array form "
                 f"{min_median_max(runs, 'BM_ConvertTenMinutes', 'array_s', 2)}", "<= 1.0 x sox"))
    rows.append(("10-minute file 48 -> 24 kHz, streamed, peak memory (MB; min / median / max)",
                 min_median_max(runs, "BM_ConvertTenMinutes", "streamed_mb"),
                 f"sox {min_median_max(runs, 'BM_ConvertTenMinutes', 'sox_mb')}; array form "
                 f"{min_median_max(runs, 'BM_ConvertTenMinutes', 'array_mb')}", "independent of the file's length"))

    underruns = value(runs, "BM_PlayerUnderrunsUnderLoad", "underruns")
    spoken = value(runs, "BM_PlayerUnderrunsUnderLoad", "audio_seconds")
    cores = value(runs, "BM_PlayerUnderrunsUnderLoad", "loaded_cores")
    busy = value(runs, "BM_PlayerUnderrunsUnderLoad", "busy_threads")
    rows.append((f"player underruns, {fmt(spoken, ' s', 0)} of speech, {fmt(busy, '', 0)} busy threads on {fmt(cores, '', 0)} cores",
                 fmt(underruns, "", 0), "reported: 2 of 15 readings went silent", "0"))

    hook_to_sound = milliseconds(runs, "VoiceLatency/hook_to_first_sound")
    split = "-"
    if hook_to_sound is not None:
        split = (f"writer {fmt(value(runs, 'VoiceLatency/', 'writer_ms'), '', 0)}, server "
                 f"{fmt(value(runs, 'VoiceLatency/', 'server_request_ms'), '', 0)}, player "
                 f"{fmt(value(runs, 'VoiceLatency/', 'player_start_ms'), '', 0)}")
    rows.append(("hook to first sound, 300-character reply, demo voice (ms, median)", fmt(hook_to_sound, "", 0), split,
                 "misread before as 1,806 (recording not yet live)"))
    # What the road adds to the server's first audio and the player's 250 ms lead-in: the hook, the
    # writer step (no key, no local model: the text is read as it is) and the player's own start.
    request = value(runs, "VoiceLatency/", "server_request_ms")
    beyond = hook_to_sound - request - 250 if hook_to_sound is not None and request is not None else None
    rows.append(("hook to first sound beyond the server's first audio and the player's lead-in, no writer ready (ms)",
                 fmt(beyond, "", 0), f"hook to text ready {fmt(value(runs, 'VoiceLatency/', 'writer_ms'), '', 0)}",
                 "<= 300"))

    cloud_added = value(runs, "CloudVoiceFirstSound/now", "added_after_first_byte_ms")
    cloud_total = milliseconds(runs, "CloudVoiceFirstSound/now")
    cloud_before = value(runs, "CloudVoiceFirstSound/before", "added_after_first_byte_ms")
    rows.append(("cloud voice, first sound after the service's first byte, 50 ms network (ms)", fmt(cloud_added, "", 0),
                 f"hook to first sound {fmt(cloud_total, '', 0)}; before: {fmt(cloud_before, '', 0)}", "<= 150"))

    app_idle = value(runs, "BM_AppIdle", "cpu_percent")
    rows.append(("tray app idle, 60 s, no reading, real voice.sh (% of one core)", fmt(app_idle, " %", 2), "-",
                 "<= 0.5 %"))
    island = value(runs, "BM_IslandOpenDuringPlayback", "cpu_percent")
    rows.append(("island open during playback (% of one core)", fmt(island, " %", 2), "-", "< 2 %"))
    poll = milliseconds(runs, "PollAmortised", "cpu_time")
    rows.append(("app state poll, 500 replies + 10,000 history lines (ms CPU)", fmt(poll, "", 2), "-", "< 1"))

    served = value(runs, "BM_ModelListWithWrk", "requests/s")
    rows.append(("speech server, GET /v1/models under wrk (requests/s)", fmt(served, "", 0), "-", ">= 10,000"))
    added = value(runs, "BM_SpeechRequestAddedLatency", "added_ms")
    engine = value(runs, "BM_SpeechRequestAddedLatency", "engine_ms")
    rows.append(("speech server, added latency per request (ms)", fmt(added, "", 2),
                 f"engine's own {fmt(engine, ' ms', 1)}", "< 2 ms"))

    rss10 = value(runs, "BM_ServerRssAfterRequests", "rss_10_mb")
    rss4000 = value(runs, "BM_ServerRssAfterRequests", "rss_4000_mb")
    growth = value(runs, "BM_ServerRssAfterRequests", "growth")
    rows.append(("speech server RSS after 4,000 captions (MB)", fmt(rss4000, "", 0),
                 f"after 10: {fmt(rss10, '', 0)} (x {fmt(growth, '', 2)})", "<= 1.3 x the figure after 10"))
    peak_short = value(runs, "BM_ServerPeakRss/1000/", "peak_mb")
    peak_long = value(runs, "BM_ServerPeakRss/20000/", "peak_mb")
    rows.append(("speech server peak RSS, 20,000-character request (MB)", fmt(peak_long, "", 0),
                 f"1,000 characters: {fmt(peak_short, '', 0)}", "<= 1.5 x the 1,000-character peak"))
    turn = value(runs, "BM_ShortRequestDuringLongRequest", "short_ms")
    chunk = value(runs, "BM_ShortRequestDuringLongRequest", "chunk_ms")
    rows.append(("speech server, short request while a 20,000-character one runs (ms)", fmt(turn, "", 0),
                 f"one chunk's synthesis {fmt(chunk, '', 0)}", "<= 2 x one chunk"))
    # A 200-character caption after each kind of memory return, beside the same caption warm.
    caption = "BM_CaptionAfterMemoryReturn"
    faults = lambda name: fmt(value(runs, caption, f"{name}_faults"), " faults", 0)
    warm = f"warm {min_median_max(runs, caption, 'warm_ms')} ({faults('warm')})"
    rows.append(("speech server, 200-character caption after the idle memory return (ms; min / median / max)",
                 f"{min_median_max(runs, caption, 'after_idle_return_ms')} ({faults('after_idle_return')})", warm,
                 "report"))
    rows.append(("speech server, 200-character caption right after a 5,000-character request (ms; min / median / max)",
                 f"{min_median_max(runs, caption, 'after_long_ms')} ({faults('after_long')})",
                 f"{warm}; the caption after it {min_median_max(runs, caption, 'second_after_long_ms')} "
                 f"({faults('second_after_long')})", "report"))
    beside = "BM_ShortRequestBesideNonReadingClients"
    rows.append(("speech server, \"Hello there.\" beside 20 clients of 2,600 characters that never read (ms)",
                 fmt(value(runs, beside, "short_ms"), "", 0),
                 f"peak {fmt(value(runs, beside, 'peak_mb'), ' MB', 0)} (idle {fmt(value(runs, beside, 'idle_mb'), ' MB', 0)}); "
                 "before: 12,000-24,000 ms, peak 522 MB", "<= 3,000"))
    bodies = "BM_ServerRssAfterLargeBodies/0/"
    read_bodies = "BM_ServerRssAfterLargeBodies/1/"
    idle_mb = value(runs, bodies, "idle_mb")
    after_mb = value(runs, bodies, "after_mb")
    rows.append(("speech server RSS 33 s after 150 clients sent 8 MiB bodies without the secret (MB above idle)",
                 fmt(after_mb - idle_mb if after_mb is not None and idle_mb is not None else None, "", 0),
                 f"idle {fmt(idle_mb, '', 0)}, at the end {fmt(value(runs, bodies, 'end_mb'), '', 0)}, "
                 f"401s {fmt(value(runs, bodies, 'answered'), '', 0)}; with the secret (bodies read, 400): "
                 f"end {fmt(value(runs, read_bodies, 'end_mb'), '', 0)}, after {fmt(value(runs, read_bodies, 'after_mb'), '', 0)} "
                 f"(idle {fmt(value(runs, read_bodies, 'idle_mb'), '', 0)}), back in {fmt(value(runs, read_bodies, 'back_s'), ' s', 1)}; "
                 "reported before: 1,170 MB, unchanged 35 s after", "<= 50 within the 30-s idle time"))
    flood = "BM_LongerRequestBesideOneWordFlood"
    rows.append(("speech server, \"Owner check, one two three.\" beside 50 clients of \"Done.\", p100 (ms)",
                 fmt(value(runs, flood, "p100_ms"), "", 0),
                 f"alone {fmt(value(runs, flood, 'alone_ms'), '', 0)}; \"Done.\" p100 {fmt(value(runs, flood, 'flood_p100_ms'), '', 0)} "
                 f"at {fmt(value(runs, flood, 'flood_per_s'), '/s', 1)}; before: 30,900-59,800 reported, "
                 "ten not answered within 15 min here", "<= 3,000"))
    heads = "BM_UnfinishedHeadsFlood"
    rows.append((f"speech server, {fmt(value(runs, heads, 'heads'), '', 0)} unfinished heads of 65,000 bytes without the "
                 "secret: resident size above idle while held (MB)",
                 fmt(value(runs, heads, 'flood_mb'), "", 0),
                 f"idle {fmt(value(runs, heads, 'idle_mb'), '', 0)}; owner's request beside them "
                 f"{fmt(value(runs, heads, 'owner_ms'), ' ms', 0)} (goal <= 3,000; alone {fmt(value(runs, heads, 'alone_ms'), ' ms', 0)}); "
                 "reported before: 313 MB for 5,000", "<= 50"))
    digits = "BM_DigitsAgainstProse"
    rows.append(("speech server, 10,000 digits against 20,000 characters of prose (ms per audio second)",
                 f"{fmt(value(runs, digits, 'digits_ms_per_audio_s'), '', 1)} / {fmt(value(runs, digits, 'prose_ms_per_audio_s'), '', 1)}"
                 f" (x {fmt(value(runs, digits, 'ratio'), '', 2)})",
                 f"CPU {fmt(value(runs, digits, 'digits_cpu_ms_per_audio_s'), '', 1)} / "
                 f"{fmt(value(runs, digits, 'prose_cpu_ms_per_audio_s'), '', 1)}; reported: x 3.9", "digits <= 1.5 x prose"))

    # PocketTTS text side: our SentencePiece encoder beside spm_encode on one model and text, and
    # chunking a 5,000-word reply.
    ours_chars = value(runs, "BM_PocketTtsEncode", "chars_per_s")
    spm_chars = value(runs, "BM_PocketTtsEncode", "spm_chars_per_s")
    rows.append(("PocketTTS SentencePiece encode (million characters/s)",
                 fmt(ours_chars / 1e6 if ours_chars else None, "", 2),
                 f"spm_encode {fmt(spm_chars / 1e6 if spm_chars else None, '', 2)}", ">= spm_encode / 5"))
    rows.append(("PocketTTS chunking, 5,000-word reply (ms)",
                 fmt(milliseconds(runs, "BM_PocketTtsChunkAgentReply", "cpu_time"), "", 1), "-", "< 100"))

    # PocketTTS model steps: the host's time per 80-ms frame on the key/value-cache path (model work
    # excluded), and the cache's deep copy beside memcpy of the same bytes.
    for layers in (6, 24):
        frame_ms = value(runs, f"PocketTtsKVFrame/{layers}/", "ours_ms_median")
        frame_pct = value(runs, f"PocketTtsKVFrame/{layers}/", "ours_pct_median")
        rows.append((f"PocketTTS KV-cache frame, host time, {layers} layers, forged models (ms per 80-ms frame)",
                     fmt(frame_ms, "", 3) + (f" ({frame_pct:.2f} % of the frame)" if frame_pct is not None else ""),
                     min_median_max(runs, f"PocketTtsKVFrame/{layers}/", "ours_ms", 3), "<= 1 ms"))
    # The session path: host time from a text's 256 tokens to the first frame, and per frame inside a
    # chunk's frame loop, on the key/value-cache path and the stateful engine.
    for path, label in ((0, "KV cache"), (1, "stateful")):
        first = value(runs, f"PocketTtsFirstAudio/{path}/", "first_ms_median")
        rows.append((f"PocketTTS session, first audio after 256 text tokens, {label}, host time (ms)",
                     fmt(first, "", 3), min_median_max(runs, f"PocketTtsFirstAudio/{path}/", "first_ms", 3), "< 5 ms"))
        frame_ms = value(runs, f"PocketTtsSessionFrame/{path}/", "frame_ms_median")
        frame_pct = value(runs, f"PocketTtsSessionFrame/{path}/", "frame_pct_median")
        rows.append((f"PocketTTS session frame, {label}, host time (ms per 80-ms frame)",
                     fmt(frame_ms, "", 3) + (f" ({frame_pct:.2f} % of the frame)" if frame_pct is not None else ""),
                     min_median_max(runs, f"PocketTtsSessionFrame/{path}/", "frame_ms", 3), "<= 1 ms"))
    # The cache copies beside memcpy of the same bytes: the KV-cache path's deep copy, and the
    # stateful engine's restore of a half-precision snapshot into the model state.
    copies = (("PocketTtsCloneKVCache", "clone_ms", "cloneKVCacheState", ((6, 24), (24, 96))),
              ("PocketTtsStateRestore", "restore_ms", "stateful snapshot restore", ((6, 12), (24, 48))))
    for bench, counter, label, sizes in copies:
        for layers, mib in sizes:
            ratio = value(runs, f"{bench}/{layers}/", "ratio")
            copy_ms = value(runs, f"{bench}/{layers}/", "memcpy_ms")
            ours_ms = value(runs, f"{bench}/{layers}/", counter)
            rows.append((f"PocketTTS {label}, {mib} MiB ({layers} layers) (x memcpy)",
                         fmt(ratio, " x", 2) + (f" ({ours_ms:.2f} ms)" if ours_ms is not None else ""),
                         f"memcpy {fmt(copy_ms, ' ms', 2)}", "<= 1.2 x"))

    # Supertonic-3: our time per chunk around the forged models, against the chunk's audio.
    rows.append(chunk_host_row(runs, "Supertonic3ChunkHostTime",
                               "Supertonic-3 host time per chunk, % of its audio at 44100 Hz"))

    # NeuTTS: the token loop's host time per token with a null decode model, and the top-k pass per
    # logit over growing vocabularies (flat when linear).
    neutts_host = value(runs, "NeuTtsDecodeLoop", "host_ms_per_token_median")
    neutts_loop = value(runs, "NeuTtsDecodeLoop", "loop_ms_per_token_median")
    rows.append(("NeuTTS decode loop, host time per token, null model (ms)",
                 fmt(neutts_host, "", 3) + (f" (loop {neutts_loop:.3f})" if neutts_loop is not None else ""),
                 min_median_max(runs, "NeuTtsDecodeLoop", "host_ms_per_token", 3), "< 0.3"))
    topk = [value(runs, f"NeuTtsTopKPass/{n}", "ns_per_logit") for n in (65536, 131072, 262144)]
    rows.append(("NeuTTS top-k pass (k 50), ns per logit at 65k / 131k / 262k logits",
                 " / ".join(fmt(v, "", 2) for v in topk), "-", "linear (flat per logit)"))

    # LuxTTS text front end: building the converter (inflate and parse the lexicon), and phonemized
    # words per second beside espeak-ng on the same 5,000-word reply.
    rows.append(("LuxTTS converter build, inflate + parse the lexicon (ms)",
                 fmt(milliseconds(runs, "BM_LuxTtsG2pBuild", "cpu_time"), "", 1), "-", "< 150"))
    lux_words = value(runs, "BM_LuxTtsG2pPhonemizeWords", "words_per_s")
    espeak_words = value(runs, "BM_LuxTtsG2pPhonemizeWords", "espeak_words_per_s")
    lux_ratio = f" (x {lux_words / espeak_words:.2f})" if lux_words and espeak_words else ""
    rows.append(("LuxTTS phonemized words per second (thousands)",
                 fmt(lux_words / 1e3 if lux_words else None, "", 1) + lux_ratio,
                 f"espeak-ng {fmt(espeak_words / 1e3 if espeak_words else None, '', 1)}", "report the ratio"))

    # StyleTTS2: the reference mel of a 10-s recording beside torchaudio (one thread each), and the
    # alignment product of a longest chunk beside copying each token's column.
    style_mel = value(runs, "StyleTTS2ReferenceMel10s", "ours_ms")
    style_peer = value(runs, "StyleTTS2ReferenceMel10s", "torchaudio_ms")
    style_ratio = value(runs, "StyleTTS2ReferenceMel10s", "ratio")
    rows.append(("StyleTTS2 reference mel, 10-s recording, one thread (ms, median)",
                 fmt(style_mel, "", 2) + (f" (x {style_ratio:.2f} torchaudio)" if style_ratio is not None else ""),
                 f"torchaudio {fmt(style_peer, '', 2)}", "<= 1 x torchaudio (not slower)"))
    style_product = value(runs, "StyleTTS2AlignmentProduct", "product_us")
    style_copy = value(runs, "StyleTTS2AlignmentProduct", "copy_us")
    rows.append(("StyleTTS2 alignment product, 512 x 256 tokens -> 1,023 frames (us, median)",
                 fmt(style_product, "", 1), f"copying the columns {fmt(style_copy, '', 1)}", "report (no goal set)"))

    # Chatterbox: the decode loop's host time per token around the forged (nearly null) models, the
    # seeded Gaussian beside a loop of only log and cos, and state seeding beside memcpy.
    rows.append(("Chatterbox decode loop, host time per token, forged models (ms)",
                 fmt(value(runs, "ChatterboxDecodeLoop", "host_ms_per_token"), "", 3), "-", "< 0.3"))
    gaussian_ns = value(runs, "ChatterboxGaussian", "ns_per_gaussian")
    log_cos_ns = value(runs, "ChatterboxGaussian", "ns_log_cos")
    gaussian_ratio = value(runs, "ChatterboxGaussian", "ratio")
    rows.append(("Chatterbox seeded Gaussian (ns; x log + cos)",
                 fmt(gaussian_ns, "", 2) + (f" (x {gaussian_ratio:.2f})" if gaussian_ratio else ""),
                 f"log + cos {fmt(log_cos_ns, '', 2)}", "<= 1.3 x"))
    seed_gbs = value(runs, "ChatterboxSeedState", "gb_per_s")
    memcpy_gbs = value(runs, "ChatterboxSeedState", "memcpy_gb_per_s")
    rows.append(("Chatterbox state seeding, 240 MiB float16 written (GB/s)",
                 fmt(seed_gbs, "", 2), f"memcpy {fmt(memcpy_gbs, '', 2)}", "report beside memcpy"))

    # LuxTTS: the prompt log-mel of 5 s beside torchaudio (one thread each), and the host time of one
    # pass around the forged models against the pass's audio.
    lux_mel = value(runs, "LuxTtsPromptMel5s", "ours_ms")
    lux_peer = value(runs, "LuxTtsPromptMel5s", "torchaudio_ms")
    lux_mel_ratio = value(runs, "LuxTtsPromptMel5s", "ratio")
    rows.append(("LuxTTS prompt log-mel, 5 s (469 frames), one thread (ms, median)",
                 fmt(lux_mel, "", 2) + (f" (x {lux_mel_ratio:.2f} torchaudio)" if lux_mel_ratio is not None else ""),
                 f"torchaudio {fmt(lux_peer, '', 2)}", "<= 1 x torchaudio (not slower)"))
    lux_host = value(runs, "LuxTtsPassHostTime", "host_ms_median")
    lux_pct = value(runs, "LuxTtsPassHostTime", "host_pct_median")
    lux_audio = value(runs, "LuxTtsPassHostTime", "audio_ms")
    rows.append(("LuxTTS host time per pass, % of its audio at 48000 Hz",
                 fmt(lux_pct, " %", 3) + (f" ({lux_host:.2f} ms of {lux_audio / 1000:.1f} s)"
                                          if lux_host is not None and lux_audio else ""),
                 min_median_max(runs, "LuxTtsPassHostTime", "host_ms", 2), "< 1 %"))

    # Brevant and Ovalind: our time per chunk around the forged models against the chunk's audio,
    # and the cost of one Gaussian pair beside a loop of only logf, cosf and sinf.
    rows.append(chunk_host_row(runs, "BrevantChunkHostTime",
                               "Brevant (micro, 240 characters) host time per chunk, % of its audio at 24 kHz"))
    rows.append(chunk_host_row(runs, "OvalindChunkHostTime",
                               "Ovalind (510 scalars) host time per chunk, % of its audio at 24 kHz"))
    rows.append(beside_floor(runs, "GaussianPairCost", "pair_ns", "libm_ns", "Brevant/Ovalind Gaussian pair (ns)",
                             "logf + cosf + sinf", "<= 1.3 x the floor"))

    # Chatterbox Nano: the sampler per token over 6563 logits, beside the plain copy-and-sort sampler.
    nano_ms = value(runs, "ChatterboxNanoSampler", "ms_per_token")
    nano_literal = value(runs, "ChatterboxNanoSampler", "literal_ms_per_token")
    nano_ratio = value(runs, "ChatterboxNanoSampler", "ratio")
    rows.append(("Chatterbox Nano sampler per token, 6563 logits, no model (ms)",
                 fmt(nano_ms, "", 3) + (f" (copy-and-sort / ours x {nano_ratio:.1f})" if nano_ratio else ""),
                 f"copy-and-sort {fmt(nano_literal, '', 3)}", "< 0.3"))

    rows.extend(build_time_rows(pathlib.Path(__file__).resolve().parent.parent / "bench/recorded/build-time.json"))

    widths = [max(len(str(row[i])) for row in rows + [("figure", "ours", "peer", "goal")]) for i in range(4)]
    line = lambda cells: "  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip()
    print()
    print("== summary")
    print(line(("figure", "ours", "peer", "goal")))
    print(line(tuple("-" * w for w in widths)))
    for row in rows:
        print(line(row))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
