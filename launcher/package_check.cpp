// The package check beside the extraction; see package_check.h.
#include "package_check.h"

#include <cstdio>

#include "package_file.h"
#include "signature_check.h"

#ifndef TOLVA_SUPPORT_EMAIL
#define TOLVA_SUPPORT_EMAIL "support@tolva.example"
#endif

namespace {

constexpr char kChecksumFailure[] =
    "The checksum of the installer doesn't match. This could indicate a broken download.\n"
    "Please, try downloading again or contact us at " TOLVA_SUPPORT_EMAIL "\n"
    "An error occured in installer initialization!\n";
constexpr int kChecksumStatus = -26;

// The check needs little stack (a 20000-byte tail buffer is its largest
// local); a default 8 MiB reservation would count against the address
// space limits the launcher is run under.
constexpr size_t kCheckStack = 256 * 1024;

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void HeldOutput::Say(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holding_) {
    held_.append(text);
    return;
  }
  writeOut(text);
}

void HeldOutput::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void HeldOutput::Release(std::string_view first) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeOut(first);
  writeOut(held_);
  held_.clear();
  held_.shrink_to_fit();
  holding_ = false;
}

void HeldOutput::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.clear();
  held_.shrink_to_fit();
  holding_ = false;
}

bool HeldOutput::Holding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

PackageCheck::~PackageCheck() {
  if (started_ && threaded_) {
    cancel_.store(true);
    pthread_join(thread_, nullptr);
  }
}

void PackageCheck::Start(const char* image, const LauncherOptions& options, HeldOutput* out) {
  image_ = image;
  options_ = &options;
  out_ = out;
  cancel_.store(false);
  failed_.store(false);
  abandoned_ = false;
  status_ = 0;
  signer_.clear();
  failure_.clear();
  started_ = true;
  out_->Hold();
  pthread_attr_t attr;
  threaded_ = pthread_attr_init(&attr) == 0;
  if (threaded_) {
    pthread_attr_setstacksize(&attr, kCheckStack);
    threaded_ = pthread_create(&thread_, &attr, &PackageCheck::Main, this) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!threaded_) Check();
}

void* PackageCheck::Main(void* self) {
  static_cast<PackageCheck*>(self)->Check();
  return nullptr;
}

void PackageCheck::Check() {
  const bool quiet = options_->quietMode;
  try {
    if (!verifyFileMD5Checksum(image_, &cancel_)) {
      if (cancel_.load()) {
        abandoned_ = true;
        return;
      }
      failure_ = quiet ? "" : "Failed!\n\n";
      failure_ += kChecksumFailure;
      status_ = kChecksumStatus;
      failed_.store(true);
      return;
    }
    std::string said = quiet ? "" : "OK.\n";
    if (cancel_.load()) {
      abandoned_ = true;
      return;
    }
    const int rc = checkLauncherSignature(image_, *options_, &signer_, &said);
    if (rc != 0) {
      failure_ = said;
      status_ = rc;
      failed_.store(true);
      return;
    }
    out_->Release(said);
  } catch (const std::bad_alloc&) {
    failure_.clear();
    status_ = -1;
    failed_.store(true);
  }
}

int PackageCheck::Finish(bool give_up, std::string* signer) {
  if (!started_) return 0;
  if (give_up) cancel_.store(true);
  if (threaded_) pthread_join(thread_, nullptr);
  started_ = false;
  threaded_ = false;
  if (status_ == 0 && !abandoned_) {
    // Released by the check itself.
    *signer = signer_;
    return 0;
  }
  out_->Drop();
  if (abandoned_) return kAbandoned;
  if (failure_.empty() && status_ == -1) failure_ = "The launcher ran out of memory.\n";
  out_->Say(failure_);
  return status_;
}
