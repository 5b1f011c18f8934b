// Start-up of a large template (100 dialogs, 1,000 variables with
// expressions) from a package, and the per-call cost of conditions and
// bracket expansion against a full variable table.
#include <benchmark/benchmark.h>

#include <string>

#include "LinuxInstaller.h"
#include "engine_test_support.h"

namespace {

std::string bigTemplate() {
  std::string xml =
      "<QuarnGroupInstallation><ProductDesc><Fullname>Bench</Fullname>"
      "<MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>"
      "<MinestVersion>0</MinestVersion></ProductDesc>"
      "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
      "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUST</CustomizeSettings>"
      "<ProgressDetails>DET</ProgressDetails><InstallError>IERR</InstallError>"
      "<UninstallError>UERR</UninstallError><DlgCondition>DLGC</DlgCondition>"
      "</InstallerControlVariables><Installation><DefValues>";
  for (int i = 0; i < 1000; ++i) {
    std::string n = "VAR" + std::to_string(i);
    xml += "<Value Name='" + n + "' DataType='value' Recalculate='1'>" +
           (i == 0 ? std::string("/opt/root") : "$VAR" + std::to_string(i - 1) + "/x") +
           "</Value>";
  }
  xml += "</DefValues></Installation><Dialogs>";
  for (int d = 0; d < 100; ++d) {
    xml += "<Page" + std::to_string(d) + " Condition='[VAR" + std::to_string(d) +
           "]!=0'><Text Name='t' x='1' y='1' Condition='[VAR1]==1'>Text</Text>"
           "<Field Type='Directory' Label='Dir' x='1' y='1'>VAR" +
           std::to_string(d) + "</Field><Button Name='Next' x='1' y='1'>Next</Button></Page" +
           std::to_string(d) + ">";
  }
  xml += "</Dialogs></QuarnGroupInstallation>";
  return xml;
}

class QuietUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
};

void BM_StartupLargeTemplate(benchmark::State& state) {
  engine_test::TempRoot root;
  std::string pkg = root.file("bench.pkg");
  if (!engine_test::writePackage(pkg, {{"install.xml", bigTemplate()}})) {
    state.SkipWithError("package not written");
    return;
  }
  for (auto _ : state) {
    LinuxInstaller engine(0, false, nullptr, nullptr);
    engine.Init(pkg.c_str(), 0, 0);
    QuietUI ui;
    benchmark::DoNotOptimize(engine.RunInstallerUI(&ui, nullptr));
  }
}
BENCHMARK(BM_StartupLargeTemplate)->Unit(benchmark::kMillisecond);

void BM_ConditionAndExpansion(benchmark::State& state) {
  LinuxInstaller engine(0, false, nullptr, nullptr);
  for (int i = 0; i < 1000; ++i) {
    engine.SetVar(("VAR" + std::to_string(i)).c_str(), std::to_string(i).c_str());
  }
  char buf[520];
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.EvalCondition("[VAR999]==999,'[VAR500]'=='500';[VAR1]==0"));
    benchmark::DoNotOptimize(engine.ExpandString("[VAR10]/[VAR900]/bin", buf, sizeof(buf)));
  }
}
BENCHMARK(BM_ConditionAndExpansion);

}  // namespace

BENCHMARK_MAIN();
