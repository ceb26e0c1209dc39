#include "app/data/AppDataMod.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

using AppDataModTest = testing_support::AppDataTest;

TEST_F(AppDataModTest, TheModuleMakesItsComponentsInOrderAndPointsTheGlobalAtItself) {
  {
    TAppDBDataMod module;
    EXPECT_EQ(AppDBDataMod, &module);
    const std::vector<std::string> expected = {
        "CartaveloDB",     "tblDocType",       "tblLabelCategory",    "tblNextID",
        "tblPreferences",  "qryBlank",         "tblLabelName",        "tblFolder",
        "tblBox",          "tblLocation",      "tblDocCategory",      "tblPeriod",
        "qryBoxContent",   "tblFolderContent", "AppSession",          "tblUsers",
        "qryExportBoxSum", "tblBoxControl",    "qryExportBoxContent", "qryExportFolders"};
    ASSERT_EQ(module.ComponentCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < module.ComponentCount(); ++i) EXPECT_EQ(module.Components(i)->Name(), expected[i]);
    EXPECT_EQ(module.Table("TBLBOX"), module.tblBox);
    EXPECT_EQ(module.Table("qryBlank"), nullptr);
    EXPECT_TRUE(module.AppSession->GetActive());
    EXPECT_FALSE(module.CartaveloDB->Connected());
    EXPECT_EQ(module.DefaultPrivateDir, module.AppSession->PrivateDir());
  }
  EXPECT_EQ(AppDBDataMod, nullptr);
}

}  // namespace
}  // namespace cartavelo
