"""Wraps a DTLN stage-1 model (magnitude [1,1,C] -> mask [1,1,C]) into the
PMLN contract (magnitudes and phases [1,1,2C] -> factors [1,1,2C]).

The wrapper feeds the stage-1 graph what the DTLN frame algorithm feeds it
(the magnitudes with the DC bin zeroed, plus 1e-7), scales its mask by
`gain` and keeps every phase (phase factors 1). The state tensors pass
through unchanged. With gain 1 the runner's output has the overlap's gain of
block_len / block_shift, as the two-stage DTLN's has not (its second stage
learnt the overlap-add); the default gain 0.25 undoes it for 512 / 128.
"""

import numpy as np
import onnx
from onnx import helper, numpy_helper

from contracts import NAMES

MAG_OFFSET = 1e-7
DEFAULT_GAIN = 0.25


def _dims(value_info):
    return [d.dim_value if d.HasField("dim_value") else d.dim_param
            for d in value_info.type.tensor_type.shape.dim]


def wrap_dtln_stage1(model, gain=DEFAULT_GAIN):
    graph = model.graph
    if len(graph.input) != 2 or len(graph.output) != 2:
        raise ValueError("a DTLN stage-1 model has two inputs and two outputs")
    mag_in, state_in = graph.input
    mask_out, state_out = graph.output
    mag_dims, state_dims = _dims(mag_in), _dims(state_in)
    if len(mag_dims) != 3 or not isinstance(mag_dims[2], int) or mag_dims[2] <= 0:
        raise ValueError(f"input 0 must be [1,1,bins] with fixed bins, not {mag_dims}")
    if len(state_dims) != 4:
        raise ValueError(f"input 1 must have four dimensions, not {state_dims}")
    bins = mag_dims[2]

    in0, in1, out0, out1 = NAMES["magphase"]
    used = {v for n in graph.node for v in list(n.input) + list(n.output)}
    used |= {t.name for t in graph.initializer} | {i.name for i in graph.input}
    if used & {in0, in1, out0, out1}:
        raise ValueError("the model already uses one of the PMLN tensor names")
    p = "pmln_wrap/"

    def const(name, value, dtype=np.float32):
        return numpy_helper.from_array(np.asarray(value, dtype=dtype), p + name)

    dc_mask = np.ones((1, 1, bins))
    dc_mask[0, 0, 0] = 0.0
    consts = [
        const("starts", [0], np.int64), const("ends", [bins], np.int64), const("axes", [2], np.int64),
        const("dc_mask", dc_mask), const("offset", MAG_OFFSET), const("gain", gain),
        const("phase_factors", np.ones((1, 1, bins))),
    ]
    head = [
        helper.make_node("Slice", [in0, p + "starts", p + "ends", p + "axes"], [p + "mag"]),
        helper.make_node("Mul", [p + "mag", p + "dc_mask"], [p + "mag_dc0"]),
        helper.make_node("Add", [p + "mag_dc0", p + "offset"], [mag_in.name]),
        helper.make_node("Identity", [in1], [state_in.name]),
    ]
    tail = [
        helper.make_node("Mul", [mask_out.name, p + "gain"], [p + "mag_factors"]),
        helper.make_node("Concat", [p + "mag_factors", p + "phase_factors"], [out0], axis=2),
        helper.make_node("Identity", [state_out.name], [out1]),
    ]
    wrapped = helper.make_graph(
        head + list(graph.node) + tail, graph.name + "_pmln",
        [helper.make_tensor_value_info(in0, onnx.TensorProto.FLOAT, [1, 1, 2 * bins]),
         helper.make_tensor_value_info(in1, onnx.TensorProto.FLOAT, state_dims)],
        [helper.make_tensor_value_info(out0, onnx.TensorProto.FLOAT, [1, 1, 2 * bins]),
         helper.make_tensor_value_info(out1, onnx.TensorProto.FLOAT, _dims(state_out))],
        initializer=list(graph.initializer) + consts)
    result = helper.make_model(wrapped, producer_name="make_models convert-dtln",
                               opset_imports=list(model.opset_import))
    result.ir_version = model.ir_version
    result.doc_string = f"DTLN stage 1 in the PMLN contract, mask gain {gain}"
    onnx.checker.check_model(result)
    return result
