// The echo canceller "mdfaec": removes from the microphone signal the echo of
// what the speakers play, given that playback as a reference. Three calls with
// C linkage, so that any canceller with these names can stand in; the
// references make this a C++ header.
//
// Samples: mono floats in [-1, 1]. The canceller works on 16-bit frames inside
// and converts both ways with saturation: a sample beyond [-1, 1] counts as
// -1 or 1, NaN as 0. Cancelled output lies in [-1, 1).
//
// Blocks: aecProcess handles exactly one block of the frame size given to the
// latest aecInit. The microphone path passes its hop: 128 samples at 16000 Hz,
// 256 at 32000 Hz (8 ms each).
//
// Threads: one thread (the microphone path's) calls aecInit and aecProcess;
// aecfInit runs after that thread has ended. The three calls are serialised by
// one lock, so a call from another thread cannot corrupt the state; in the
// path's own use aecProcess never waits for it.
#pragma once

#if defined(MDFAEC_BUILD)
#define MDFAEC_API __attribute__((visibility("default")))
#else
#define MDFAEC_API
#endif

// What aecInit accepts. Before the first aecInit the block size is
// kMdfaecInitialBlock.
//
// kMdfaecTailMs: how late an echo may arrive and still be cancelled, at every
// rate. A desktop's echo comes up to about 100 ms late (playback buffering, the
// path's 100 ms render chunks) and a room rings on for a few hundred more.
// Measured on speech through rooms with a 250 ms diffuse tail after 10 to
// 100 ms of delay, with 10 s to converge: 250 ms gave the best ERLE at the
// worst delay (28 dB at 100 ms); 200 ms leaves the late echo uncovered (26 dB),
// and 300 to 500 ms adapt more slowly and lose 1 to 6 dB at every delay.
enum {
  kMdfaecMinRate = 8000,
  kMdfaecMaxRate = 48000,
  kMdfaecMinFrame = 32,
  kMdfaecMaxFrame = 1024,
  kMdfaecInitialBlock = 128,
  kMdfaecTailMs = 250,
};

extern "C" {

// Creates the canceller for `sampleRate` samples per second and blocks of
// `frameSize` samples, releasing any earlier one (each call starts afresh, as
// after a rate change). Returns 0 and leaves in both references the values the
// canceller uses; returns -1, changing neither, when the rate or the frame size
// is outside the ranges above or memory runs out. After a refusal no canceller
// is active and aecProcess passes blocks through (of `frameSize` samples when
// that is within range, otherwise of none).
MDFAEC_API int aecInit(int& sampleRate, int& frameSize);

// Cancels the echo of `far` (the block the speakers played, as the reference
// stream delivered it) in `near` (the microphone block) and writes the result
// to `out`. The three may be the same or overlapping buffers: all input is read
// before `out` is written. Nothing is allocated.
// Without an active canceller (before aecInit, after aecfInit or a refused
// aecInit) near is copied to out unchanged and nothing else happens; likewise
// when `far` is null (no reference for this block). A null `near` or `out` is
// refused: nothing is read or written.
MDFAEC_API void aecProcess(float* far, float* near, float* out);

// Releases the canceller. Safe without an earlier aecInit and when called twice.
// The block size stays, so later aecProcess calls pass blocks of that size
// through.
MDFAEC_API void aecfInit();

}  // extern "C"
