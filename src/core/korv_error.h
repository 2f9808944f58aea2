// The one exception type of the shared helpers. Helpers that can fail (bad hex text, a value out
// of range, a missing INI key, a cipher failure) throw it; the operation-level handler of the
// loader driver and of the operation front catches it and turns it into a failed run.
#pragma once

#include <stdexcept>
#include <string>

class KorvError : public std::runtime_error {
  public:
    explicit KorvError(const std::string& what) : std::runtime_error(what) {}
};
