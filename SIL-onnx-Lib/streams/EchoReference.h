// The echo canceller's reference for each microphone block: the block of what
// the speakers played at the same time, taken from the reference stream
// (loopback of the default render endpoint).
//
// The two streams deliver on the same clock, each in its own 10 ms packets
// whose moments differ: the reference's packet for a microphone block may
// come a little after the microphone's. Taking one reference block for every
// microphone block keeps the two in step; skipping one because it was a few
// milliseconds late would shift the echo by a block for the rest of the run,
// and the canceller would have to learn the room again. So the reference is
// read after the microphone block and waited for, briefly, while it flows; a
// reference that stopped (its sink idles) is not waited for until it comes
// again. The stream is read also while cancellation is off, so that switching
// it on finds the reference in step instead of a backlog.
#pragma once

class AudioStream;

class EchoReference {
 public:
  // The reference block for the microphone block just read (count samples),
  // or null when there is none, or when it is not wanted (it is read all the
  // same). Valid until the next call.
  float* Next(AudioStream* stream, int count, bool wanted);
  // After a restart the reference is taken as flowing again.
  void Reset() { stopped_ = false; }

 private:
  bool stopped_ = false;
};
