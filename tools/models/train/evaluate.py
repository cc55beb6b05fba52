"""The held-out evaluation: voices, languages and recorded noises the
training never saw, at 0 and 5 dB SNR, through the runner's frame algorithm:
the trained model (torch form of the runner) against the classical
suppressor (the tool's own evaluator of its graph). SI-SDR after the
runner's delay."""

import os
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import torch

import noises
from model import runner_output

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quality import si_sdr  # noqa: E402

EVAL_NOISES = ("white", "pink", "hum", "babble", "recorded", "fan", "engine", "clicks")
EVAL_SNRS = (0.0, 5.0)
SIGNALS_PER_CASE = 3
SIGNAL_SECONDS = 8.0


def eval_signals(utterances, rate, rng, count=SIGNALS_PER_CASE):
    """`count` signals of held-out speech: utterances of different voices
    joined with short pauses, resampled from 32 kHz."""
    from scipy.signal import resample_poly
    n = int(SIGNAL_SECONDS * rate)
    out = []
    for _ in range(count):
        parts, total = [np.zeros(int(0.3 * rate), np.float32)], 0
        while total < n:
            u = utterances[rng.integers(len(utterances))]
            if rate != 32000:
                u = resample_poly(u, rate, 32000).astype(np.float32)
            parts += [u, np.zeros(int(rate * rng.uniform(0.1, 0.4)), np.float32)]
            total += len(u) + len(parts[-1])
        x = np.concatenate(parts)[:n]
        out.append((x * (0.1 / np.sqrt(np.mean(x ** 2)))).astype(np.float32))
    return out


def eval_noise(kind, n, rate, rng, babble_voices, held_out_clips):
    if kind == "recorded":
        return noises.recorded(n, rate, rng, [c for _, c in held_out_clips])
    if kind == "hum":
        return noises.hum(n, rate, rng, f0=50.0)
    return noises.make_noise(kind, n, rate, rng, babble_voices, [])


def mix(speech, noise, snr_db):
    """(speech, noisy) with the noise at snr_db, both scaled down together
    when the mix would peak above 0.9: inputs within full scale."""
    p_s, p_n = np.mean(speech.astype(np.float64) ** 2), np.mean(noise.astype(np.float64) ** 2)
    noisy = speech + noise * np.sqrt(p_s / (p_n * 10 ** (snr_db / 10)))
    scale = min(1.0, 0.9 / np.max(np.abs(noisy)))
    return (speech * scale).astype(np.float32), (noisy * scale).astype(np.float32)


def _classical(args):
    model_path, block_len, block_shift, noisy = args
    import onnx
    from onnx_eval import Evaluator
    from runner_sim import MagPhaseRunner
    m = onnx.load(model_path)
    shape = [d.dim_value for d in m.graph.input[1].type.tensor_type.shape.dim]
    return MagPhaseRunner(Evaluator(m), block_len, block_shift, shape).process_signal(noisy)


def _aligned(out, clean, lag):
    n = min(len(clean), len(out) - lag)
    return si_sdr(out[lag:lag + n], clean[:n])


def evaluate(model, classical_path, block_len, block_shift, rate, utterances, babble_utts, seed=11, jobs=6,
             log=print):
    """Rows (noise, snr, noisy, classical, trained) of mean SI-SDR in dB, and
    the clean-speech row (noise "none")."""
    rng = np.random.default_rng(seed)
    speech = eval_signals(utterances, rate, rng)
    from scipy.signal import resample_poly
    babble_voices = [u if rate == 32000 else resample_poly(u, rate, 32000).astype(np.float32)
                     for u in babble_utts]
    clips = noises.recorded_sounds(rate, held_out=True)
    lag = block_len - block_shift
    cases = [("none", None, s, s) for s in speech]
    for kind in EVAL_NOISES:
        for snr in EVAL_SNRS:
            for s in speech:
                v = eval_noise(kind, len(s), rate, rng, babble_voices, clips)
                cases.append((kind, snr, *mix(s, v, snr)))
    padded = [np.concatenate([c[3], np.zeros(block_len, np.float32)]) for c in cases]
    padded = [p[:len(p) // block_shift * block_shift] for p in padded]
    with ProcessPoolExecutor(jobs) as pool:
        classical = list(pool.map(_classical, [(classical_path, block_len, block_shift, p) for p in padded]))
    rows = {}
    model.eval()
    with torch.no_grad():
        for (kind, snr, clean, noisy), p, c_out in zip(cases, padded, classical):
            t_out = runner_output(model, torch.from_numpy(p)[None], block_len, block_shift)[0].numpy()
            r = rows.setdefault((kind, snr), [[], [], [], 0.0])
            r[0].append(si_sdr(noisy, clean) if snr is not None else float("inf"))
            r[1].append(_aligned(c_out, clean, lag))
            r[2].append(_aligned(t_out, clean, lag))
            r[3] = max(r[3], float(np.max(np.abs(t_out))))
    table = [(kind, snr, float(np.mean(a)), float(np.mean(b)), float(np.mean(c)), peak)
             for (kind, snr), (a, b, c, peak) in rows.items()]
    for row in table:
        log(format_row(row))
    return table


def format_row(row):
    kind, snr, noisy, classical, trained, peak = row
    if snr is None:
        return f"| clean speech | - | - | {classical:.2f} | {trained:.2f} | - | {peak:.2f} |"
    return (f"| {kind} | {snr:.0f} | {noisy:.2f} | {classical - noisy:+.2f} | {trained - noisy:+.2f} | "
            f"{trained - classical:+.2f} | {peak:.2f} |")


TABLE_HEAD = ("| noise | SNR dB | SI-SDR in | classical gain | trained gain | trained - classical | peak out |\n"
              "|---|---|---|---|---|---|---|")


def main(argv):
    """Evaluates the trained networks a training left in its work folder
    again and rewrites the tables of OUT/training.json and the report."""
    import argparse
    import json
    import os
    import onnx  # noqa: F401  (the classical model's evaluator needs it)
    from model import Suppressor
    import report
    import train
    p = argparse.ArgumentParser(description=main.__doc__)
    p.add_argument("--work", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--jobs", type=int, default=6)
    a = p.parse_args(argv)
    torch.set_num_threads(2)
    path = os.path.join(a.out, "training.json")
    with open(path) as f:
        rec = json.load(f)
    utts, _ = train.load_eval_speech(a.work)
    for rate, r in rec["results"].items():
        stem, block_len, block_shift, bins = train.PROFILES[int(rate)]
        model = Suppressor(bins, rec["args"]["hidden"], rec["args"]["layers"], rec["args"].get("refine", 0))
        model.load_state_dict(torch.load(os.path.join(a.work, stem + ".pt")))
        classical = os.path.join(a.work, f"classical_{rate}.onnx")
        r["table"] = evaluate(model, classical, block_len, block_shift, int(rate), *train.split_eval(utts),
                              jobs=a.jobs)
    with open(path, "w") as f:
        json.dump(rec, f, indent=1)
    report.write(a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
