"""The classical suppressor: a classical noise suppressor as a PMLN model.

Per hop the graph gets the magnitudes and phases of one analysis block and
returns a magnitude factor per bin (the phase factors are 1). Its recurrent
state carries the noise estimate, so the runner's state feedback is all the
memory it needs. State rows (shape [1, 5 + SUB_WINDOWS, 1, bins]):

  0                 N    noise power estimate (kept for inspection)
  1                 S    smoothed power (recursive average of |X|^2)
  2                 A    last hop's clean power estimate, for the
                         decision-directed SNR
  3                 cur  minimum of S in the current sub-window
  4 .. 3+SUB_WINDOWS     minima of S in the last SUB_WINDOWS sub-windows
  4+SUB_WINDOWS     c    hop count (the same value in every bin)

Noise estimate (minimum statistics): the minimum of S over about 1.5 s,
times the bias of such a minimum against the mean. Speech rarely holds a bin
for 1.5 s, so it does not raise the estimate, and a changed noise floor is
followed within the window. The runner's first hops hold its zero history, so
S and the minima restart at the first full block; from there the estimate
starts from the first frames, with the smaller bias of a minimum over fewer
frames (about k ** 0.27 for k frames), never from zero.

Gain: Wiener gain xi / (1 + xi) of the decision-directed a priori SNR xi,
floored at GAIN_FLOOR. The runner sums block_len / block_shift unwindowed
blocks per output sample, so the magnitude factor is the gain divided by that
overlap: the suppressor leaves the level of speech unchanged.
"""

import numpy as np

from contracts import NAMES, cplx_len, fft_len
from graph_builder import GraphBuilder

SUB_WINDOWS = 8
SUB_WINDOW_HOPS = 24        # minimum over 8 * 24 hops, about 1.5 s
STATE_ROWS = 5 + SUB_WINDOWS

# Time constants are per hop; both default profiles hop every 8 ms.
POWER_SMOOTHING = 0.8       # S: about 40 ms
MIN_BIAS = 3.2              # mean noise power against the minimum of S over the window
MIN_BIAS_EXPONENT = 0.27    # bias of a minimum over k frames: about k ** 0.27
DD_ALPHA = 0.9              # decision-directed weight of the last clean estimate
XI_MIN = 10 ** (-25 / 10)
GAIN_FLOOR = 10 ** (-15 / 20)
POWER_FLOOR = 1e-12         # keeps the ratios finite in digital silence
# The hop count wraps by a multiple of the sub-window, so it stays exact in
# float and keeps its phase in the sub-window.
COUNT_WRAP = SUB_WINDOW_HOPS * 1000


def state_shape(block_len):
    return [1, STATE_ROWS, 1, cplx_len(block_len)]


def suppressor_model(block_len, block_shift, name):
    c = cplx_len(block_len)
    n = fft_len(block_len)
    in0, in1, out0, out1 = NAMES["magphase"]
    overlap = block_len // block_shift
    # The runner's first overlap - 1 hops still hold its zero history.
    empty_hops = overlap - 1

    g = GraphBuilder(name)
    x = g.input(in0, [1, 1, n])
    st = g.input(in1, state_shape(block_len))
    k = g.const  # constants read shorter below

    mag = g.slice(g.reshape(x, [2, c]), [0], [1], [0])             # [1, c]
    rows = g.reshape(st, [STATE_ROWS, c])
    s0, a0, cur0 = (g.slice(rows, [i], [i + 1], [0]) for i in range(1, 4))
    stored0 = g.slice(rows, [4], [4 + SUB_WINDOWS], [0])            # [SUB_WINDOWS, c]
    count = g.slice(rows, [STATE_ROWS - 1, 0], [STATE_ROWS, 1], [0, 1])  # [1, 1]

    power = g.mul(mag, mag)
    # Until the first full block the history is partly zeros: restart the
    # smoothing and the minima there.
    fresh = g.less(count, k(empty_hops + 0.5))
    s_avg = g.add(g.mul(s0, k(POWER_SMOOTHING)), g.mul(power, k(1.0 - POWER_SMOOTHING)))
    s = g.where(fresh, power, s_avg)

    # Minimum of S over the last SUB_WINDOWS sub-windows and the current one.
    cur = g.min(cur0, s)
    win_min = g.min(g.op("ReduceMin", stored0, axes=[0], keepdims=1), cur)
    phase = g.sub(count, g.mul(g.op("Floor", g.div(count, k(SUB_WINDOW_HOPS))), k(SUB_WINDOW_HOPS)))
    boundary = g.less(k(SUB_WINDOW_HOPS - 1.5), phase)
    shifted = g.concat([g.slice(stored0, [1], [SUB_WINDOWS], [0]), cur], 0)
    stored = g.where(boundary, shifted, stored0)
    cur_next = g.where(boundary, s, cur)
    stored = g.where(fresh, g.mul(k(np.ones((SUB_WINDOWS, 1))), s), stored)
    cur_next = g.where(fresh, s, cur_next)

    frames = g.max(g.sub(count, k(empty_hops - 1.0)), k(1.0))
    bias = g.min(g.op("Pow", frames, k(MIN_BIAS_EXPONENT)), k(MIN_BIAS))
    noise = g.max(g.mul(win_min, bias), k(POWER_FLOOR))

    # Decision-directed a priori SNR and Wiener gain.
    post_snr = g.div(power, noise)
    ml_snr = g.max(g.sub(post_snr, k(1.0)), k(0.0))
    xi = g.add(g.mul(g.div(a0, noise), k(DD_ALPHA)), g.mul(ml_snr, k(1.0 - DD_ALPHA)))
    xi = g.max(xi, k(XI_MIN))
    gain = g.max(g.div(xi, g.add(xi, k(1.0))), k(GAIN_FLOOR))
    clean = g.mul(g.mul(gain, gain), power)

    factors = g.concat([g.mul(gain, k(1.0 / overlap)), k(np.ones((1, c)))], 0)
    g.output(g.reshape(factors, [1, 1, n]), out0, [1, 1, n])

    next_count = g.add(count, k(1.0))
    in_range = g.less(next_count, k(COUNT_WRAP + SUB_WINDOW_HOPS - 0.5))
    next_count = g.where(in_range, next_count, g.sub(next_count, k(COUNT_WRAP)))
    count_row = g.mul(k(np.ones((1, c))), next_count)
    new_rows = g.concat([noise, s, clean, cur_next, stored, count_row], 0)
    g.output(g.reshape(new_rows, state_shape(block_len)), out1, state_shape(block_len))
    return g.model(f"classical noise suppressor, block {block_len}, hop {block_shift}")


# The classical suppressor for both default profiles: file stem, block
# length, hop. It is the default model only when the trained ones are absent.
CLASSICAL_MODELS = (
    ("PMLN_classical", 512, 128),
    ("PMLN_classical32", 1024, 256),
)


def reference_run(model, block_len, hops=80, seed=3):
    """A run of `model` on a seeded hop sequence through the tool's own
    evaluator: (inputs [hops, n], factors [hops, n], final state). Noise
    bins with a level step at hop 40 and a strong tone from hop 50, so the
    restart, the sub-window shifts and the gain all take part; the C++ test
    checks that ONNX Runtime computes the same."""
    from onnx_eval import Evaluator
    c = cplx_len(block_len)
    rng = np.random.default_rng(seed)
    evaluator = Evaluator(model)
    in0, in1, _, _ = NAMES["magphase"]
    state = np.zeros(state_shape(block_len), np.float32)
    inputs, outputs = [], []
    for hop in range(hops):
        level = np.sqrt(0.01 * block_len) * (3.0 if hop >= 40 else 1.0)
        bins = (rng.standard_normal(c) + 1j * rng.standard_normal(c)) * level / np.sqrt(2.0)
        if hop >= 50:
            bins[c // 4] = 100.0 * level
        frame = np.concatenate([np.abs(bins), np.angle(bins)]).astype(np.float32)
        factors, state = evaluator.run({in0: frame.reshape(1, 1, -1), in1: state})
        inputs.append(frame)
        outputs.append(factors.reshape(-1))
    return np.stack(inputs), np.stack(outputs), state.reshape(-1)


def write_reference(path, inputs, outputs, state):
    """int32 hops, hop length, state length; then per hop the input and the
    factors; then the final state; all little-endian float32 after the
    header."""
    with open(path, "wb") as f:
        np.array([len(inputs), inputs.shape[1], state.size], "<i4").tofile(f)
        np.concatenate([inputs, outputs], axis=1).astype("<f4").tofile(f)
        state.astype("<f4").tofile(f)
