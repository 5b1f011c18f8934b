// Test helper: sets (or, given a null value, removes) an environment
// variable for one scope and puts back what was there before, also when
// the test fails in between.
#ifndef TOLVA_SCOPED_ENV_TEST_HELPER_H
#define TOLVA_SCOPED_ENV_TEST_HELPER_H

#include <cstdlib>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

#endif  // TOLVA_SCOPED_ENV_TEST_HELPER_H
