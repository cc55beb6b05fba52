"""How much a PMLN model improves noisy speech once run through the runner."""

import numpy as np

from runner_sim import MagPhaseRunner


def si_sdr(estimate, reference):
    """Scale-invariant signal-to-distortion ratio in dB."""
    reference = reference.astype(np.float64)
    estimate = estimate.astype(np.float64)
    target = reference * (np.dot(estimate, reference) / np.dot(reference, reference))
    return 10.0 * np.log10(np.dot(target, target) / np.dot(estimate - target, estimate - target))


def white_noise_mix(speech, snr_db, seed):
    """speech plus seeded white noise at `snr_db` over the whole signal."""
    noise = np.random.default_rng(seed).standard_normal(len(speech))
    p_speech = np.mean(speech.astype(np.float64) ** 2)
    noise *= np.sqrt(p_speech / (10 ** (snr_db / 10)) / np.mean(noise ** 2))
    return (speech + noise).astype(np.float32)


def si_sdr_gain(evaluator, state_shape, block_len, block_shift, speech, noisy, model_type=5):
    """(SI-SDR of the noisy input, SI-SDR of the runner's output), with the
    output realigned by the runner's delay of block_len - block_shift."""
    runner = MagPhaseRunner(evaluator, block_len, block_shift, state_shape, model_type)
    out = runner.process_signal(noisy)
    delay = block_len - block_shift
    n = len(out) - delay
    return si_sdr(noisy[:n], speech[:n]), si_sdr(out[delay:delay + n], speech[:n])
