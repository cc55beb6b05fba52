// Many files at once: a pool of worker threads, each taking the next file
// and running it through its own runners; one overall progress bar.
#pragma once

#include <cstddef>
#include <vector>

#include "FileJob.h"
#include "OutputFiles.h"

// Runs every plan without a refusal on `workers` threads (at least one),
// each outcome printed through context.console as it comes: "wrote ..." or
// the input's name and the reason. Refused plans get their refusal as the
// outcome. Outcomes in plan order.
std::vector<FileOutcome> RunFiles(const std::vector<OutputPlan>& plans, const JobContext& context,
                                  size_t workers);
