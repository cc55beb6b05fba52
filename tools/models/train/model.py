"""The trained suppressor: a small recurrent network that turns the
magnitudes of one analysis block into a mask in [0, 1] per bin, and the
runner's frame algorithm for model type 5 written in torch, so training sees
exactly what the runner will compute.

Network (per hop, no look-ahead beyond the block):
  low bins (0 to 8 kHz, 31.25 Hz apart at both rates) -> log power,
  normalised per bin -> Linear + ReLU -> GRU layers -> Linear + sigmoid:
  one mask value per low bin.
  At 32 kHz the bins above 8 kHz are grouped into bands; a head on the top
  GRU output and the bands' log power gives one mask value per band.
The 1024-point transform at 32 kHz gives twice the magnitudes of the
512-point one at 16 kHz for the same sound below 8 kHz, so the 32 kHz model
halves them before its network, and the two models share one design.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

LOW_BINS = 257
HIGH_BAND_BINS = 16
POWER_FLOOR = 1e-8


class Suppressor(nn.Module):
    def __init__(self, bins, hidden=192, layers=2):
        super().__init__()
        if bins < LOW_BINS or (bins - LOW_BINS) % HIGH_BAND_BINS:
            raise ValueError(f"{bins} bins: need {LOW_BINS} plus whole bands of {HIGH_BAND_BINS}")
        self.bins = bins
        self.hidden = hidden
        self.layers = layers
        self.high_bands = (bins - LOW_BINS) // HIGH_BAND_BINS
        # The 1024-point transform's magnitudes against the 512-point one's.
        self.low_scale = 1.0 if bins == LOW_BINS else 2.0
        self.register_buffer("mean", torch.zeros(LOW_BINS))
        self.register_buffer("std", torch.ones(LOW_BINS))
        self.register_buffer("band_mean", torch.zeros(max(1, self.high_bands)))
        self.register_buffer("band_std", torch.ones(max(1, self.high_bands)))
        self.inp = nn.Linear(LOW_BINS, hidden)
        self.gru = nn.GRU(hidden, hidden, layers, batch_first=True)
        self.out = nn.Linear(hidden, LOW_BINS)
        if self.high_bands:
            self.high = nn.Linear(hidden + self.high_bands, self.high_bands)

    def state_shape(self):
        return [1, self.layers, 1, self.hidden]

    def features(self, mag):
        low = torch.log(torch.square(mag[..., :LOW_BINS] / self.low_scale) + POWER_FLOOR)
        feats = [(low - self.mean) / self.std]
        if self.high_bands:
            high = torch.square(mag[..., LOW_BINS:] / self.low_scale)
            bands = high.reshape(*high.shape[:-1], self.high_bands, HIGH_BAND_BINS).mean(-1)
            feats.append((torch.log(bands + POWER_FLOOR) - self.band_mean) / self.band_std)
        return feats

    def forward(self, mag, h0=None):
        """mag [B, frames, bins] -> (mask [B, frames, bins], h [layers, B, hidden])."""
        feats = self.features(mag)
        y, h = self.gru(F.relu(self.inp(feats[0])), h0)
        mask = torch.sigmoid(self.out(y))
        if self.high_bands:
            band_mask = torch.sigmoid(self.high(torch.cat([y, feats[1]], -1)))
            mask = torch.cat([mask, band_mask.repeat_interleave(HIGH_BAND_BINS, -1)], -1)
        return mask, h


def runner_output(model, x, block_len, block_shift):
    """The runner's type-5 output for signals x [B, T] (T a multiple of the
    hop), with the model's magnitude factors mask * shift / block and phase
    factors 1: unwindowed blocks, forward FFT, factors, inverse FFT,
    overlap-add. The output lags x by block_len - block_shift samples, as the
    runner's does (its history starts as zeros)."""
    lag = block_len - block_shift
    frames = F.pad(x, (lag, 0)).unfold(-1, block_len, block_shift)      # [B, T/hop, block]
    spectrum = torch.fft.rfft(frames)
    mask, _ = model(spectrum.abs())
    est = torch.fft.irfft(spectrum * (mask * (block_shift / block_len)), n=block_len)
    count = frames.shape[1]
    y = F.fold(est.transpose(1, 2), output_size=(1, (count - 1) * block_shift + block_len),
               kernel_size=(1, block_len), stride=(1, block_shift))
    return y.reshape(x.shape[0], -1)[:, :x.shape[1]]


class Step(nn.Module):
    """One hop in the PMLN contract: magnitudes then phases [1, 1, 2*bins] and
    the GRU state [1, layers, 1, hidden] in; magnitude factors (mask times the
    overlap's 1/4) then phase factors (1) and the new state out."""

    def __init__(self, model, block_len, block_shift):
        super().__init__()
        self.model = model
        self.gain = block_shift / block_len

    def forward(self, mag_phase, state):
        bins = self.model.bins
        mag = mag_phase[:, :, :bins]
        h0 = state.reshape(self.model.layers, 1, self.model.hidden)
        mask, h = self.model(mag, h0)
        factors = torch.cat([mask * self.gain, torch.ones_like(mask)], -1)
        return factors, h.reshape(1, self.model.layers, 1, self.model.hidden)


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def macs_per_hop(model):
    h, l = model.hidden, model.layers
    macs = LOW_BINS * h + h * LOW_BINS + l * 3 * h * (2 * h)
    if model.high_bands:
        macs += (h + model.high_bands) * model.high_bands
    return macs
