"""The runner's frame algorithm for model types 5 and 6, in numpy.

Per hop: slide the analysis block, optional Hann window, real FFT, magnitude
and phase into one model input, one model run with the state fed back, the
factors applied to magnitude and phase, inverse FFT, overlap-add of the
unwindowed blocks, and the strength mix with the undelayed input. float32
like the runner, so the tool can judge a model by what the runner will make
of it.
"""

import numpy as np

from contracts import NAMES, cplx_len


def hann_window(n):
    # The runner's symmetric window with its 6.28318 constant.
    i = np.arange(n, dtype=np.float64)
    return (0.5 - 0.5 * np.cos(i * 6.28318 / (n - 1))).astype(np.float32)


class MagPhaseRunner:
    def __init__(self, evaluator, block_len, block_shift, state_shape, model_type=5, use_hann=False):
        self.model = evaluator
        self.block_len = block_len
        self.block_shift = block_shift
        self.model_type = model_type
        self.window = hann_window(block_len) if use_hann else None
        self.in_block = np.zeros(block_len, np.float32)
        self.out_buffer = np.zeros(block_len, np.float32)
        self.state = np.zeros(state_shape, np.float32)
        self.names = NAMES["magphase"]

    def process(self, hop, strength=1.0):
        c = cplx_len(self.block_len)
        shift = self.block_shift
        self.in_block = np.concatenate([self.in_block[shift:], hop.astype(np.float32)])
        source = self.in_block if self.window is None else self.in_block * self.window
        spectrum = np.fft.rfft(source).astype(np.complex64)
        in_mag = np.concatenate([np.abs(spectrum), np.angle(spectrum)]).astype(np.float32)

        in0, in1, _, _ = self.names
        factors, self.state = self.model.run({in0: in_mag.reshape(1, 1, -1), in1: self.state})
        factors = factors.reshape(-1).astype(np.float32)
        if self.model_type == 6:
            factors[:c] = np.float32(2.0) * factors[:c] * factors[:c]
        out_mag = factors * in_mag
        magnitude, phase = out_mag[:c], out_mag[c:]
        rebuilt = (np.cos(phase) * magnitude + 1j * (np.sin(phase) * magnitude)).astype(np.complex64)
        estimated = np.fft.irfft(rebuilt, self.block_len).astype(np.float32)

        self.out_buffer = np.concatenate([self.out_buffer[shift:], np.zeros(shift, np.float32)])
        self.out_buffer += estimated
        out = self.out_buffer[:shift].copy()
        if strength < 1.0:
            out = (hop.astype(np.float64) * (1.0 - strength)
                   + np.float32(strength) * out).astype(np.float32)
        return out

    def process_signal(self, signal, strength=1.0):
        """All whole hops of `signal`; the output lags the input by
        block_len - block_shift samples."""
        hops = len(signal) // self.block_shift
        parts = [self.process(signal[i * self.block_shift:(i + 1) * self.block_shift], strength)
                 for i in range(hops)]
        return np.concatenate(parts)
