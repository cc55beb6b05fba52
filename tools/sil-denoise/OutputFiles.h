// Where sil-denoise writes and how: each output in its own folder under a
// temporary name first, renamed over the output once complete, so a failure
// never leaves a partial file behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct OutputPlan {
  std::string input;
  std::string output;
  std::string refusal;  // why this input is not processed, or empty
};

// "dir/name.wav" -> "dir/", "name.wav" -> "./"; and the file name.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// One plan per input: the given output, or outDir/<input's file name>. An
// output that is its input (the same file, whatever the path) or the output
// of an earlier input is refused.
std::vector<OutputPlan> PlanOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                    const std::string& outDir);

// Empty when new files can be made in folder, else the reason.
std::string OutputFolderProblem(const std::string& folder);

// writer(temporaryPath, reason) writes the file; it is then renamed to path.
// The temporary file is removed on any failure. False with *reason.
bool WriteThroughTemporary(const std::string& path,
                           const std::function<bool(const std::string&, std::string*)>& writer,
                           std::string* reason);
