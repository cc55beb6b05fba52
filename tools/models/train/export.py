"""The trained networks as PMLN model files, and a reference run of each
through the torch runner that the C++ tests repeat with the real runner."""

import os

import numpy as np
import onnx
import torch

from model import Step, runner_output, unfold_feature_scales

NAMES = ("mag_phase", "state_in", "factors", "state_out")
OPSET = 13


def export_onnx(model, block_len, block_shift, path, doc):
    step = Step(model, block_len, block_shift).eval()
    example = (torch.zeros(1, 1, 2 * model.bins), torch.zeros(model.state_shape()))
    tmp = path + ".tmp"
    with torch.no_grad():
        torch.onnx.export(step, example, tmp, input_names=list(NAMES[:2]), output_names=list(NAMES[2:]),
                          opset_version=OPSET, do_constant_folding=True)
    m = onnx.load(tmp)
    m.producer_name = "tools/models/train"
    m.doc_string = doc
    onnx.checker.check_model(m)
    onnx.save(m, tmp)
    os.replace(tmp, path)


def import_onnx(model, path):
    """Loads the weights of a model file that export_onnx wrote from a
    Suppressor of the same shape into `model` (the masking stage and its
    normalisation; a second stage stays as it is): the starting point of a
    training that goes on from shipped files. Linear layers are Gemm
    weights by their names, the input layer's with the features' fixed
    scales folded in (taken out again here, to the rounding); each GRU layer
    is one GRU node with its gates in ONNX's order (z, r, h against torch's
    r, z, n) and both biases in one."""
    m = onnx.load(path)
    init = {i.name: torch.from_numpy(onnx.numpy_helper.to_array(i).copy()) for i in m.graph.initializer}
    state = model.state_dict()
    loaded = {}

    def put(name, value):
        if state[name].shape != value.shape:
            raise ValueError(f"{path}: {name} is {list(value.shape)}, the model's {list(state[name].shape)}")
        loaded[name] = value

    for name in ("mean", "std", "band_mean", "band_std"):
        if name in state and "model." + name in init:
            put(name, init["model." + name])
    # The step's own input layer, and the model's other layers.
    for layer, stored in (("inp", "inp"), ("out", "model.out"), ("high", "model.high")):
        if layer + ".weight" not in state:
            continue
        for part in ("weight", "bias"):
            if f"{stored}.{part}" not in init:
                raise ValueError(f"{path}: no {stored}.{part}")
            put(f"{layer}.{part}", init[f"{stored}.{part}"])
    loaded["inp.weight"] = unfold_feature_scales(loaded["inp.weight"])
    grus = [n for n in m.graph.node if n.op_type == "GRU"]
    if len(grus) != model.layers:
        raise ValueError(f"{path}: {len(grus)} GRU layers, the model has {model.layers}")
    h = model.hidden

    def torch_gates(w):
        return torch.cat([w[h:2 * h], w[:h], w[2 * h:]])

    for layer, node in enumerate(grus):
        w, r, b = (init[node.input[i]][0] for i in (1, 2, 3))  # X, W, R, B
        put(f"gru.weight_ih_l{layer}", torch_gates(w))
        put(f"gru.weight_hh_l{layer}", torch_gates(r))
        put(f"gru.bias_ih_l{layer}", torch_gates(b[:3 * h]))
        put(f"gru.bias_hh_l{layer}", torch_gates(b[3 * h:]))
    # Without bands above 8 kHz their normalisation is in no graph.
    unused = () if model.high_bands else ("band_mean", "band_std")
    missing = [k for k in state if not model.is_refine_parameter(k) and k not in loaded and k not in unused]
    if missing:
        raise ValueError(f"{path}: no weights for {missing}")
    model.load_state_dict(loaded, strict=False)


def reference_signal(rate, seconds=0.75, seed=5):
    """Seeded noise with a gliding tone and a pause: enough for the mask to
    change from hop to hop."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    x = 0.05 * rng.standard_normal(n)
    x += 0.3 * np.sin(2 * np.pi * (300 + 400 * t) * t) * (t > 0.2)
    x[int(0.45 * n):int(0.55 * n)] *= 0.01
    return x.astype(np.float32)


def streaming_output(model, x, block_len, block_shift):
    """The same run hop by hop through the exported step (magnitude and
    phase in, factors out), as the runner does it; checks the batch form."""
    step = Step(model, block_len, block_shift).eval()
    state = torch.zeros(model.state_shape())
    in_block = np.zeros(block_len, np.float32)
    out_buffer = np.zeros(block_len, np.float32)
    out = []
    with torch.no_grad():
        for i in range(len(x) // block_shift):
            in_block = np.concatenate([in_block[block_shift:], x[i * block_shift:(i + 1) * block_shift]])
            spectrum = np.fft.rfft(in_block)
            mag_phase = np.concatenate([np.abs(spectrum), np.angle(spectrum)]).astype(np.float32)
            factors, state = step(torch.from_numpy(mag_phase).reshape(1, 1, -1), state)
            f = factors.numpy().reshape(-1)
            c = len(spectrum)
            m, p = f[:c] * mag_phase[:c], f[c:] * mag_phase[c:]
            est = np.fft.irfft(m * np.cos(p) + 1j * m * np.sin(p), block_len).astype(np.float32)
            out_buffer = np.concatenate([out_buffer[block_shift:], np.zeros(block_shift, np.float32)]) + est
            out.append(out_buffer[:block_shift].copy())
    return np.concatenate(out)


def write_reference(model, block_len, block_shift, rate, path):
    """int32 samples, block length, hop; then the input and the runner's
    output as little-endian float32. Returns the largest difference between
    the batch and the hop-by-hop computation."""
    x = reference_signal(rate)
    x = x[:len(x) // block_shift * block_shift]
    with torch.no_grad():
        y = runner_output(model.eval(), torch.from_numpy(x)[None], block_len, block_shift)[0].numpy()
    streamed = streaming_output(model, x, block_len, block_shift)
    with open(path, "wb") as f:
        np.array([len(x), block_len, block_shift], "<i4").tofile(f)
        x.astype("<f4").tofile(f)
        y.astype("<f4").tofile(f)
    return float(np.max(np.abs(streamed - y)))


def main(argv):
    """Exports the networks a training left in its work folder (PMLN_model.pt,
    PMLN_model32.pt) again, with their reference runs, into OUT."""
    import argparse
    import sys
    from model import Suppressor
    from train import PROFILES
    p = argparse.ArgumentParser(description=main.__doc__)
    p.add_argument("--work", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--hidden", type=int, default=192)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--refine", type=int, default=0)
    a = p.parse_args(argv)
    for rate, (stem, block_len, block_shift, bins) in PROFILES.items():
        model = Suppressor(bins, a.hidden, a.layers, a.refine)
        model.load_state_dict(torch.load(os.path.join(a.work, stem + ".pt")))
        model.eval()
        path = os.path.join(a.out, stem + ".onnx")
        doc = onnx.load(path).doc_string if os.path.exists(path) else f"trained noise suppressor, {rate} Hz"
        export_onnx(model, block_len, block_shift, path, doc)
        diff = write_reference(model, block_len, block_shift, rate, os.path.join(a.out, stem + ".runner_reference.f32"))
        print(f"{stem}: exported; hop-by-hop against batch run: {diff:.2e}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
