"""The tensors a model must offer for each of the runner's model types.

Every model has two float inputs and two float outputs: tensor 0 with three
dimensions (spectral data or a time block) and tensor 1 with four (the
recurrent state, fed back from output 1 to input 1 after every run).

  kind       model types                      tensor 0 (in and out)
  mask       1 stage 1, 2, 4                  [1, 1, block/2+1] magnitude -> mask
  time       1 stage 2                        [1, 1, block]     time block -> time block
  magphase   5, 6                             [1, 1, block+2]   magnitudes then phases ->
                                                                magnitude factors then phase factors
"""

# The recurrent state of the test models: the DTLN layout (2 LSTM layers of
# 128 units, hidden and cell state), 512 floats.
TEST_STATE_SHAPE = [1, 2, 128, 2]

# Tensor names per kind: input 0, input 1, output 0, output 1.
NAMES = {
    "mask": ("magnitude", "state_in", "mask", "state_out"),
    "time": ("block", "state_in", "block_out", "state_out"),
    "magphase": ("mag_phase", "state_in", "factors", "state_out"),
}

# Model type keyword (lower case, as in file names) -> tensor kind.
KIND_OF_TYPE = {
    "dtln1": "mask",
    "dtln2": "time",
    "stln": "mask",
    "phmag": "mask",
    "pmln": "magphase",
    "pm2ln": "magphase",
}


def cplx_len(block_len):
    return block_len // 2 + 1


def fft_len(block_len):
    return block_len + 2


def tensor0_len(kind, block_len):
    return {"mask": cplx_len(block_len), "time": block_len, "magphase": fft_len(block_len)}[kind]
