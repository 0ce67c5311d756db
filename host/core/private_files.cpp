/*
 * Clears the group and other permission bits through umask, process-wide, and drops the previous
 * mask.
 */
#include "host/core/private_files.h"

#include <sys/stat.h>

namespace kestrova::host {

void keepNewFilesPrivate() {
  ::umask(S_IRWXG | S_IRWXO);
}

}  // namespace kestrova::host
