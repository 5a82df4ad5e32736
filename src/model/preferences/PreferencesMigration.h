#pragma once

#include <QString>

class UserDefaults;

// One-time copy of the settings an earlier, sandboxed installation kept in
// its container's property list into the program's standard suite, recorded
// by the Boolean key "BrevloDirectDistributionPreferencesMigrated". It runs at
// start, before the preferences object is made; the caller skips it in test
// mode. Nothing here reports or logs a failure.

// The former property list of the program `identifier` under `homeFolder`:
// Library/Containers/<identifier>/Data/Library/Preferences/<identifier>.plist.
QString containerPreferencesPath(const QString &homeFolder, const QString &identifier);

// Migrates the current user's former file into the standard suite.
void runContainerPreferencesMigration();

// Copies the known settings of `formerFile` into `defaults`, the file's values
// winning, and sets the marker; true when settings were copied.
// - The marker already true: nothing happens (false).
// - No file: only the marker is written (false).
// - A file that cannot be read, is larger than a property list may be, is no
//   property list or holds no dictionary: nothing is written (false), so the
//   next start tries again.
// Only the program's own preference keys are taken, each only with the type
// the program stores under it; every other key and value of the file is
// dropped.
bool migrateContainerPreferences(const QString &formerFile, UserDefaults &defaults);
