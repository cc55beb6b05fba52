"""The trained suppressor: a small recurrent network that turns the
magnitudes of one analysis block into a mask in [0, 1] per bin, and the
runner's frame algorithm for model type 5 written in torch, so training sees
exactly what the runner will compute.

Per hop, with no look-ahead beyond the block:
  low bins (0 to 8 kHz, 31.25 Hz apart at both rates) -> log power;
  the classical suppressor (see suppressor.py) beside it: its
  minimum-statistics noise estimate and its decision-directed Wiener gain;
  log power, log of power over noise and the gain's logit -> Linear + ReLU
  -> GRU layers -> Linear, added to the gain's logit -> sigmoid: one mask
  value per low bin, the classical gain corrected (the output layer starts
  at zero, so training starts from the classical suppressor).
  At 32 kHz the bins above 8 kHz are grouped into bands; a head on the top
  GRU output and the bands' log power gives one mask value per band.
The classical part reaches back 1.5 s whatever the GRU learnt to keep, and
gives the network the classical suppressor's view of stationary noise.
The 1024-point transform at 32 kHz gives twice the magnitudes of the
512-point one at 16 kHz for the same sound below 8 kHz, so the 32 kHz model
halves them before everything else, and the two models share one design.

State (one float vector, [1, 1, 1, length] for the runner): the GRU state
(layers x hidden), then the classical part: last clean power estimate,
smoothed power, the current sub-window's minimum, the last sub-windows'
minima (each per low bin) and the hop count.
"""

import os
import sys

import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from suppressor import (COUNT_WRAP, DD_ALPHA, GAIN_FLOOR, MIN_BIAS, MIN_BIAS_EXPONENT,  # noqa: E402
                        POWER_SMOOTHING, SUB_WINDOW_HOPS, SUB_WINDOWS, XI_MIN)

LOW_BINS = 257
HIGH_BAND_BINS = 16
POWER_FLOOR = 1e-8
# The runner's first hops hold its zero history (block 4 hops long).
EMPTY_HOPS = 3
TRACKER_ROWS = 3 + SUB_WINDOWS   # clean power, smoothed power, current minimum, stored minima
GAIN_CEILING = 1.0 - 1e-4        # keeps the classical gain's logit finite
SNR_SCALE = 5.0                  # log power over noise, roughly to [-1, 3]
FEATURE_BOUND = 5.0              # normalised log power, in spreads


def track_noise(power, tracker):
    """The classical suppressor over a sequence of hops: its
    minimum-statistics noise estimate and its decision-directed Wiener gain.
    power [B, frames, LOW_BINS]; tracker (a, s, cur, stored [B, SUB_WINDOWS,
    LOW_BINS], count [B, 1]) -> noise and gain [B, frames, LOW_BINS], new
    tracker."""
    a0, s0, cur0, stored0, count = tracker
    noises, gains = [], []
    for t in range(power.shape[1]):
        p = power[:, t]
        fresh = count < EMPTY_HOPS + 0.5
        s = torch.where(fresh, p, s0 * POWER_SMOOTHING + p * (1.0 - POWER_SMOOTHING))
        cur = torch.minimum(cur0, s)
        win_min = torch.minimum(torch.min(stored0, 1)[0], cur)
        phase = count - torch.floor(count / SUB_WINDOW_HOPS) * SUB_WINDOW_HOPS
        boundary = (phase > SUB_WINDOW_HOPS - 1.5).unsqueeze(-1)
        stored = torch.where(boundary, torch.cat([stored0[:, 1:], cur.unsqueeze(1)], 1), stored0)
        cur_next = torch.where(boundary.squeeze(-1), s, cur)
        stored = torch.where(fresh.unsqueeze(-1), s.unsqueeze(1).expand_as(stored), stored)
        cur_next = torch.where(fresh, s, cur_next)
        frames = torch.clamp(count - (EMPTY_HOPS - 1.0), min=1.0)
        bias = torch.clamp(torch.pow(frames, MIN_BIAS_EXPONENT), max=MIN_BIAS)
        noise = torch.clamp(win_min * bias, min=POWER_FLOOR)
        ml_snr = torch.clamp(p / noise - 1.0, min=0.0)
        xi = torch.clamp(a0 / noise * DD_ALPHA + ml_snr * (1.0 - DD_ALPHA), min=XI_MIN)
        gain = torch.clamp(xi / (xi + 1.0), min=GAIN_FLOOR)
        noises.append(noise)
        gains.append(gain)
        count = count + 1.0
        count = torch.where(count < COUNT_WRAP + SUB_WINDOW_HOPS - 0.5, count, count - COUNT_WRAP)
        a0, s0, cur0, stored0 = gain * gain * p, s, cur_next, stored
    return torch.stack(noises, 1), torch.stack(gains, 1), (a0, s0, cur0, stored0, count)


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
        self.inp = nn.Linear(3 * LOW_BINS, hidden)
        self.gru = nn.GRU(hidden, hidden, layers, batch_first=True)
        self.out = nn.Linear(hidden, LOW_BINS)
        nn.init.zeros_(self.out.weight)
        nn.init.zeros_(self.out.bias)
        if self.high_bands:
            self.high = nn.Linear(hidden + self.high_bands, self.high_bands)
            # Band values to bins as one constant matrix product (not kept in
            # the weights): the model file gets a MatMul, not a chain of
            # shape operations.
            self.spread = torch.eye(self.high_bands).repeat_interleave(HIGH_BAND_BINS, 1)

    def state_length(self):
        return self.layers * self.hidden + TRACKER_ROWS * LOW_BINS + 1

    def state_shape(self):
        return [1, 1, 1, self.state_length()]

    def initial_state(self, batch):
        """The runner's zero state, split: GRU state and noise tracker."""
        return self.split_state(torch.zeros(batch, self.state_length()))

    def split_state(self, flat):
        b = flat.shape[0]
        g = self.layers * self.hidden
        h = flat[:, :g].reshape(b, self.layers, self.hidden).transpose(0, 1).contiguous()
        rows = flat[:, g:g + TRACKER_ROWS * LOW_BINS].reshape(b, TRACKER_ROWS, LOW_BINS)
        return h, (rows[:, 0], rows[:, 1], rows[:, 2], rows[:, 3:], flat[:, -1:])

    def join_state(self, h, tracker):
        a, s, cur, stored, count = tracker
        b = s.shape[0]
        return torch.cat([h.transpose(0, 1).reshape(b, -1), a, s, cur, stored.reshape(b, -1), count], 1)

    def low_power(self, mag):
        return torch.square(mag[..., :LOW_BINS] / self.low_scale)

    def features(self, mag, noise, gain_logit):
        power = self.low_power(mag)
        lp = torch.log(power + POWER_FLOOR)
        snr = torch.clamp(lp - torch.log(noise + POWER_FLOOR), -5.0, 15.0) / SNR_SCALE
        # Bounded: bins a resampler emptied, or digital silence, lie far
        # below anything else the network sees.
        level = torch.clamp((lp - self.mean) / self.std, -FEATURE_BOUND, FEATURE_BOUND)
        feats = [torch.cat([level, snr, gain_logit / SNR_SCALE], -1)]
        if self.high_bands:
            high = torch.square(mag[..., LOW_BINS:] / self.low_scale)
            bands = high.reshape(*high.shape[:-1], self.high_bands, HIGH_BAND_BINS).mean(-1)
            feats.append((torch.log(bands + POWER_FLOOR) - self.band_mean) / self.band_std)
        return feats

    def forward(self, mag, state=None):
        """mag [B, frames, bins] -> (mask [B, frames, bins], state as from
        split_state); state None is the runner's zero state."""
        h0, tracker = state if state is not None else self.initial_state(mag.shape[0])
        with torch.no_grad():
            noise, gain, tracker = track_noise(self.low_power(mag).detach(), tracker)
            gain = torch.clamp(gain, max=GAIN_CEILING)
            gain_logit = torch.log(gain / (1.0 - gain))
        feats = self.features(mag, noise, gain_logit)
        y, h = self.gru(F.relu(self.inp(feats[0])), h0)
        # A correction of the classical gain: with the output layer at zero,
        # the network starts as the classical suppressor.
        mask = torch.sigmoid(gain_logit + self.out(y))
        if self.high_bands:
            band_mask = torch.sigmoid(self.high(torch.cat([y, feats[1]], -1)))
            mask = torch.cat([mask, torch.matmul(band_mask, self.spread)], -1)
        return mask, (h, tracker)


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
    the state [1, 1, 1, length] in; magnitude factors (mask times the
    overlap's 1/4) then phase factors (1) and the new state out."""

    def __init__(self, model, block_len, block_shift):
        super().__init__()
        self.model = model
        self.gain = block_shift / block_len

    def forward(self, mag_phase, state):
        mag = mag_phase[:, :, :self.model.bins]
        mask, (h, tracker) = self.model(mag, self.model.split_state(state.reshape(1, -1)))
        factors = torch.cat([mask * self.gain, torch.ones_like(mask)], -1)
        return factors, self.model.join_state(h, tracker).reshape(self.model.state_shape())


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def macs_per_hop(model):
    h, l = model.hidden, model.layers
    macs = 3 * LOW_BINS * h + h * LOW_BINS + l * 3 * h * (2 * h)
    if model.high_bands:
        macs += (h + model.high_bands) * model.high_bands
    return macs
