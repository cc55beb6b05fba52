"""Reading any sound file sox understands as mono float32 at a given rate."""

import subprocess

import numpy as np


def read_wav_mono(path, rate, effects=()):
    """The file's channels mixed to one, resampled by sox to `rate` (then
    sox's `effects`), as float32 in [-1, 1]."""
    raw = subprocess.run(["sox", path, "-t", "raw", "-r", str(rate), "-c", "1", "-b", "16", "-e", "signed",
                          "-L", "-", *effects], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(raw, "<i2").astype(np.float32) / 32768.0


def write_wav(path, audio, rate):
    import wave
    data = np.clip(np.round(np.asarray(audio, np.float64) * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())
