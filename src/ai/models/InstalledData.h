#pragma once

#include <QString>

// The program's installed data folder, <prefix>/share/ostrani, found from
// where the running executable lies (<prefix>/bin), so that an installation
// works wherever its prefix is.
QString installedDataFolder();
