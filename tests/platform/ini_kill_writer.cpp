// The kill test's writer: writes the two versions of a settings file and of a session
// file in turn, each in a new TIniFile as the program does, until it is killed. Prints
// "ready" once both files hold a complete version. "named" makes its temporary files
// under a name from the start, as on file systems without unnamed files.

#include "atomic_file.h"
#include "ini_kill_content.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "named") != 0 && std::strcmp(argv[3], "unnamed") != 0)) {
        std::fprintf(stderr, "usage: ini_kill_writer SETTINGS SESSION named|unnamed\n");
        return 2;
    }
    if (std::strcmp(argv[3], "named") == 0)
        rondelia::platform::setTemporaryFiles(rondelia::platform::TemporaryFiles::NamedOnly);
    const QString files[] = {QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])};
    for (int round = 0;; ++round) {
        for (const QString& file : files) rondelia::testing::writeKillVersion(file, round % 2);
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
