// The curve's reference values at the defaults (black 95, white 685, gamma
// 1.0) for float documents, where a sample s stands for code s x 1023. Nine
// digits name one float.
#pragma once

#include <cmath>
#include <vector>

struct FloatReference {
  bool toLinear;
  std::vector<double> in, out;
};

inline const std::vector<FloatReference>& FloatReferencesAtTheDefaults() {
  static const std::vector<FloatReference> references = {
      {true, {0.0, 0.5, 1.0}, {-0.00565084023, 0.256004661, 13.5216951}},
      {false, {0.0, 0.18, 1.0, 2.0, -0.5}, {0.0928643867, 0.457319617, 0.669599235, 0.75718838, NAN}},
  };
  return references;
}
