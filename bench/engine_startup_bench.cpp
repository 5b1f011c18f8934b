// Start-up of a large template (100 dialogs, 1,000 variables with
// expressions) from a package, the per-call cost of conditions and bracket
// expansion against a full variable table, and start-up of templates that
// are large in one direction only (many file sets, many file entries, many
// install types, many variables, one huge control text, many dialogs, many
// recalculated variables): each should cost time linear in its size.
#include <benchmark/benchmark.h>

#include <string>

#include "LinuxInstaller.h"
#include "engine_test_support.h"

namespace {

// Attributes are in single quotes so that they need no escaping inside the C++ strings.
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
  // The variables form a chain in which each names the one before it: VAR0 is /opt/root, VAR1 is
  // $VAR0/x, and VAR3 written out is /opt/root/x/x/x. Names are defined before they are used.
  for (int i = 0; i < 1000; ++i) {
    std::string n = "VAR" + std::to_string(i);
    xml += "<Value Name='" + n + "' DataType='value' Recalculate='1'>" +
           (i == 0 ? std::string("/opt/root") : "$VAR" + std::to_string(i - 1) + "/x") +
           "</Value>";
  }
  xml += "</DefValues></Installation><Dialogs>";
  // Page d tests and edits VARd. With 100 pages and 1,000 variables, each reference finds a
  // defined name. The page number is also part of the element name, so the opening and closing
  // tags have to be built alike.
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
  // Returning at once leaves only the engine's own start-up work to be measured.
  int StartUI() override { return 0; }
};

// Times the start-up of a package holding the template, a new engine per
// iteration, as a front-end starting over would.
void timeStartup(benchmark::State& state, const std::string& xml) {
  engine_test::TempRoot root;
  std::string pkg = root.file("bench.pkg");
  // The package is written before the timed loop, so building and storing the template costs
  // nothing in the result. It contains the template alone.
  if (!engine_test::writePackage(pkg, {{"install.xml", xml}})) {
    state.SkipWithError("package not written");
    return;
  }
  for (auto _ : state) {
    // The engine is built and destroyed inside the loop, so its teardown counts as well. The UI is
    // declared after it and goes first.
    LinuxInstaller engine(0, false, nullptr, nullptr);
    engine.Init(pkg.c_str(), 0, 0);
    QuietUI ui;
    if (engine.RunInstallerUI(&ui, nullptr) != 0) state.SkipWithError("start-up failed");
  }
}

void BM_StartupLargeTemplate(benchmark::State& state) { timeStartup(state, bigTemplate()); }
BENCHMARK(BM_StartupLargeTemplate)->Unit(benchmark::kMillisecond);

void BM_ConditionAndExpansion(benchmark::State& state) {
  LinuxInstaller engine(0, false, nullptr, nullptr);
  // Each variable holds its own number, so the condition and the expansion below have known
  // results.
  for (int i = 0; i < 1000; ++i) {
    engine.SetVar(("VAR" + std::to_string(i)).c_str(), std::to_string(i).c_str());
  }
  char buf[520];
  for (auto _ : state) {
    // The lookups reach the end, the middle and the start of the numbering. The first two
    // comparisons hold and the last does not, since VAR1 is 1. DoNotOptimize keeps the compiler
    // from dropping a result that nobody reads.
    benchmark::DoNotOptimize(engine.EvalCondition("[VAR999]==999,'[VAR500]'=='500';[VAR1]==0"));
    // This expands to 10/900/bin, far below the buffer's 520 bytes. One iteration is one condition
    // plus one expansion, so the reported time is their sum.
    benchmark::DoNotOptimize(engine.ExpandString("[VAR10]/[VAR900]/bin", buf, sizeof(buf)));
  }
}
BENCHMARK(BM_ConditionAndExpansion);

// ---- templates large in one direction ----

const char kHead[] =
    "<QuarnGroupInstallation><ProductDesc><Fullname>Bench</Fullname>"
    "<MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>"
    "<MinestVersion>0</MinestVersion></ProductDesc>";
// The head leaves the root element open and this part does not close it, so each builder appends
// the closing tag. Builders that need their own Installation or Dialogs content write those parts
// themselves.
const char kOnePage[] = "<Installation><DefValues/></Installation><Dialogs><Welcome><Button Name='Next' x='1' y='1'>Next</Button>"
                        "</Welcome></Dialogs>";

// One file per set, so the sets and the entries grow together; manyFileEntries puts the same
// entries into one set, which separates the two costs.
std::string manyFileSets(int n) {
  std::string xml = kHead;
  for (int i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    xml += "<FileSet Name='S" + k + "'><FN Dest='[D]'>f/" + k + ".bin</FN></FileSet>";
  }
  return xml + kOnePage + "</QuarnGroupInstallation>";
}

std::string manyFileEntries(int n) {
  std::string xml = kHead;
  xml += "<FileSet Name='All'>";
  for (int i = 0; i < n; ++i) xml += "<FN Dest='[D]'>f/" + std::to_string(i) + ".bin</FN>";
  return xml + "</FileSet>" + kOnePage + "</QuarnGroupInstallation>";
}

std::string manyInstallTypes(int n) {
  std::string xml = kHead;
  for (int i = 0; i < n; ++i) {
    xml += "<InstallType Name='T" + std::to_string(i) + "' Default='0'><Desc>d</Desc></InstallType>";
  }
  return xml + kOnePage + "</QuarnGroupInstallation>";
}

// The values are constant and not marked for recalculation, so this measures defining variables
// without the chain that bigTemplate has.
std::string manyVariables(int n) {
  std::string xml = kHead;
  xml += "<Installation><DefValues>";
  for (int i = 0; i < n; ++i) {
    xml += "<Value Name='V" + std::to_string(i) + "' DataType='value'>x</Value>";
  }
  return xml + "</DefValues></Installation><Dialogs><Welcome><Button Name='Next' x='1' y='1'>"
               "Next</Button></Welcome></Dialogs></QuarnGroupInstallation>";
}

std::string hugeControlText(int n) {
  std::string xml = kHead;
  xml += "<Installation><DefValues/></Installation><Dialogs><Welcome><Text x='1' y='1'>";
  // Every 64th step adds a backslash and an n, two characters and not a real line break, so 64
  // steps give 65 characters.
  for (int i = 0; i < n; ++i) xml += (i % 64 == 63) ? "\\n" : "a";
  return xml + "</Text><Button Name='Next' x='1' y='1'>Next</Button></Welcome></Dialogs>"
               "</QuarnGroupInstallation>";
}

std::string manyDialogs(int n) {
  std::string xml = kHead;
  xml += "<Installation><DefValues/></Installation><Dialogs>";
  for (int i = 0; i < n; ++i) {
    // The name serves as the element's tag, so each page gets a different one.
    std::string k = "P" + std::to_string(i);
    xml += "<" + k + "><Text x='1' y='1'>t</Text></" + k + ">";
  }
  return xml + "</Dialogs></QuarnGroupInstallation>";
}

using Shape = std::string (*)(int);

// The template is built once, before timing starts, and n is the argument given at registration.
void runShape(benchmark::State& state, Shape shape) {
  const int n = static_cast<int>(state.range(0));
  timeStartup(state, shape(n));
  state.SetComplexityN(n);
}

void BM_StartupFileSets(benchmark::State& s) { runShape(s, manyFileSets); }
void BM_StartupFileEntries(benchmark::State& s) { runShape(s, manyFileEntries); }
void BM_StartupInstallTypes(benchmark::State& s) { runShape(s, manyInstallTypes); }
void BM_StartupVariables(benchmark::State& s) { runShape(s, manyVariables); }
void BM_StartupControlText(benchmark::State& s) { runShape(s, hugeControlText); }
void BM_StartupDialogs(benchmark::State& s) { runShape(s, manyDialogs); }
// The two sizes differ by a factor of four, so linear cost shows as about four times the time and
// quadratic cost as about sixteen.
BENCHMARK(BM_StartupFileSets)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupFileEntries)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupInstallTypes)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupVariables)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
// Here the size counts text steps, not elements, so it is far larger: 500,000 steps give 507,812
// characters of text.
BENCHMARK(BM_StartupControlText)->Arg(500000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupDialogs)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// SetVar of an existing variable while n variables are marked for
// recalculation, each naming the one before it.
void BM_RecalculateChain(benchmark::State& state) {
  LinuxInstaller engine(0, false, nullptr, nullptr);
  const int n = static_cast<int>(state.range(0));
  // ROOT has to exist before the loop below, since R0 refers to it and the timed call is meant to
  // set an existing variable.
  engine.SetVar("ROOT", "/opt");
  for (int i = 0; i < n; ++i) {
    std::string prev = i == 0 ? "ROOT" : "R" + std::to_string(i - 1);
    // R0 is $ROOT/x and R1 is $R0/x. The longest expression used here, $R15998/x, has 9
    // characters, so the cut at 40 leaves them all whole.
    engine.SetVarExt(("R" + std::to_string(i)).c_str(), "", ("$" + prev + "/x").substr(0, 40).c_str(),
                     true, nullptr);
  }
  for (auto _ : state) engine.SetVar("ROOT", "/srv");
  state.SetComplexityN(n);
}
// From 1,000 to 16,000 the chain grows sixteenfold; a linear pass should take about sixteen times
// as long, a quadratic one about 256 times.
BENCHMARK(BM_RecalculateChain)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
