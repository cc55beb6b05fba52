// Asks the audio driver's feature-support component whether the default
// communications capture endpoint supports feature 1 (the driver's own noise
// suppression). Prints its two-line report when the query was made. Any
// failure before the query gives false silently. Initialises and
// uninitialises COM on the calling thread, balanced.
#pragma once

bool CheckDefaultCaptureFeatureSupport();
