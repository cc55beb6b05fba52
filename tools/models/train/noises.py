"""Noise for training and evaluation, made here: coloured and band-limited
noise, mains hum with harmonics, fan- and engine-like filtered noise,
keyboard-like clicks, babble of other voices, and the recorded sounds Debian
packages ship. Every generator returns float32 of unit power (babble and
recordings too), so the mixer alone sets the level.
"""

import os

import numpy as np

from audio_io import read_wav_mono

RECORDED_NOISE_DIRS = ("/usr/share/sounds/freedesktop/stereo", "/usr/share/sounds/alsa")
# The channel names are recorded speech (see corpus.py), not noise.
_SPEECH_RECORDINGS = ("audio-channel-", "Front_", "Rear_", "Side_")
# Recorded sounds kept out of training for the evaluation.
HELD_OUT_RECORDED = ("alarm-clock-elapsed.oga", "phone-outgoing-busy.oga")


def _unit(x):
    x = np.asarray(x, np.float64)
    p = np.mean(x * x)
    return (x / np.sqrt(p) if p > 0 else x).astype(np.float32)


def _shaped(n, rng, gain_of_freq):
    """White noise whose spectrum is multiplied by gain_of_freq(f in [0, 0.5])."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n)
    return _unit(np.fft.irfft(spectrum * gain_of_freq(f), n))


def coloured(n, rate, rng):
    """1/f^a noise with a in [-1, 2] (blue to brown; white and pink among them)."""
    a = rng.uniform(-1.0, 2.0)
    return _shaped(n, rng, lambda f: np.maximum(f, 20.0 / rate) ** (-a / 2))


def white(n, rate, rng):
    return _unit(rng.standard_normal(n))


def pink(n, rate, rng):
    return _shaped(n, rng, lambda f: np.maximum(f, 20.0 / rate) ** -0.5)


def band_limited(n, rate, rng):
    lo = rng.uniform(50, 3000)
    hi = min(rate / 2, lo * rng.uniform(1.3, 8.0))
    return _shaped(n, rng, lambda f: ((f * rate >= lo) & (f * rate <= hi)).astype(float) + 1e-3)


def hum(n, rate, rng, f0=None):
    """Mains hum: a fundamental near 50 or 60 Hz with decaying, jittered
    harmonics and a little broadband noise."""
    f0 = f0 or rng.choice((50.0, 60.0)) * rng.uniform(0.98, 1.02)
    t = np.arange(n) / rate
    x = np.zeros(n)
    decay = rng.uniform(0.5, 1.5)
    for h in range(1, int(min(40, (rate / 2 - 100) / f0))):
        x += rng.uniform(0.3, 1.0) / h ** decay * np.sin(2 * np.pi * f0 * h * t + rng.uniform(0, 2 * np.pi))
    return _unit(_unit(x) + 0.03 * rng.standard_normal(n))


def _resonances(f, rate, rng, count):
    g = np.full_like(f, 0.05)
    for _ in range(count):
        fc, bw = rng.uniform(30, 2000) / rate, rng.uniform(20, 400) / rate
        g += rng.uniform(0.3, 1.0) / (1 + ((f - fc) / bw) ** 2)
    return g


def fan(n, rate, rng):
    """Low-passed noise with resonances and a slowly wavering blade tone."""
    cutoff = rng.uniform(300, 4000) / rate
    res = None

    def gain(f):
        nonlocal res
        res = _resonances(f, rate, rng, rng.integers(1, 4))
        return res / (1 + (f / cutoff) ** 2)

    base = _shaped(n, rng, gain)
    t = np.arange(n) / rate
    blade = rng.uniform(80, 400) * (1 + 0.01 * np.sin(2 * np.pi * rng.uniform(0.1, 0.5) * t))
    tone = np.sin(2 * np.pi * np.cumsum(blade) / rate)
    return _unit(base + rng.uniform(0.0, 0.5) * _unit(tone))


def engine(n, rate, rng):
    """Firing harmonics of an engine whose speed drifts, over rumbling noise."""
    t = np.arange(n) / rate
    f0 = rng.uniform(20, 120) * (1 + 0.15 * np.sin(2 * np.pi * rng.uniform(0.05, 0.3) * t
                                                  + rng.uniform(0, 6.3)))
    phase = 2 * np.pi * np.cumsum(f0) / rate
    x = sum(rng.uniform(0.2, 1.0) / h * np.sin(h * phase) for h in range(1, 25))
    rumble = _shaped(n, rng, lambda f: 1 / (1 + (f * rate / rng.uniform(150, 800)) ** 2))
    x = _unit(x) * (1 + 0.3 * np.sin(phase / 2))
    return _unit(x + rng.uniform(0.3, 1.5) * rumble)


def clicks(n, rate, rng):
    """Keyboard-like clicks: short decaying bursts of filtered noise at a
    typist's irregular rate."""
    x = np.zeros(n)
    t = 0
    per_second = rng.uniform(3, 12)
    while True:
        t += int(rng.exponential(rate / per_second)) + rate // 50
        if t >= n:
            break
        length = int(rate * rng.uniform(0.003, 0.02))
        burst = rng.standard_normal(length) * np.exp(-np.arange(length) / (length / rng.uniform(2, 6)))
        if rng.random() < 0.5:
            burst = np.diff(burst, prepend=0.0)   # brighter key
        end = min(n, t + length)
        x[t:end] += rng.uniform(0.3, 1.0) * burst[:end - t]
    x += 1e-4 * rng.standard_normal(n)
    return _unit(x)


def babble(n, rate, rng, voices):
    """Three to eight other utterances talking at once."""
    x = np.zeros(n)
    for _ in range(rng.integers(3, 9)):
        x += rng.uniform(0.5, 1.0) * _unit(loop_to(voices[rng.integers(len(voices))], n, rng))
    return _unit(x)


def loop_to(clip, n, rng, gap_max=0.0, rate=32000):
    """`clip` repeated (with random gaps of silence up to gap_max seconds)
    from a random offset until n samples."""
    parts, total = [], 0
    start = rng.integers(len(clip))
    first = True
    while total < n:
        piece = clip[start:] if first else clip
        first = False
        parts.append(piece)
        total += len(piece)
        if gap_max > 0:
            gap = np.zeros(int(rng.uniform(0, gap_max) * rate), np.float32)
            parts.append(gap)
            total += len(gap)
    return np.concatenate(parts)[:n]


def recorded_sounds(rate, held_out=False):
    """(name, clip) of the recorded sounds in the sound packages: the
    held-out ones or all others."""
    out = []
    for folder in RECORDED_NOISE_DIRS:
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".oga", ".wav")) or name.startswith(_SPEECH_RECORDINGS):
                continue
            if (name in HELD_OUT_RECORDED) != held_out:
                continue
            clip = read_wav_mono(os.path.join(folder, name), rate)
            if len(clip) > rate // 50 and np.mean(clip * clip) > 0:
                out.append((name, clip))
    return out


def recorded(n, rate, rng, clips):
    clip = clips[rng.integers(len(clips))]
    return _unit(loop_to(clip, n, rng, gap_max=rng.uniform(0, 1.0), rate=rate) + 1e-4 * rng.standard_normal(n))


# Training noise kinds and how often each is drawn.
TRAIN_KINDS = (("coloured", 3), ("band_limited", 1), ("hum", 1.5), ("fan", 1.5), ("engine", 1),
               ("clicks", 1), ("babble", 2), ("recorded", 1.5))


def make_noise(kind, n, rate, rng, voices, clips):
    if kind == "babble":
        return babble(n, rate, rng, voices)
    if kind == "recorded":
        return recorded(n, rate, rng, clips)
    return globals()[kind](n, rate, rng)


def training_noise(n, rate, rng, voices, clips):
    names = [k for k, _ in TRAIN_KINDS]
    weights = np.array([w for _, w in TRAIN_KINDS], float)
    kind = names[rng.choice(len(names), p=weights / weights.sum())]
    x = make_noise(kind, n, rate, rng, voices, clips)
    if rng.random() < 0.25:   # a second kind beneath the first
        other = names[rng.choice(len(names), p=weights / weights.sum())]
        x = _unit(x + rng.uniform(0.1, 0.7) * make_noise(other, n, rate, rng, voices, clips))
    return x
