// The error-line collection and its hand-over to the front-end's list.
#include "log_collector.h"

#include "InstallerUI.h"
#include "tutils_string.h"

void LogCollector::AddEntry(const char* text) {
  if (text == nullptr) return;
  int id = entries_.AddEmpty();
  tutils_strcpy_n(entries_[id].text, text, kEntrySize);
}

const char* LogCollector::GetEntry(int index) const {
  const Entry* entry = entries_.At(index);
  return entry != nullptr ? entry->text : nullptr;
}

void LogCollector::OutputLogCollection(InstallerUI* ui, const char* title) const {
  if (ui == nullptr) return;
  if (title != nullptr) {
    ui->StartDecompress();
    ui->EndDecompress(title, false);
  }
  // Repainting after every line makes long summaries crawl in the
  // graphical front-ends; every 32nd line keeps the list moving.
  for (int i = 0; i < entries_.Count(); ++i) {
    ui->StartDecompress();
    ui->EndDecompress(entries_[i].text, i % kRefreshEvery == 0);
  }
  ui->EndDecompress(nullptr, true);
}
