// filesystem.h - the whole file-system layer: path text, entries, folders and operations.
#pragma once

#include "include/filesystem/entry.h"
#include "include/filesystem/folder.h"
#include "include/filesystem/operations.h"
#include "include/filesystem/path.h"
