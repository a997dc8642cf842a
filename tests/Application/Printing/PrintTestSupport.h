#pragma once
// The printing tests' fixture: a catalogue in the test's own folders, with printing set neither
// to crop nor to turn pictures.

#include <gtest/gtest.h>

#include "../ShellTestSupport.h"
#include "CatalogueTestSupport.h"
#include "Preferences/Preferences.h"

namespace vistel::test {

class PrintTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(usePrivateShellFolders());
        CatalogueTest::SetUp();
        openCatalogue();
        Preferences::sharedPreferences().setValue(Value(false), prefs::PrintingCrop);
        Preferences::sharedPreferences().setValue(Value(false), prefs::PrintingAutorotate);
    }
};

} // namespace vistel::test
