"""A tiny numpy evaluator for the ops this tool's own graphs use.

The python onnx package has no reference runtime in the version we build
with, and ONNX Runtime is loaded only by the C++ side; this lets the tool run
its graphs exactly as written (float32 throughout) when it simulates the
runner. An op outside the table is an error, never a guess.
"""

import numpy as np
from onnx import numpy_helper


def _slice(x, starts, ends, axes=None, steps=None):
    axes = range(len(starts)) if axes is None else axes
    index = [slice(None)] * x.ndim
    for i, axis in enumerate(axes):
        step = 1 if steps is None else int(steps[i])
        index[int(axis)] = slice(int(starts[i]), int(ends[i]), step)
    return x[tuple(index)]


def _reshape(x, shape):
    shape = [x.shape[i] if d == 0 else int(d) for i, d in enumerate(shape)]
    return np.reshape(x, shape)


def _constant_of_shape(shape, value=None):
    fill = np.zeros(1, np.float32) if value is None else numpy_helper.to_array(value)
    return np.full([int(d) for d in shape], fill[0], dtype=fill.dtype)


_OPS = {
    "Add": lambda a, b: a + b,
    "Sub": lambda a, b: a - b,
    "Mul": lambda a, b: a * b,
    "Div": lambda a, b: a / b,
    "Max": lambda *v: np.maximum.reduce(np.broadcast_arrays(*v)),
    "Min": lambda *v: np.minimum.reduce(np.broadcast_arrays(*v)),
    "Less": lambda a, b: a < b,
    "Where": lambda c, a, b: np.where(c, a, b),
    "Identity": lambda a: a,
    "Floor": np.floor,
    "Pow": lambda a, b: np.power(a, b).astype(a.dtype),
    "Reshape": _reshape,
    "Slice": _slice,
}


def _attrs(node):
    from onnx import helper
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


class Evaluator:
    """Evaluates one model; `run` takes a dict of input arrays and returns
    the outputs in the graph's order."""

    def __init__(self, model):
        self.graph = model.graph
        self.constants = {t.name: numpy_helper.to_array(t) for t in self.graph.initializer}

    def run(self, feeds):
        values = dict(self.constants)
        values.update(feeds)
        for node in self.graph.node:
            args = [values[name] for name in node.input]
            attrs = _attrs(node)
            if node.op_type == "Concat":
                result = np.concatenate(args, axis=attrs["axis"])
            elif node.op_type == "ReduceMin":
                result = np.min(args[0], axis=tuple(attrs["axes"]), keepdims=bool(attrs.get("keepdims", 1)))
            elif node.op_type == "ConstantOfShape":
                result = _constant_of_shape(*args, **attrs)
            elif node.op_type in _OPS:
                result = _OPS[node.op_type](*args)
            else:
                raise NotImplementedError(f"op {node.op_type} in {node.name or node.output[0]}")
            values[node.output[0]] = result
        return [values[o.name] for o in self.graph.output]
