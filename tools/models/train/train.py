#!/usr/bin/python3
"""Trains the default suppressors from nothing and writes PMLN_model.onnx
(16 kHz, 512/128), PMLN_model32.onnx (32 kHz, 1024/256), their reference
runs and REPORT.md into OUT. Run through train.sh, which installs what is
missing and keeps the machine usable (nice, a bounded thread count).

Steps: speech (corpus.py) and noise (noises.py) made into WORK; the 16 kHz
network trained on noisy examples (mixing.py) against its own output through
the runner's frame algorithm (model.py) with a loss of mostly negative SI-SDR; the 32 kHz
network started from it and trained on 32 kHz examples; both exported and
evaluated on the held-out voices and noises (evaluate.py).
"""

import argparse
import datetime
import json
import math
import os
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))

import torch  # noqa: E402
import torch.distributed as dist  # noqa: E402
import torch.multiprocessing  # noqa: E402
from torch.nn.parallel import DistributedDataParallel  # noqa: E402
from torch.utils.data import DataLoader, IterableDataset  # noqa: E402

import corpus  # noqa: E402
import evaluate  # noqa: E402
import export  # noqa: E402
import mixing  # noqa: E402
import noises  # noqa: E402
import report  # noqa: E402
from model import (LOW_BINS, POWER_FLOOR, Suppressor, macs_per_hop, parameter_count,  # noqa: E402
                   runner_output, track_noise)

PROFILES = {16000: ("PMLN_model", 512, 128, 257), 32000: ("PMLN_model32", 1024, 256, 513)}
SEGMENT_SECONDS = 3.0
BATCH = 32
NOISE_CLIPS_PER_KIND = 60
NOISE_CLIP_SECONDS = 6.0
# Five training processes of two threads make the most batches per minute on
# ten cores; a sixth adds nothing there.
PROCS = 5


# A model that goes on from trained files: its masking stage learns at this
# share of the learning rate, the new second stage at the full rate.
START_SHARE = 1.0 / 3.0
# The second stage's coefficients: enough to take hum out of the bins speech
# holds, within the cost of a DTLN hop.
REFINE = 128


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def _noise_job(args):
    kind, index, rate = args
    rng = np.random.default_rng(1000 + index)
    voices = _noise_job.voices
    clips = _noise_job.clips
    return noises.make_noise(kind, int(NOISE_CLIP_SECONDS * rate), rate, rng, voices, clips)


def _noise_init(voices, clips):
    _noise_job.voices = voices
    _noise_job.clips = clips


def make_noise_pool(path, voices, jobs, scale):
    """Clips of every training kind at 32 kHz (babble from training voices,
    recordings other than the held-out ones)."""
    clips = [c for _, c in noises.recorded_sounds(32000)]
    per_kind = max(4, int(NOISE_CLIPS_PER_KIND * scale))
    args = [(kind, i * 97 + k, 32000) for k, (kind, _) in enumerate(noises.TRAIN_KINDS)
            for i in range(per_kind)]
    with ProcessPoolExecutor(jobs, initializer=_noise_init, initargs=(voices, clips)) as pool:
        pool_clips = list(pool.map(_noise_job, args, chunksize=4))
    kinds = np.array([a[0] for a in args])
    # Unit-power clips: half precision keeps them to about -65 dB.
    np.savez(path, kinds=kinds, *[c.astype(np.float16) for c in pool_clips])
    return path


def load_noise_pool(path, rate):
    from scipy.signal import resample_poly
    with np.load(path) as z:
        clips = [z[k].astype(np.float32) for k in z.files if k != "kinds"]
        kinds = [str(k) for k in z["kinds"]]
    if rate != 32000:
        clips = [resample_poly(c, rate, 32000).astype(np.float32) for c in clips]
    return clips, kinds


class Examples(IterableDataset):
    def __init__(self, utterances, noise_pool, kinds, rate, seed, rank=0):
        self.utterances, self.noise_pool, self.kinds, self.rate, self.seed = utterances, noise_pool, kinds, rate, seed
        self.rank = rank

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        # One stream per worker of each training process; the first
        # process's are those of a training in one process.
        rng = np.random.default_rng([self.seed, 1000 * self.rank + (info.id if info else 0)])
        n = int(SEGMENT_SECONDS * self.rate)
        while True:
            noisy, clean = mixing.example(self.utterances, self.noise_pool, n, self.rate, rng, kinds=self.kinds)
            yield torch.from_numpy(noisy), torch.from_numpy(clean)


# The most an example can earn: without a cap the clean examples, whose
# error can approach zero, would outweigh all the noisy ones.
CAP_DB = 30.0
# The objective is mostly SI-SDR: an SNR loss alone rewards turning speech in
# speech-like noise down (halving a babble mixture gains 3 dB of SNR and no
# SI-SDR), which the network learned. The share of SNR keeps the output's
# level at the speech's, which SI-SDR cannot see.
SNR_SHARE = 0.2


def _capped_db(num, den, eps=1e-8):
    # eps on both sides: an output of nothing scores 0 dB, not the cap.
    return 10 * torch.log10((num + eps) / (den + num * 10 ** (-CAP_DB / 10) + eps))


def objective(out, clean, lag):
    """(loss, SI-SDR in dB) of the runner's output against the speech after
    the runner's delay, each example softly capped at CAP_DB; the loss is
    the negative of SI-SDR and SNR weighted, both means over the batch."""
    y, s = out[:, lag:], clean[:, :clean.shape[1] - lag]
    energy = torch.sum(s * s, -1) + 1e-8
    target = (torch.sum(y * s, -1) / energy).unsqueeze(-1) * s
    si_sdr = _capped_db(torch.sum(target * target, -1), torch.sum((target - y) ** 2, -1))
    snr = _capped_db(torch.sum(s * s, -1), torch.sum((s - y) ** 2, -1))
    return -torch.mean((1 - SNR_SHARE) * si_sdr + SNR_SHARE * snr), torch.mean(si_sdr)


def fit_normalisation(model, loader, block_len, block_shift, low=True, batches=20):
    """Per-bin (and per-band) mean and spread of the features on training
    examples; `low` False keeps the low bins' as they are."""
    feats, bands = [], []
    it = iter(loader)
    with torch.no_grad():
        for _ in range(batches):
            noisy, _ = next(it)
            frames = torch.nn.functional.pad(noisy, (block_len - block_shift, 0)).unfold(-1, block_len, block_shift)
            mag = torch.fft.rfft(frames).abs()
            feats.append(torch.log(model.low_power(mag) + POWER_FLOOR).reshape(-1, LOW_BINS))
            if model.high_bands:
                noise, gain, _ = track_noise(model.low_power(mag), model.initial_state(mag.shape[0])[1])
                bands.append(model.features(mag, noise, gain)[1].reshape(-1, model.high_bands))
    if low:
        x = torch.cat(feats)
        model.mean.copy_(x.mean(0))
        model.std.copy_(x.std(0).clamp_min(1e-3))
    if bands:
        b = torch.cat(bands)
        model.band_mean.copy_(b.mean(0))
        model.band_std.copy_(b.std(0).clamp_min(1e-3))


def train(model, rate, utterances, noise_pool, minutes, lr_max, seed, curve, workers, block_len, block_shift,
          fit_low=True, checkpoint=None, rank=0, procs=1, kinds=None, fit=True, trained_share=1.0,
          phase="masking"):
    """Trains `model` for `minutes`; returns the optimiser's steps. With
    `procs` above 1 this is one of the processes of train_parallel: each
    mixes its own examples, the gradients are averaged each step, and the
    first process (rank 0) alone fits the normalisation, validates, logs and
    writes the checkpoint. `fit` False keeps the normalisation as it is (a
    model that goes on from trained weights); the parameters outside the
    second stage then learn at `trained_share` of the learning rate."""
    lag = block_len - block_shift
    # Forked workers even in the processes started afresh (their default):
    # they share the speech rather than each getting a pickled copy of it.
    loader = DataLoader(Examples(utterances, noise_pool, kinds, rate, seed, rank), batch_size=BATCH, num_workers=workers,
                        persistent_workers=False, prefetch_factor=4, multiprocessing_context="fork")
    if rank == 0 and fit:
        fit_normalisation(model, loader, block_len, block_shift, low=fit_low)
    if rank == 0:
        val_rng = np.random.default_rng(seed + 1)
        n = int(SEGMENT_SECONDS * rate)
        val = [mixing.example(utterances, noise_pool, n, rate, val_rng, kinds=kinds) for _ in range(48)]
        val_noisy = torch.from_numpy(np.stack([v[0] for v in val]))
        val_clean = torch.from_numpy(np.stack([v[1] for v in val]))
    # The wrapper starts every process from rank 0's weights and
    # normalisation and averages the gradients in backward().
    net = model if procs == 1 else DistributedDataParallel(model, broadcast_buffers=False)

    named = list(model.named_parameters())
    groups = [{"params": [p for n, p in named if model.is_refine_parameter(n)], "share": 1.0},
              {"params": [p for n, p in named if not model.is_refine_parameter(n)], "share": trained_share}]
    opt = torch.optim.Adam([g for g in groups if g["params"]], lr=lr_max)
    budget = minutes * 60.0
    start = time.time()
    step, running = 0, []
    for noisy, clean in loader:
        elapsed = time.time() - start
        if procs > 1:
            # Rank 0's clock for all: the same learning rate everywhere, and
            # all stop at the same step, none left waiting in a collective.
            clock = torch.tensor([elapsed], dtype=torch.float64)
            dist.broadcast(clock, 0)
            elapsed = clock.item()
        if elapsed >= budget:
            break
        # Warm-up, then a cosine decay over the time budget to a tenth.
        frac = elapsed / budget
        lr = lr_max * min(1.0, (step + 1) / 200) * (0.1 + 0.9 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr * g["share"]
        model.train()
        loss, si_sdr = objective(runner_output(net, noisy, block_len, block_shift), clean, lag)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 3.0)
        opt.step()
        running.append(si_sdr.item())
        step += 1
        if rank == 0 and (step % 100 == 0 or step == 10):
            model.eval()
            with torch.no_grad():
                v = objective(runner_output(model, val_noisy, block_len, block_shift), val_clean, lag)[1].item()
            curve.append({"rate": rate, "phase": phase, "step": step, "minutes": elapsed / 60,
                          "train_sisdr_db": float(np.mean(running)), "val_sisdr_db": v, "lr": lr})
            log(f"{rate} Hz {phase} step {step} ({elapsed / 60:.1f} min): train SI-SDR {np.mean(running):.2f} dB, "
                f"validation SI-SDR {v:.2f} dB, lr {lr:.2e}")
            running = []
            if checkpoint:
                torch.save(model.state_dict(), checkpoint)
    return step


# Longer than any wait of the other processes on rank 0 (its fitting of the
# normalisation and making of the validation set), short enough that a
# process that died does not leave the others waiting for long.
COLLECTIVE_TIMEOUT = datetime.timedelta(minutes=10)


def train_parallel(procs, model, rate, utterances, noise_pool, *args, **kwargs):
    """train() in `procs` processes (gloo on this machine): this one is
    rank 0 and trains the model in place. The others are started afresh
    (a fork would hang in OpenMP, which the parent has run) and read the
    speech and noise from one shared copy."""
    if procs == 1:
        return train(model, rate, utterances, noise_pool, *args, **kwargs)
    os.environ.setdefault("GLOO_SOCKET_IFNAME", "lo")
    spawn = torch.multiprocessing.get_context("spawn")
    with tempfile.TemporaryDirectory() as tmp:
        store = "file://" + os.path.join(tmp, "store")
        shared = (_pack(utterances), _pack(noise_pool))
        others = [spawn.Process(target=_other_rank, args=(store, rank, procs, torch.get_num_threads(), model, rate,
                                                          shared, args, kwargs))
                  for rank in range(1, procs)]
        for p in others:
            p.start()
        try:
            dist.init_process_group("gloo", init_method=store, rank=0, world_size=procs, timeout=COLLECTIVE_TIMEOUT)
            steps = train(model, rate, utterances, noise_pool, *args, rank=0, procs=procs, **kwargs)
            dist.destroy_process_group()
        except BaseException:
            for p in others:
                p.terminate()
            raise
        finally:
            for p in others:
                p.join()
    if any(p.exitcode for p in others):
        raise RuntimeError(f"training processes ended with {[p.exitcode for p in others]}")
    return steps


def _pack(arrays):
    """float32 arrays as one tensor in shared memory and their lengths."""
    flat = torch.empty(sum(map(len, arrays)), dtype=torch.float32).share_memory_()
    np.concatenate(arrays, out=flat.numpy())
    return flat, [len(a) for a in arrays]


def _unpack(flat, lengths):
    return np.split(flat.numpy(), np.cumsum(lengths)[:-1])


def _other_rank(store, rank, procs, threads, model, rate, shared, args, kwargs):
    torch.set_num_threads(threads)
    dist.init_process_group("gloo", init_method=store, rank=rank, world_size=procs, timeout=COLLECTIVE_TIMEOUT)
    train(model, rate, *(_unpack(*s) for s in shared), *args, rank=rank, procs=procs, **kwargs)
    dist.destroy_process_group()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--work", required=True, help="folder for the made speech and noise (kept for a rerun)")
    p.add_argument("--out", required=True, help="folder for the model files and the report")
    p.add_argument("--minutes16", type=float, default=50.0, help="training time of the 16 kHz masking stage")
    p.add_argument("--minutes32", type=float, default=12.0, help="training time of the 32 kHz masking stage")
    p.add_argument("--refine-minutes16", type=float, default=40.0,
                   help="training time of the 16 kHz model with its second stage, after the masking stage's")
    p.add_argument("--refine-minutes32", type=float, default=15.0,
                   help="training time of the 32 kHz model with its second stage")
    p.add_argument("--scale", type=float, default=1.0, help="amount of speech and noise made (1: about 4 h of speech)")
    p.add_argument("--threads", type=int, default=2,
                   help="torch threads of each training process (at most 8; 2 is the fastest here for these small "
                        "matrices)")
    p.add_argument("--jobs", type=int, default=6, help="processes making data and evaluating")
    p.add_argument("--procs", type=int, default=PROCS,
                   help="training processes, each with --threads threads and its own examples, averaging their "
                        "gradients each step (1: one process, as before)")
    p.add_argument("--workers", type=int, default=3, help="processes mixing examples for each training process")
    p.add_argument("--hidden", type=int, default=192)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--refine", type=int, default=REFINE,
                   help="coefficients of the second stage's learned basis (0: none, the masking model alone)")
    p.add_argument("--start", default=None,
                   help="folder of model files (PMLN_model.onnx, PMLN_model32.onnx, and the training.json that "
                        "made them) to take the masking stages from instead of training them")
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args(argv)
    start_record = read_start_record(args.start) if args.start else None
    torch.set_num_threads(min(args.threads, 8))
    torch.manual_seed(args.seed)
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    t0 = time.time()

    speech_paths = [os.path.join(args.work, f"speech_{s}.npz") for s in ("espeak", "festival", "flite", "recorded")]
    if not all(os.path.exists(path) for path in speech_paths):
        corpus.make_speech(args.work, args.scale, args.jobs, args.seed, log)
    utterances = corpus.load_speech(speech_paths)
    log(f"speech: {len(utterances)} utterances, {sum(map(len, utterances)) / 32000 / 3600:.2f} h")
    noise_path = os.path.join(args.work, "noise_train.npz")
    if not os.path.exists(noise_path):
        rng = np.random.default_rng(args.seed)
        babble = [utterances[i] for i in rng.choice(len(utterances), min(400, len(utterances)), replace=False)]
        make_noise_pool(noise_path, babble, args.jobs, args.scale)
    eval_utts, eval_names = load_eval_speech(args.work)
    data_minutes = (time.time() - t0) / 60
    log(f"data ready after {data_minutes:.1f} min")

    curve, results = [], {}
    previous = None
    for rate in (16000, 32000):
        stem, block_len, block_shift, bins = PROFILES[rate]
        pool, kinds = load_noise_pool(noise_path, rate)
        checkpoint = os.path.join(args.work, f"{stem}.pt")
        run = dict(utterances=utterances, noise_pool=pool, workers=args.workers, block_len=block_len,
                   block_shift=block_shift, checkpoint=checkpoint, kinds=kinds)
        phases = []
        model = Suppressor(bins, args.hidden, args.layers)
        if args.start:
            start = os.path.join(args.start, stem + ".onnx")
            export.import_onnx(model, start)
            log(f"{stem}: masking stage from {start}")
        else:
            if previous is not None:
                # The shared design: start from the 16 kHz masking stage and
                # normalisation, fit the bands above 8 kHz.
                own = model.state_dict()
                model.load_state_dict({k: v for k, v in previous.state_dict().items()
                                       if k in own and own[k].shape == v.shape}, strict=False)
            t = time.time()
            steps = train_parallel(args.procs, model=model, rate=rate, minutes=args.minutes16 if rate == 16000
                                   else args.minutes32, lr_max=1e-3 if previous is None else 3e-4,
                                   seed=args.seed + rate, curve=curve, fit_low=previous is None, **run)
            phases.append({"phase": "masking", "minutes": (time.time() - t) / 60, "steps": steps,
                           "procs": args.procs})
        if args.refine:
            # The second stage added to the trained masking stage, which goes
            # on learning, slower.
            masking = model
            model = Suppressor(bins, args.hidden, args.layers, args.refine)
            model.load_state_dict(masking.state_dict(), strict=False)
            t = time.time()
            steps = train_parallel(args.procs, model=model, rate=rate, minutes=args.refine_minutes16
                                   if rate == 16000 else args.refine_minutes32, lr_max=1e-3,
                                   seed=args.seed + rate + 1, curve=curve, fit=False, trained_share=START_SHARE,
                                   phase="refine", **run)
            phases.append({"phase": "refine", "minutes": (time.time() - t) / 60, "steps": steps,
                           "procs": args.procs})
        path = os.path.join(args.out, stem + ".onnx")
        doc = (f"trained noise suppressor, block {block_len}, hop {block_shift}, {rate} Hz: GRU {args.layers}x"
               f"{args.hidden}" + (f", second stage of {args.refine}" if args.refine else "")
               + f", {parameter_count(model)} parameters")
        export.export_onnx(model, block_len, block_shift, path, doc)
        diff = export.write_reference(model, block_len, block_shift, rate,
                                      os.path.join(args.out, stem + ".runner_reference.f32"))
        log(f"{stem}: exported; hop-by-hop against batch run: {diff:.2e}")
        classical = os.path.join(args.work, f"classical_{rate}.onnx")
        _classical_model(classical, block_len, block_shift)
        table = evaluate.evaluate(model, classical, block_len, block_shift, rate, *split_eval(eval_utts),
                                  jobs=args.jobs, log=log)
        results[rate] = {"stem": stem, "table": table, "parameters": parameter_count(model),
                         "macs": macs_per_hop(model), "phases": phases, "procs": args.procs,
                         "max_stream_diff": diff}
        previous = model
        torch.save(model.state_dict(), checkpoint)

    total_minutes = (time.time() - t0) / 60
    record = {"curve": curve, "args": {k: v for k, v in vars(args).items() if k not in ("work", "out")},
              "data_minutes": data_minutes, "total_minutes": total_minutes, "eval_voices": sorted(set(eval_names)),
              "results": {str(k): v for k, v in results.items()}}
    if start_record is not None:
        # The run that made the masking stages, for the report.
        record["start"] = start_record
    with open(os.path.join(args.out, "training.json"), "w") as f:
        # The folders are this machine's, not the training's.
        json.dump(record, f, indent=1)
    report.write(args.out)
    log(f"done in {total_minutes:.1f} min")
    return 0


def read_start_record(folder):
    """The record of the run that made the model files in `folder`, read
    before any training so a wrong folder fails at once, not after hours."""
    missing = [name for name in [stem + ".onnx" for stem, *_ in PROFILES.values()] + ["training.json"]
               if not os.path.isfile(os.path.join(folder, name))]
    if missing:
        raise SystemExit(f"train: --start {folder}: no {', '.join(missing)}")
    try:
        with open(os.path.join(folder, "training.json")) as f:
            record = json.load(f)
    except (OSError, ValueError) as e:
        raise SystemExit(f"train: --start {folder}: training.json: {e}")
    if not isinstance(record, dict):
        raise SystemExit(f"train: --start {folder}: training.json holds no training record")
    record.pop("start", None)
    return record


def load_eval_speech(work):
    """The held-out voices' utterances (made once into the work folder) and
    their voices' names."""
    path = os.path.join(work, "speech_eval.npz")
    if not os.path.exists(path):
        held = corpus.eval_speech(work)
        np.savez(path, names=np.array([h[0] for h in held]), *[h[1] for h in held])
    with np.load(path) as z:
        return [z[k] for k in z.files if k != "names"], list(z["names"])


def split_eval(utterances):
    """Held-out utterances for the speech and, apart, for the babble."""
    half = len(utterances) // 2
    order = np.random.default_rng(3).permutation(len(utterances))
    return [utterances[i] for i in order[:half]], [utterances[i] for i in order[half:]]


def _classical_model(path, block_len, block_shift):
    import onnx
    from suppressor import suppressor_model
    onnx.save(suppressor_model(block_len, block_shift, "classical"), path)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
