// The file and directory factories behind Posal. Files are shared as on Windows:
// every handle holds an open file description lock on its file, exclusive when writable and
// shared when read-only, so a conflicting open is refused instead of waiting.
#pragma once

#include "posal.h"

// Posal::OpenFile, NewFile, RemoveFile and NewDirEnum.
POsFile* OpenOsFile(const PStr& path, int random, int writable);
POsFile* NewOsFile(const PStr& name, int flags);
int RemoveOsFile(const PStr& path);
POsDirEnum* NewOsDirEnum(const PStr& pattern);
