// Settings template packages (*.ecv): a settings file and optional further members (the
// watermark image) in one file.
//
// Layout (all numbers ASCII decimal, no terminator):
//   "TARNELWICK" | size of the first member, 8 digits zero-padded | the first member's bytes
//   then per further member: its file name right-aligned in 20 characters (space-padded) |
//   its size, 8 digits zero-padded | its bytes
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view kPackageMagic = "TARNELWICK";
// Members must be smaller than this (the size field has 8 digits).
inline constexpr uint64_t kPackageMemberLimit = 100000000;

// Creates a new empty file "<folder>/XXXXXXXX<extension>" and returns its name. Each of the eight
// characters is, with equal chance, a digit "0" to "8" or a letter "A" to "Y", drawn from a
// generator seeded once from the system's entropy source. The file is created exclusively, so an
// existing file is never touched (a taken name is drawn again). Empty on failure. Folder defaults
// to the system's temporary folder.
std::filesystem::path MakeTempFileName(std::string_view extension,
                                       const std::filesystem::path& folder = {});

// Packs Members (the first is required and must exist; later ones that do not exist are
// skipped) into PackageName. A member of kPackageMemberLimit bytes or more fails the pack; a name
// longer than 20 characters keeps its last 20. The package replaces an existing file only when
// it was written completely.
bool PackFiles(const std::filesystem::path& packageName,
               const std::vector<std::filesystem::path>& members);

// Unpacks PackageName into new temporary files whose names are appended to List (the first one
// ends in ".ini", the others in the final extension of their stored name when it holds only
// letters and digits). Every size is checked against the bytes that remain. Fails on a wrong
// magic, a first size that is not a positive number, or a member cut short; on failure every file
// this call made is removed and List is as it was. Unpacking stops (successfully) at a member
// whose size is not a positive number or when fewer bytes than a member header remain.
bool UnpackFiles(const std::filesystem::path& packageName, std::vector<std::filesystem::path>& list,
                 const std::filesystem::path& tempFolder = {});

// The extension a stored member name gives its unpacked file: the final extension of the name's
// file-name part (after the last "/" or "\"), kept only when it is made of ASCII letters and
// digits; "" otherwise.
std::string SafeMemberExtension(std::string_view storedName);

}  // namespace qm
