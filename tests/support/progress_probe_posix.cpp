/*
 * Receives progress through a listener object that passes each call to add, which pairs the
 * fraction with the output file's size at that moment.
 */
#include <filesystem>

#include "setup/extract_progress.h"
#include "tests/support/progress_probe.h"

struct ProgressProbe::Impl : ExtractProgressListener {
  explicit Impl(ProgressProbe* p) : probe(p) {}
  void OnExtractProgress(uint32_t message, ExtractProgress* record) override {
    probe->add(message, record->fraction);
  }
  ProgressProbe* probe;
};

ProgressProbe::ProgressProbe(std::string outputPath)
    : impl_(new Impl(this)), path_(std::move(outputPath)) {}
ProgressProbe::~ProgressProbe() = default;
// Cast to the base before becoming void*, so the address is that of the listener part.
void* ProgressProbe::window() const { return static_cast<ExtractProgressListener*>(impl_.get()); }

void ProgressProbe::add(uint32_t message, float fraction) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path_, ec);
  records_.push_back({message, fraction, ec ? 0 : size});
}
