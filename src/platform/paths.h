#pragma once

#include <QString>

// Where the program finds its files. The executable's folder makes a portable
// installation (a build tree, an unpacked release); an installed copy whose folder the
// user cannot write keeps its settings in the user's configuration folder instead.
namespace rondelia::platform {

// The folder of the running executable, with a trailing '/'.
QString executableDir();

// setup.ini beside the executable when that folder is writable, else
// $XDG_CONFIG_HOME/rondelia/setup.ini (~/.config/rondelia/ by default), whose folder is
// then made so that the file can be written.
QString setupIniPath();
QString setupIniPathFor(const QString& executableFolder);

// test.wav beside the executable when it is there, else in the installed data folder.
QString testWavPath();
QString testWavPathFor(const QString& executableFolder);
QString installedDataDir(); // with a trailing '/'

// What follows the last '/' (the whole path when there is none).
QString fileNameOf(const QString& path);

// Names something that exists and is not a folder.
bool isExistingFile(const QString& path);

} // namespace rondelia::platform
