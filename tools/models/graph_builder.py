"""A small helper for writing ONNX graphs op by op.

Every model of this tool is a plain float graph in the default domain. The
builder hands out unique value names, keeps constants as initializers and
checks the finished model with the ONNX checker, so a mistake in a graph shows
up when the build writes it, not when the runtime loads it.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Opset 13 has every op used here in its input-driven form (Slice, Reshape,
# Where) and is served by every ONNX Runtime release we load.
OPSET = 13
IR_VERSION = 8

FLOAT = TensorProto.FLOAT
DOUBLE = TensorProto.DOUBLE


class GraphBuilder:
    def __init__(self, name):
        self.name = name
        self.nodes = []
        self.inputs = []
        self.outputs = []
        self.initializers = []
        self._count = 0

    def _fresh(self, hint):
        self._count += 1
        return f"{hint}_{self._count}"

    def input(self, name, shape, elem_type=FLOAT):
        self.inputs.append(helper.make_tensor_value_info(name, elem_type, shape))
        return name

    def output(self, value, name, shape, elem_type=FLOAT):
        """Exposes `value` as the graph output `name` (through an Identity when
        the value already has another name)."""
        if value != name:
            self.nodes.append(helper.make_node("Identity", [value], [name]))
        self.outputs.append(helper.make_tensor_value_info(name, elem_type, shape))
        return name

    def const(self, value, hint="c", dtype=np.float32):
        name = self._fresh(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(self, op_type, *inputs, hint=None, **attrs):
        out = self._fresh(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, list(inputs), [out], **attrs))
        return out

    # Shorthands for the arithmetic the graphs are written in.
    def add(self, a, b):
        return self.op("Add", a, b)

    def sub(self, a, b):
        return self.op("Sub", a, b)

    def mul(self, a, b):
        return self.op("Mul", a, b)

    def div(self, a, b):
        return self.op("Div", a, b)

    def max(self, a, b):
        return self.op("Max", a, b)

    def min(self, a, b):
        return self.op("Min", a, b)

    def less(self, a, b):
        return self.op("Less", a, b)

    def where(self, cond, a, b):
        return self.op("Where", cond, a, b)

    def reshape(self, value, shape):
        return self.op("Reshape", value, self.const(shape, "shape", np.int64))

    def slice(self, value, starts, ends, axes):
        return self.op("Slice", value,
                       self.const(starts, "starts", np.int64),
                       self.const(ends, "ends", np.int64),
                       self.const(axes, "axes", np.int64))

    def concat(self, values, axis):
        return self.op("Concat", *values, axis=axis)

    def model(self, doc=""):
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs,
                                  initializer=self.initializers)
        model = helper.make_model(graph, producer_name="make_models",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = IR_VERSION
        model.doc_string = doc
        onnx.checker.check_model(model)
        return model
