// The microphone path's silence gate of the power-saving modes: a block that
// comes after 5 s without speech is zeroed. Speech is a block whose spectral
// energy in 300-3000 Hz stands above the runner's threshold against the rest.
#pragma once

class DTLNRunner;

// Measures the block (its first block_len samples: the new hop followed by
// older samples of the stream's buffer, through the runner's transform),
// updates *silenceSeconds by hopSeconds or back to 0, and zeroes the first
// count samples when 5 s without speech have passed. Returns whether it did.
// A runner without a transform (failed initialisation) gates nothing.
bool GateSilence(DTLNRunner& runner, float* block, int count, float hopSeconds, float* silenceSeconds);
