#include "config_check.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "pxml.h"

namespace {

const char* const kTemplate =
    "<QuarnGroupInstallation>"
    "<InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError></InstallerControlVariables>"
    "<Installation><DefValues>"
    "<Value Name='STDROOT' DataType='value' UseOld='1'>/opt/hello</Value>"
    "<Value Name='CUSTOMIZE' DataType='value'>0</Value>"
    "</DefValues></Installation>"
    "<Dialogs><Options><Field Type='CheckBox' x='1' y='1'>DESKTOP</Field></Options></Dialogs>"
    "</QuarnGroupInstallation>";

TEST(ConfigCheck, AcceptsItsOwnFileAndRefusesOthers) {
  engine_test::TempRoot root;
  PXML templ;
  ASSERT_EQ(0, templ.ParseText(kTemplate));
  struct Case {
    const char* name;
    std::string config;
    const char* problem;  // "" when accepted
  } cases[] = {
      {"own", "<DefValues><Value Name='STDROOT' DataType='value'>/srv/h</Value>"
              "<Value Name='DESKTOP' DataType='value'>1</Value>"
              "<Value Name='INSTALL_ERROR' DataType='value'>0</Value></DefValues>", ""},
      {"empty", "<DefValues/>", ""},
      {"other", "<DefValues><Value Name='STDROOT' DataType='value'>/x</Value>"
                "<Value Name='DBPORT' DataType='value'>5432</Value></DefValues>",
       "does not belong to this product: it sets 1 variable(s) the product does not have (DBPORT)"},
      {"long", "<DefValues><Value Name='STDROOT' DataType='value'>" + std::string(10000, 'a') +
                   "</Value></DefValues>",
       "gives STDROOT a value of 10000 characters; at most 519 fit"},
      {"notconfig", "<Something/>", "has no DefValues element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = root.write(std::string(c.name) + ".xml", c.config);
    std::string problem = CheckConfigFile(templ, path, 519);
    if (c.problem[0] == '\0') {
      EXPECT_EQ("", problem);
    } else {
      EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
      EXPECT_NE(std::string::npos, problem.find(path)) << "names the file";
    }
  }
}

TEST(ConfigCheck, TheInstallTypeMustBeOneTheProductHas) {
  engine_test::TempRoot root;
  PXML templ;
  ASSERT_EQ(0, templ.ParseText(kTemplate));
  const std::vector<std::string> types = {"Minimal", "Full"};
  auto config = [&](const char* name, const char* type) {
    return root.write(std::string(name) + ".xml",
                      std::string("<DefValues><Value Name='INSTALL_TYPE' DataType='value'>") + type +
                          "</Value></DefValues>");
  };
  EXPECT_EQ("", CheckConfigFile(templ, config("full", "Full"), 519, "", types));
  const std::string wrong = CheckConfigFile(templ, config("wrong", "Everything"), 519, "", types);
  EXPECT_NE(std::string::npos,
            wrong.find("chooses the install type \"Everything\", which this product does not have "
                       "(it has Minimal, Full)"))
      << wrong;
  // A product without install types does not know the variable.
  const std::string none = CheckConfigFile(templ, config("none", "Full"), 519);
  EXPECT_NE(std::string::npos, none.find("(INSTALL_TYPE)")) << none;
}

}  // namespace
