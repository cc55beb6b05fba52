"""Noisy speech examples: speech with pitch, speed, level, equalisation and
synthetic room reverberation, mixed with noise at -5 to 20 dB SNR (and a
share of clean speech, which must come out unchanged, and of examples that
start in silence or whose noise starts late)."""

import numpy as np
from scipy.signal import fftconvolve, resample_poly

SNR_RANGE_DB = (-5.0, 20.0)
CLEAN_SHARE = 0.08
LEVEL_RANGE_DBFS = (-38.0, -14.0)   # speech RMS
REVERB_SHARE = 0.4
# Examples that start in digital silence (a microphone opened or unmuted) or
# whose noise starts late: the runner must settle on noise that comes after
# silence as quickly as on noise it starts in.
ONSET_SHARE = 0.2
ONSET_SECONDS = (0.2, 1.5)
# Mixtures low-passed as a resampler on the way does it (a 16 kHz stream
# through a 44.1 or 48 kHz server loses its top bins), noise and speech alike.
BAND_LIMIT_SHARE = 0.3
BAND_LIMIT_RANGE = (0.68, 0.98)   # cut-off against the Nyquist frequency
# How often each kind of the noise pool (which holds as many clips of each)
# is drawn, against 1 for the others. Babble is the hardest to tell from the
# speech, and is drawn more often and at the lower SNRs.
KIND_SHARE = {"babble": 2.5}
BABBLE_SNR_RANGE_DB = (-5.0, 10.0)


def resample_speed(x, factor):
    """Plays x `factor` times faster (pitch up with it), by interpolation."""
    n = int(len(x) / factor)
    return np.interp(np.arange(n) * factor, np.arange(len(x)), x).astype(np.float32)


def equalise(x, rate, rng):
    """A random tilt and one or two broad peaks or dips, up to +-9 dB."""
    n = len(x)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    gain_db = rng.uniform(-6, 6) * np.log2(np.maximum(f, 50) / 1000) / 4
    for _ in range(rng.integers(1, 3)):
        fc, width = rng.uniform(200, min(7000, rate / 2 - 500)), rng.uniform(0.3, 1.5)
        gain_db += rng.uniform(-9, 9) * np.exp(-0.5 * (np.log2(np.maximum(f, 1) / fc) / width) ** 2)
    lowcut = rng.uniform(30, 250)
    gain = 10 ** (gain_db / 20) / np.sqrt(1 + (lowcut / np.maximum(f, 1)) ** 4)
    return np.fft.irfft(np.fft.rfft(x) * gain, n).astype(np.float32)


def band_limit(x, rate, rng, like=False):
    """x low-passed at a random cut-off with a steep (resampler-like) edge;
    `like` repeats the cut-off of the call before, so speech and mixture go
    through the same channel."""
    if not like:
        band_limit.cutoff = rng.uniform(*BAND_LIMIT_RANGE) * rate / 2
        band_limit.width = rng.uniform(100, 600)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    gain = 1.0 / (1.0 + np.exp((f - band_limit.cutoff) / (band_limit.width / 8)))
    return np.fft.irfft(np.fft.rfft(x) * gain, len(x)).astype(np.float32)


def room_response(rate, rng):
    """A synthetic room: direct sound, a few early reflections and an
    exponentially decaying, low-passed diffuse tail of RT60 0.15 to 0.9 s."""
    rt60 = rng.uniform(0.15, 0.9)
    n = int(rate * min(1.0, rt60 * 1.2))
    t = np.arange(n) / rate
    tail = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    tail = np.convolve(tail, np.ones(3) / 3, "same")   # walls absorb the highs
    onset = int(rate * rng.uniform(0.002, 0.01))
    tail[:onset] = 0
    h = tail * rng.uniform(0.05, 0.4) / np.sqrt(np.sum(tail ** 2) + 1e-12)
    h[0] = 1.0
    for _ in range(rng.integers(2, 6)):
        h[int(rate * rng.uniform(0.003, 0.03))] += rng.uniform(-0.5, 0.5)
    return h.astype(np.float32)


def speech_segment(utterances, n, rate, rng, source_rate):
    """n samples of speech at `rate`: utterances (at source_rate) with speed
    changes, joined with short pauses from a random point."""
    parts, total = [], 0
    down = source_rate // rate
    while total < n + rate:
        u = utterances[rng.integers(len(utterances))]
        u = resample_speed(u, rng.uniform(0.85, 1.18))
        if down > 1:
            u = resample_poly(u, 1, down).astype(np.float32)
        parts.append(u)
        parts.append(np.zeros(int(rate * rng.uniform(0.05, 0.6)), np.float32))
        total += len(u) + len(parts[-1])
    x = np.concatenate(parts)
    start = rng.integers(0, max(1, len(x) - n))
    return x[start:start + n]


def _rms(x):
    return float(np.sqrt(np.mean(np.asarray(x, np.float64) ** 2) + 1e-20))


def draw_noise(noise_pool, kinds, rng):
    """A clip of the pool and its kind: kinds drawn by KIND_SHARE when the
    clips' kinds are given, else every clip alike."""
    if kinds is None:
        return noise_pool[rng.integers(len(noise_pool))], None
    names = sorted(set(kinds))
    share = np.array([KIND_SHARE.get(k, 1.0) for k in names])
    kind = names[rng.choice(len(names), p=share / share.sum())]
    of_kind = [i for i, k in enumerate(kinds) if k == kind]
    return noise_pool[of_kind[rng.integers(len(of_kind))]], kind


def example(utterances, noise_pool, n, rate, rng, source_rate=32000, kinds=None):
    """(noisy, target) float32 arrays of n samples; target is the
    (reverberant) speech, noisy the same plus noise. `kinds` names the kind
    of each clip of the pool."""
    s = speech_segment(utterances, n, rate, rng, source_rate)
    if rng.random() < 0.7:
        s = equalise(s, rate, rng)
    if rng.random() < REVERB_SHARE:
        s = fftconvolve(s, room_response(rate, rng))[:n].astype(np.float32)
    level = 10 ** (rng.uniform(*LEVEL_RANGE_DBFS) / 20)
    s = s * (level / _rms(s))
    if rng.random() < CLEAN_SHARE:
        noisy = s.copy()
    else:
        clip, kind = draw_noise(noise_pool, kinds, rng)
        start = rng.integers(0, len(clip) - n) if len(clip) > n else 0
        v = np.resize(clip[start:start + n], n)
        if rng.random() < 0.3:   # noise that comes and goes
            ramp = np.interp(np.arange(n), np.sort(rng.integers(0, n, 4)), rng.uniform(0.1, 1.0, 4))
            v = v * ramp
        snr = rng.uniform(*(BABBLE_SNR_RANGE_DB if kind == "babble" else SNR_RANGE_DB))
        v = v * (_rms(s) / (_rms(v) * 10 ** (snr / 20)))
        noisy = s + v
    if rng.random() < ONSET_SHARE:
        start = int(rate * rng.uniform(*ONSET_SECONDS))
        if rng.random() < 0.5:
            s[:start] = 0.0          # silence, then speech in noise
        noisy = np.concatenate([s[:start], noisy[start:]])
    if rng.random() < BAND_LIMIT_SHARE:
        s, noisy = band_limit(s, rate, rng), band_limit(noisy, rate, rng, like=True)
    peak = np.max(np.abs(noisy))
    if peak > 0.98:
        s, noisy = s * (0.98 / peak), noisy * (0.98 / peak)
    return noisy.astype(np.float32), s.astype(np.float32)
