#pragma once

#include <QString>

// Where the program finds its files. The executable's folder makes a portable
// installation (a build tree, an unpacked release). An installed copy (bin/rondelia with
// share/rondelia/ beside its bin folder) keeps its settings in the user's configuration
// folder and finds its data in that share folder, wherever the prefix was moved.
namespace rondelia::platform {

// The folder of the running executable, with a trailing '/'.
QString executableDir();

// setup.ini beside the executable when that folder is writable and the copy is not an
// installed one, else $XDG_CONFIG_HOME/rondelia/setup.ini (~/.config/rondelia/ by
// default), whose folder is then made so that the file can be written. An installed copy
// never writes into its bin folder, not even when run by root, who can write anywhere.
QString setupIniPath();
QString setupIniPathFor(const QString& executableFolder);

// test.wav beside the executable when it is there, else in the installed data folder.
QString testWavPath();
QString testWavPathFor(const QString& executableFolder);

// The installed data folder, with a trailing '/': share/rondelia/ beside the
// executable's parent folder when that exists (so a package built for /usr also works
// unpacked under any other prefix), else the folder chosen when the program was built.
QString installedDataDir();
QString installedDataDirFor(const QString& executableFolder);

// Whether the executable in this folder is an installed copy: its parent folder holds
// share/rondelia/.
bool isInstalledCopy(const QString& executableFolder);

// What follows the last '/' (the whole path when there is none).
QString fileNameOf(const QString& path);

// Names something that exists and is not a folder.
bool isExistingFile(const QString& path);

} // namespace rondelia::platform
