// The stand-in's work per element at 10^4, 10^5 and 10^6 elements (see
// standin_sizes.cpp), on the library standin_calls::load() loaded.
#pragma once

namespace standin_sizes {

// Prints the figures and the ratio lines.
void run();

}  // namespace standin_sizes
