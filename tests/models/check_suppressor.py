#!/usr/bin/python3
"""The classical suppressors improve speech in white noise at 5 dB SNR by at
least 3 dB SI-SDR, run through the tool's simulation of the runner's type-5
frame algorithm (512/128 at 16 kHz, 1024/256 at 32 kHz).

Speech is spoken by espeak-ng and resampled by sox at test time; the noise is
seeded. Exit 77 (skipped) when either program is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

SENTENCES = ("Noise suppression removes steady background sound from speech. "
             "The quick brown fox jumps over the lazy dog, and she sells sea shells by the sea shore.")
SNR_DB = 5.0
REQUIRED_GAIN_DB = 3.0
SEEDS = (1, 2)
PROFILES = (("PMLN_classical.onnx", 16000, 512, 128), ("PMLN_classical32.onnx", 32000, 1024, 256))


def speech(rate, folder):
    spoken = os.path.join(folder, "spoken.wav")
    path = os.path.join(folder, f"speech{rate}.wav")
    if not os.path.exists(spoken):
        subprocess.run(["espeak-ng", "-w", spoken, SENTENCES], check=True)
    # Lowered by 6 dB first so the resampler cannot clip.
    subprocess.run(["sox", spoken, "-r", str(rate), "-b", "16", path, "vol", "0.5"], check=True)
    with wave.open(path) as w:
        assert w.getframerate() == rate and w.getnchannels() == 1
        return np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32) / 32768.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool-dir", required=True)
    parser.add_argument("--models-dir", required=True)
    args = parser.parse_args()
    if not shutil.which("espeak-ng") or not shutil.which("sox"):
        print("espeak-ng or sox missing")
        return 77
    sys.path.insert(0, args.tool_dir)
    import onnx
    from onnx_eval import Evaluator
    from quality import si_sdr_gain, white_noise_mix

    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for file, rate, block_len, block_shift in PROFILES:
            model = onnx.load(os.path.join(args.models_dir, file))
            state_shape = [d.dim_value for d in model.graph.input[1].type.tensor_type.shape.dim]
            clean = speech(rate, folder)
            for seed in SEEDS:
                noisy = white_noise_mix(clean, SNR_DB, seed)
                before, after = si_sdr_gain(Evaluator(model), state_shape, block_len, block_shift,
                                            clean, noisy)
                ok = after - before >= REQUIRED_GAIN_DB
                failures += not ok
                print(f"{file} {rate} Hz seed {seed}: SI-SDR {before:.2f} dB -> {after:.2f} dB, "
                      f"gain {after - before:.2f} dB {'ok' if ok else 'BELOW ' + str(REQUIRED_GAIN_DB)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
