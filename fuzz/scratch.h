/*
 * Scratch files for the fuzz targets: one private folder per process, made
 * on first use under $TMPDIR (or the system's temporary folder) and removed
 * with its files when the process ends normally. Files are small and
 * rewritten for every input.
 */
#ifndef ORVAK_FUZZ_SCRATCH_H
#define ORVAK_FUZZ_SCRATCH_H

#include <cstddef>
#include <string>

// The path of `name` inside the scratch folder.
std::string ScratchPath(const char *name);

// Replace the scratch file `name` with `size` bytes; returns its path.
// Aborts when the file cannot be written: the target cannot go on without it.
std::string WriteScratchFile(const char *name, const void *bytes, size_t size);

// The whole contents of a file; aborts when it cannot be read.
std::string ReadWholeFile(const std::string &path);

#endif
