#pragma once

#include <functional>

namespace tray {

// A source of numbers drawn uniformly from [0, 1).
using UniformSource = std::function<double()>;

// Draws from the process-wide generator, seeded unpredictably when first
// used. Safe to call from several threads.
double processUniform();

}  // namespace tray
