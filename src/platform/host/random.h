#pragma once

#include <random>

namespace plexo::host {

// The host's ordinary pseudo-random generator.
class Random {
 public:
  virtual ~Random() = default;
  // A uniformly drawn integer in [0, stop). stop must be positive.
  virtual int randrange(int stop) = 0;
};

// Seeded once by the host from the system's entropy; the shell never seeds it.
class SystemRandom final : public Random {
 public:
  SystemRandom();
  int randrange(int stop) override;

 private:
  std::mt19937 generator_;
};

}  // namespace plexo::host
