#pragma once

// Helpers of the write stages: names, free space, syncs and the failures they report.

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::output {

// Whether s ends with tail (lower case), in any case.
bool endsWith(const std::string &s, const std::string &tail);

// The folder a path lies in ("." for a bare name).
std::filesystem::path folderOf(const std::filesystem::path &path);

// Throws VolumeWriteError "PATH: reason".
[[noreturn]] void fail(const std::filesystem::path &path, const std::string &reason);

// Free bytes for this user in folder, or max when unknown.
std::uint64_t freeBytes(const std::filesystem::path &folder);

// Why a file holds `have` of the `need` bytes written: the disk full, or the file left short.
std::string shortWriteCause(const std::filesystem::path &folder, std::uint64_t have,
                            std::uint64_t need);

// fsync of a file (or a folder), its failure a VolumeWriteError naming target.
void syncFile(const std::filesystem::path &target, const std::filesystem::path &file,
              bool folder = false);

// A file's size, 0 when it cannot be had.
std::uint64_t sizeOf(const std::filesystem::path &file);

}  // namespace orvane::output
