// One EvNext over a chain of AutoNext pages (dialogs, and sub-dialogs of
// one dialog), for chains of growing length: the time per page should stay
// flat, since a move enters each page once and reads nothing from the
// template again. Reports the fitted complexity. The work is linear (about
// 1,400 instructions per page under callgrind at every length); for the
// longest chains the wall time per page still rises, because a page's
// records take several KiB and a long chain no longer fits in the caches.
#include <benchmark/benchmark.h>

#include <string>

#include "template_test_engine.h"

namespace {

class QuietUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
};

std::string page(const std::string& name) {
  return "<" + name + " Special='AutoNext'><Button Name='Next' x='1' y='1'>N</Button>"
         "<Trigger EvaluateOn='Start' Variable='AT' Value='" + name + "'/></" + name + ">";
}

std::string chainTemplate(int pages, bool sub_dialogs) {
  std::string body;
  if (!sub_dialogs) {
    for (int i = 0; i < pages; ++i) body += page("P" + std::to_string(i));
  } else {
    std::string tasks, subs;
    for (int i = 0; i < pages; ++i) {
      tasks += "<S" + std::to_string(i) + "/>";
      subs += page("S" + std::to_string(i));
    }
    body = "<Steps Special='HasSubDialogs'><TaskList>" + tasks + "</TaskList><SubDialogs>" + subs +
           "</SubDialogs></Steps>";
  }
  return "<QuarnGroupInstallation><Dialogs><Start><Button Name='Next' x='1' y='1'>N</Button>"
         "</Start>" + body + "</Dialogs></QuarnGroupInstallation>";
}

void runChain(benchmark::State& state, bool sub_dialogs) {
  const int pages = static_cast<int>(state.range(0));
  TemplateTestEngine engine(chainTemplate(pages, sub_dialogs));
  engine.SetLogConsole(nullptr);
  if (engine.ExtractDialogsInfo(0) != 0) {
    state.SkipWithError("template not read");
    return;
  }
  QuietUI ui;
  for (auto _ : state) {
    state.PauseTiming();
    engine.EvSetDlg(0, &ui);
    // The chain runs past the last page, which ends the wizard with an
    // error; start every round afresh.
    engine.stateError = 0;
    engine.stateFinish = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.EvNext(&ui, 1));
  }
  state.SetComplexityN(pages);
}

void BM_NextOverAutoNextDialogs(benchmark::State& state) { runChain(state, false); }
void BM_NextOverAutoNextSubDialogs(benchmark::State& state) { runChain(state, true); }

BENCHMARK(BM_NextOverAutoNextDialogs)->RangeMultiplier(4)->Range(256, 16384)->Complexity();
BENCHMARK(BM_NextOverAutoNextSubDialogs)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

}  // namespace

BENCHMARK_MAIN();
