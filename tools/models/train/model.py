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

With `refine` > 0 a second stage follows, as a correction of the masked
spectrum: the masked block's real and imaginary parts -> a learned basis of
`refine` vectors (linear, no bias: on the block's time signal this is a
learned analysis basis, the transform folded in) -> each coefficient scaled
by a sigmoid of the top GRU output and the coefficients' layer norm -> back
through a second learned basis, added to the masked spectrum. The way back
starts at zero, so a refined model starts as the masked one. A per-bin mask
cannot take away the part of a harmonic that leaks into the bins speech
holds (the analysis block has no window); a basis over the whole block can.
The model then emits any spectrum, which the PMLN contract carries as
magnitude and phase factors (see Step).

State (one float vector, [1, 1, 1, length] for the runner): the GRU state
(layers x hidden), then the classical part: last clean power estimate,
smoothed power, the current sub-window's minimum, the last sub-windows'
minima (each per low bin, the oldest first) and the hop count.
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


def track_step(p, tracker):
    """One hop of the classical suppressor: its minimum-statistics noise
    estimate and its decision-directed Wiener gain. p [..., LOW_BINS] the
    hop's power; tracker (a, s, cur, stored [..., SUB_WINDOWS * LOW_BINS],
    count [..., 1]) -> noise, gain [..., LOW_BINS] and the new tracker. The
    stored minima stay flat, as the state holds them: the shift to the next
    sub-window is one slice and one concatenation in the model file."""
    a0, s0, cur0, stored0, count = tracker
    fresh = count < EMPTY_HOPS + 0.5
    s = torch.where(fresh, p, s0 * POWER_SMOOTHING + p * (1.0 - POWER_SMOOTHING))
    cur = torch.minimum(cur0, s)
    win_min = torch.minimum(torch.amin(stored0.reshape(stored0.shape[:-1] + (SUB_WINDOWS, LOW_BINS)), -2), cur)
    # The count is a whole number of at most COUNT_WRAP + SUB_WINDOW_HOPS: the
    # remainder is exact.
    phase = torch.fmod(count, SUB_WINDOW_HOPS)
    boundary = phase > SUB_WINDOW_HOPS - 1.5
    stored = torch.where(boundary, torch.cat([stored0[..., LOW_BINS:], cur], -1), stored0)
    cur_next = torch.where(boundary, s, cur)
    stored = torch.where(fresh, torch.cat([s] * SUB_WINDOWS, -1), stored)
    cur_next = torch.where(fresh, s, cur_next)
    frames = torch.clamp(count - (EMPTY_HOPS - 1.0), min=1.0)
    bias = torch.clamp(torch.pow(frames, MIN_BIAS_EXPONENT), max=MIN_BIAS)
    noise = torch.clamp(win_min * bias, min=POWER_FLOOR)
    ml_snr = torch.clamp(p / noise - 1.0, min=0.0)
    xi = torch.clamp(a0 / noise * DD_ALPHA + ml_snr * (1.0 - DD_ALPHA), min=XI_MIN)
    gain = torch.clamp(xi / (xi + 1.0), min=GAIN_FLOOR)
    count = count + 1.0
    count = torch.where(count < COUNT_WRAP + SUB_WINDOW_HOPS - 0.5, count, count - COUNT_WRAP)
    return noise, gain, (gain * gain * p, s, cur_next, stored, count)


def track_noise(power, tracker):
    """track_step over a sequence of hops: power [B, frames, LOW_BINS] ->
    noise and gain [B, frames, LOW_BINS], new tracker."""
    noises, gains = [], []
    for t in range(power.shape[1]):
        noise, gain, tracker = track_step(power[:, t], tracker)
        noises.append(noise)
        gains.append(gain)
    return torch.stack(noises, 1), torch.stack(gains, 1), tracker


def gain_logit(gain):
    gain = torch.clamp(gain, max=GAIN_CEILING)
    return torch.log(gain / (1.0 - gain))


class Suppressor(nn.Module):
    def __init__(self, bins, hidden=192, layers=2, refine=0):
        super().__init__()
        if bins < LOW_BINS or (bins - LOW_BINS) % HIGH_BAND_BINS:
            raise ValueError(f"{bins} bins: need {LOW_BINS} plus whole bands of {HIGH_BAND_BINS}")
        self.bins = bins
        self.hidden = hidden
        self.layers = layers
        self.refine = refine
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
        if refine:
            self.enc = nn.Linear(2 * bins, refine, bias=False)
            # The scale of the coefficients is the input's level; the
            # sigmoid's input is made free of it. A tiny epsilon: quiet
            # input would otherwise lie under it.
            self.enc_norm = nn.LayerNorm(refine, eps=1e-10)
            self.refine_head = nn.Linear(hidden + refine, refine)
            self.dec = nn.Linear(refine, 2 * bins, bias=False)
            nn.init.zeros_(self.dec.weight)

    REFINE_PARTS = ("enc.", "enc_norm.", "refine_head.", "dec.")

    def is_refine_parameter(self, name):
        return name.startswith(self.REFINE_PARTS)

    def state_length(self):
        return self.layers * self.hidden + TRACKER_ROWS * LOW_BINS + 1

    def state_shape(self):
        return [1, 1, 1, self.state_length()]

    def initial_state(self, batch):
        """The runner's zero state, split: GRU state and noise tracker."""
        return self.split_state(torch.zeros(batch, self.state_length()))

    def split_state(self, flat):
        """State [..., length] -> (the GRU layers' states, each [..., hidden];
        the tracker as track_step takes it): one Split in a model file."""
        pieces = [self.hidden] * self.layers + [LOW_BINS] * 3 + [SUB_WINDOWS * LOW_BINS, 1]
        parts = torch.split(flat, pieces, -1)
        return list(parts[:self.layers]), tuple(parts[self.layers:])

    def join_state(self, hs, tracker):
        return torch.cat(list(hs) + list(tracker), -1)

    def low_power(self, mag):
        low = mag if self.bins == LOW_BINS else mag[..., :LOW_BINS] / self.low_scale
        return torch.square(low)

    def features(self, mag, noise, logit, scaled=True):
        """The network's inputs; with `scaled` False the second and third
        thirds of the first are left unscaled (for a step whose input layer
        has SNR_SCALE folded into its weights)."""
        power = self.low_power(mag)
        lp = torch.log(power + POWER_FLOOR)
        snr = torch.clamp(lp - torch.log(noise + POWER_FLOOR), -5.0, 15.0)
        if scaled:
            snr, logit = snr / SNR_SCALE, logit / SNR_SCALE
        # Bounded: bins a resampler emptied, or digital silence, lie far
        # below anything else the network sees.
        level = torch.clamp((lp - self.mean) / self.std, -FEATURE_BOUND, FEATURE_BOUND)
        feats = [torch.cat([level, snr, logit], -1)]
        if self.high_bands:
            high = torch.square(mag[..., LOW_BINS:] / self.low_scale)
            bands = high.reshape(*high.shape[:-1], self.high_bands, HIGH_BAND_BINS).mean(-1)
            feats.append((torch.log(bands + POWER_FLOOR) - self.band_mean) / self.band_std)
        return feats

    def stage1(self, mag, state=None):
        """mag [B, frames, bins] -> (mask [B, frames, bins], top GRU output,
        state as from split_state); state None is the runner's zero state."""
        hs, tracker = state if state is not None else self.initial_state(mag.shape[0])
        with torch.no_grad():
            noise, gain, tracker = track_noise(self.low_power(mag).detach(), tracker)
            logit = gain_logit(gain)
        feats = self.features(mag, noise, logit)
        y, h = self.gru(F.relu(self.inp(feats[0])), torch.stack(list(hs)))
        return self.masks(feats, logit, y), y, (list(h.unbind(0)), tracker)

    def masks(self, feats, logit, y):
        """The mask per bin from the features, the classical gain's logit
        and the top GRU output y."""
        # A correction of the classical gain: with the output layer at zero,
        # the network starts as the classical suppressor.
        mask = torch.sigmoid(logit + self.out(y))
        if self.high_bands:
            band_mask = torch.sigmoid(self.high(torch.cat([y, feats[1]], -1)))
            mask = torch.cat([mask, torch.matmul(band_mask, self.spread)], -1)
        return mask

    def refined(self, z, y):
        """The second stage on the masked spectrum z (its real parts, then
        its imaginary parts) with the top GRU output y: the corrected
        spectrum, laid out as z."""
        e = self.enc(z)
        scale = torch.sigmoid(self.refine_head(torch.cat([y, self.enc_norm(e)], -1)))
        return z + self.dec(e * scale)

    def forward(self, mag, re, im, state=None):
        """The spectrum of each block, |X| and X's parts [B, frames, bins]
        -> the estimate's parts and the state."""
        mask, y, state = self.stage1(mag, state)
        re, im = re * mask, im * mask
        if self.refine:
            re, im = torch.split(self.refined(torch.cat([re, im], -1), y), self.bins, -1)
        return re, im, state


def runner_output(model, x, block_len, block_shift):
    """The runner's type-5 output for signals x [B, T] (T a multiple of the
    hop): unwindowed blocks, forward FFT, the model's estimate times the
    overlap's shift / block (what its factors give), inverse FFT,
    overlap-add. The output lags x by block_len - block_shift samples, as the
    runner's does (its history starts as zeros)."""
    lag = block_len - block_shift
    frames = F.pad(x, (lag, 0)).unfold(-1, block_len, block_shift)      # [B, T/hop, block]
    spectrum = torch.fft.rfft(frames)
    re, im, _ = model(spectrum.abs(), spectrum.real, spectrum.imag)
    est = torch.fft.irfft(torch.complex(re, im) * (block_shift / block_len), n=block_len)
    count = frames.shape[1]
    y = F.fold(est.transpose(1, 2), output_size=(1, (count - 1) * block_shift + block_len),
               kernel_size=(1, block_len), stride=(1, block_shift))
    return y.reshape(x.shape[0], -1)[:, :x.shape[1]]


# Added to a divisor that may be 0: below the rounding of any value that is
# not itself tiny, and a quotient over it stays finite.
TINY = 1e-30


def phase_of(re, im, magnitude):
    """The angle of re + i im, magnitude its modulus, by the half-angle
    formula (the ONNX exporter has no atan2): 2 atan(im / (|z| + re)), or
    on the left half-plane, where |z| + re cancels, 2 atan((|z| - re) / im),
    which is +-pi on the negative real axis (im +-0 gives +-infinity)."""
    right = im / (magnitude + re + TINY)
    return 2.0 * torch.atan(torch.where(re < 0.0, (magnitude - re) / im, right))


def fold_feature_scales(weight):
    """The input layer's weight [hidden, 3 * LOW_BINS] for the features
    before their fixed scales (the second and third thirds divided by
    SNR_SCALE); unfold_feature_scales takes it back."""
    weight = weight.clone()
    weight[:, LOW_BINS:] /= SNR_SCALE
    return weight


def unfold_feature_scales(weight):
    weight = weight.clone()
    weight[:, LOW_BINS:] *= SNR_SCALE
    return weight


class Step(nn.Module):
    """One hop in the PMLN contract: magnitudes then phases [1, 1, 2*bins] and
    the state [1, 1, 1, length] in; magnitude factors then phase factors and
    the new state out. A masking model gives the mask times the overlap's
    1/4 and phase factors of exactly 1 (the runner's shortcut for them). A
    refined one gives the factors that turn |X| and arg X into its estimate
    Y: |Y| / |X| and arg Y / arg X. Where arg X is exactly 0 (X real and
    positive) the phase cannot be turned; the magnitude factor takes Y's
    real part, signed (the phase factor is then of no account). Where |X|
    is 0 nothing can be made of it (the runner multiplies by 0).

    The step is the model's own computation for one hop and batch one, laid
    out for the model file, where a node costs the runner about as much as a
    few thousand multiply-adds: tensors [1, n], so the linear layers are
    single Gemm nodes that take their activations along; the state cut with
    one Split, each GRU layer's piece going in as its state and its new
    state going on as the next layer's input, with no slices or transposes
    between them; the input layer's weights take the features' fixed
    scales."""

    def __init__(self, model, block_len, block_shift):
        super().__init__()
        self.model = model
        self.gain = block_shift / block_len
        self.grus = nn.ModuleList()
        for layer in range(model.layers):
            gru = nn.GRU(model.hidden, model.hidden)
            gru.load_state_dict({name: getattr(model.gru, name[:-1] + str(layer))
                                 for name in gru.state_dict()})
            self.grus.append(gru)
        self.inp = nn.Linear(3 * LOW_BINS, model.hidden)
        self.inp.load_state_dict({"weight": fold_feature_scales(model.inp.weight.detach()),
                                  "bias": model.inp.bias.detach()})

    def forward(self, mag_phase, state):
        model, bins = self.model, self.model.bins
        mag, phase = torch.split(mag_phase.reshape(1, 2 * bins), bins, -1)
        hs, tracker = model.split_state(state.reshape(1, -1))
        noise, gain, tracker = track_step(model.low_power(mag), tracker)
        logit = gain_logit(gain)
        feats = model.features(mag, noise, logit, scaled=False)
        y = F.relu(self.inp(feats[0]))
        for layer, gru in enumerate(self.grus):
            # One hop (an unbatched sequence of one): a layer's output is its
            # new state.
            _, y = gru(y, hs[layer])
            hs[layer] = y
        mask = model.masks(feats, logit, y)
        if model.refine:
            scaled = mag * mask
            z = model.refined(torch.cat([scaled * torch.cos(phase), scaled * torch.sin(phase)], -1), y)
            re, im = torch.split(z, bins, -1)
            magnitude = torch.norm(z.reshape(1, 2, bins), dim=-2)
            flat = phase == 0.0
            # A bin of nothing gets |Y| / TINY, times the runner's 0.
            m = torch.where(flat, re, magnitude) / (mag + TINY)
            # A phase of 0 turns into 0 whatever its factor.
            p = phase_of(re, im, magnitude) / torch.where(flat, torch.ones_like(phase), phase)
            factors = torch.cat([m * self.gain, p], -1)
        else:
            factors = torch.cat([mask * self.gain, torch.ones_like(mask)], -1)
        return factors.reshape(1, 1, 2 * bins), model.join_state(hs, tracker).reshape(model.state_shape())


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def macs_per_hop(model):
    h, l = model.hidden, model.layers
    macs = 3 * LOW_BINS * h + h * LOW_BINS + l * 3 * h * (2 * h)
    if model.high_bands:
        macs += (h + model.high_bands) * model.high_bands
    if model.refine:
        macs += 2 * (2 * model.bins * model.refine) + (h + model.refine) * model.refine
    return macs
