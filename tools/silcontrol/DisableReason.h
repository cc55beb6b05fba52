// Why the library stays disabled on this machine, in plain words. The
// library's decision is one bool; its two machine-side tests are asked again
// here with the library's own code on the same system root, and what is
// left is the driver's own suppression.
#pragma once

#include <string>

std::string DisableReason();
