"""Test models whose results a runner test can predict exactly.

identity_<type>_<block>   output 0 makes the runner give its input back:
                          mask kinds a mask of 1, the time kind the block
                          itself, pmln factors of 1 for magnitude and phase,
                          pm2ln a magnitude output of sqrt(0.5) (the runner
                          squares and doubles it: 2*m*m = 1) and phase 1.
const_<type>_<block>_0.5  output 0 is 0.5 where the identity gives its
                          magnitude factor (pm2ln: 0.5 = 2*0.5*0.5 as well);
                          the time kind outputs a block of 0.5.
const_<type>_<block>_0.25 for pmln, pm2ln, stln and dtln1: the factor 0.25
                          undoes the runner's 4-fold overlap, so the output
                          is the input itself, delayed (unit gain).
nearidentity_<type>_<block>  pmln and pm2ln only: the identity with phase
                          factors one float step below 1, so the runner
                          rebuilds the spectrum from the angles.
count_<type>_<block>      state_out = state_in + 1 and output 0 is
                          state_in[0,0,0,0] + 1 in every element, so run n
                          (from a zero state) outputs n: shows that the state
                          is fed back.
count_reshaped_stln_512   the same, its state output [1,4,64,2] for the
                          state input [1,2,128,2].
Identity and const models copy their state input to their state output.

Contract faults (a mask model for block 512 but for the one fault each):
bad_one_input, bad_three_inputs, bad_three_outputs, bad_rank_input0 (2-D),
bad_rank4_input0 (4-D), bad_rank_state (3-D), bad_rank5_state (5-D),
bad_type_input0 (double), bad_type_state (double), bad_state_mismatch (state
out [1,2,64,2] for state in [1,2,128,2]), bad_dynamic_state (state
[1,2,"units",2]).

names_abcd: inputs "a" [1,1,257] and "b" [1,2,128,2], outputs "c" = a and
"d" = b.
"""

import math

import numpy as np

from contracts import KIND_OF_TYPE, NAMES, TEST_STATE_SHAPE, cplx_len, tensor0_len
from graph_builder import DOUBLE, FLOAT, GraphBuilder

BLOCK_LENGTHS = (512, 1024)
CONST_VALUE = 0.5
# The magnitude factor that gives the input back at unit gain: the runner's
# unwindowed overlap-add of four blocks per hop sums four copies.
UNIT_GAIN = 0.25


def _affine(name, kind, n, scale, offset, doc, state_shape=TEST_STATE_SHAPE):
    """output 0 = input 0 * scale + offset (element-wise, either may be a
    vector of n values); output 1 = input 1."""
    in0, in1, out0, out1 = NAMES[kind]
    g = GraphBuilder(name)
    x = g.input(in0, [1, 1, n])
    s = g.input(in1, state_shape)
    y = g.add(g.mul(x, g.const(np.reshape(scale, (-1,)))), g.const(np.reshape(offset, (-1,))))
    g.output(y, out0, [1, 1, n])
    g.output(s, out1, state_shape)
    return g.model(doc)


# The float just below 1: a phase factor that changes the phases by no more
# than the rounding of the angles, yet is not the exact 1 of a model that
# keeps them.
NEAR_ONE = float(np.nextafter(np.float32(1.0), np.float32(0.0)))


def _factors(kind, block_len, magnitude_factor, phase_factor=1.0):
    """Output 0 values that give `magnitude_factor` (and phase kept) in the
    runner's frame algorithm for this kind."""
    if kind == "magphase":
        c = cplx_len(block_len)
        return np.concatenate([np.full(c, magnitude_factor), np.full(c, phase_factor)])
    return np.full(tensor0_len(kind, block_len), magnitude_factor)


def identity_model(type_name, block_len):
    kind = KIND_OF_TYPE[type_name]
    n = tensor0_len(kind, block_len)
    name = f"identity_{type_name}_{block_len}"
    if kind == "time":
        return name, _affine(name, kind, n, 1.0, 0.0, "block out = block in")
    factor = math.sqrt(0.5) if type_name == "pm2ln" else 1.0
    return name, _affine(name, kind, n, 0.0, _factors(kind, block_len, factor),
                         "output that gives the input back through the runner")


def near_identity_model(type_name, block_len):
    """The magphase identity with phase factors NEAR_ONE: the same output,
    reached by turning the angles back into phasors."""
    kind = KIND_OF_TYPE[type_name]
    n = tensor0_len(kind, block_len)
    name = f"nearidentity_{type_name}_{block_len}"
    factor = math.sqrt(0.5) if type_name == "pm2ln" else 1.0
    return name, _affine(name, kind, n, 0.0, _factors(kind, block_len, factor, NEAR_ONE),
                         "input given back, phases through the rebuild")


def const_model(type_name, block_len, value=CONST_VALUE):
    kind = KIND_OF_TYPE[type_name]
    n = tensor0_len(kind, block_len)
    name = f"const_{type_name}_{block_len}_{value}"
    if kind == "time":
        return name, _affine(name, kind, n, 0.0, value, f"block out = {value}")
    factor = math.sqrt(value / 2.0) if type_name == "pm2ln" else value
    return name, _affine(name, kind, n, 0.0, _factors(kind, block_len, factor),
                         f"magnitude factor {value}, phase kept")


def count_model(type_name, block_len, state_out_shape=None):
    """state_out_shape: a shape of the same size to give the new state in
    (the name then says "reshaped")."""
    kind = KIND_OF_TYPE[type_name]
    n = tensor0_len(kind, block_len)
    in0, in1, out0, out1 = NAMES[kind]
    reshaped = state_out_shape is not None
    name = f"count_{'reshaped_' if reshaped else ''}{type_name}_{block_len}"
    g = GraphBuilder(name)
    x = g.input(in0, [1, 1, n])
    s = g.input(in1, TEST_STATE_SHAPE)
    one = g.const(1.0)
    first = g.reshape(g.slice(s, [0, 0, 0, 0], [1, 1, 1, 1], [0, 1, 2, 3]), [1, 1, 1])
    y = g.add(g.mul(x, g.const(0.0)), g.add(first, one))
    g.output(y, out0, [1, 1, n])
    next_state = g.add(s, one)
    if reshaped:
        next_state = g.reshape(next_state, state_out_shape)
    g.output(next_state, out1, state_out_shape or TEST_STATE_SHAPE)
    return name, g.model("output 0 and state count the runs")


def _graph(name, inputs, outputs, body, doc):
    """A graph with the given (name, shape, type) inputs and outputs, whose
    outputs `body`(builder, input names) computes."""
    g = GraphBuilder(name)
    ins = [g.input(n, shape, t) for n, shape, t in inputs]
    values = body(g, ins)
    for value, (n, shape, t) in zip(values, outputs):
        g.output(value, n, shape, t)
    return name, g.model(doc)


def fault_models():
    c = cplx_len(512)
    mag = ("magnitude", [1, 1, c], FLOAT)
    state = ("state_in", TEST_STATE_SHAPE, FLOAT)
    mask = ("mask", [1, 1, c], FLOAT)
    state_out = ("state_out", TEST_STATE_SHAPE, FLOAT)

    def echo(g, ins):
        return ins

    yield _graph("bad_one_input", [mag], [mask, state_out],
                 lambda g, i: [i[0], g.op("ConstantOfShape", g.const(TEST_STATE_SHAPE, "shape", np.int64))],
                 "one input only")
    yield _graph("bad_three_inputs", [mag, state, ("extra", [1, 1, c], FLOAT)], [mask, state_out],
                 lambda g, i: [g.add(i[0], i[2]), i[1]], "three inputs")
    yield _graph("bad_three_outputs", [mag, state], [mask, state_out, ("extra", [1, 1, c], FLOAT)],
                 lambda g, i: [i[0], i[1], g.op("Identity", i[0])], "three outputs")
    yield _graph("bad_rank_input0", [("magnitude", [1, c], FLOAT), state],
                 [("mask", [1, c], FLOAT), state_out], echo, "input 0 has two dimensions")
    yield _graph("bad_rank4_input0", [("magnitude", [1, 1, 1, c], FLOAT), state],
                 [("mask", [1, 1, 1, c], FLOAT), state_out], echo, "input 0 has four dimensions")
    yield _graph("bad_rank_state", [mag, ("state_in", [2, 128, 2], FLOAT)],
                 [mask, ("state_out", [2, 128, 2], FLOAT)], echo, "state has three dimensions")
    yield _graph("bad_rank5_state", [mag, ("state_in", [1, 1, 2, 128, 2], FLOAT)],
                 [mask, ("state_out", [1, 1, 2, 128, 2], FLOAT)], echo, "state has five dimensions")
    yield _graph("bad_type_input0", [("magnitude", [1, 1, c], DOUBLE), state],
                 [("mask", [1, 1, c], DOUBLE), state_out], echo, "input 0 is double")
    yield _graph("bad_type_state", [mag, ("state_in", TEST_STATE_SHAPE, DOUBLE)],
                 [mask, ("state_out", TEST_STATE_SHAPE, DOUBLE)], echo, "state is double")
    yield _graph("bad_state_mismatch", [mag, state], [mask, ("state_out", [1, 2, 64, 2], FLOAT)],
                 lambda g, i: [i[0], g.slice(i[1], [0], [64], [2])],
                 "state output [1,2,64,2] for a state input [1,2,128,2]")
    yield _graph("bad_dynamic_state", [mag, ("state_in", [1, 2, "units", 2], FLOAT)],
                 [mask, ("state_out", [1, 2, "units", 2], FLOAT)], echo, "state with a free dimension")
    yield _graph("names_abcd", [("a", [1, 1, c], FLOAT), ("b", TEST_STATE_SHAPE, FLOAT)],
                 [("c", [1, 1, c], FLOAT), ("d", TEST_STATE_SHAPE, FLOAT)],
                 lambda g, i: [g.op("Identity", i[0]), g.op("Identity", i[1])], "c = a, d = b")


def all_test_models():
    """(file stem, model) for every test model."""
    for block_len in BLOCK_LENGTHS:
        for type_name in KIND_OF_TYPE:
            yield identity_model(type_name, block_len)
            yield const_model(type_name, block_len)
            if KIND_OF_TYPE[type_name] == "magphase":
                yield near_identity_model(type_name, block_len)
        for type_name in ("stln", "pmln", "pm2ln", "dtln1"):
            yield const_model(type_name, block_len, UNIT_GAIN)
        for type_name in ("stln", "pmln", "dtln2"):
            yield count_model(type_name, block_len)
    yield count_model("stln", 512, [1, 4, 64, 2])
    yield from fault_models()
