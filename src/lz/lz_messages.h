// The LZ library's message catalogue. "%s" in a text stands for one name
// inserted when the exception is raised.
#pragma once

namespace pelnix::lz {

constexpr int kLZNoValidFileName = 40000;
constexpr int kLZInvalidArchive = 40001;
constexpr int kLZInitFailed = 40002;
constexpr int kLZInvalidParameters = 40003;
constexpr int kLZSameInputOutput = 40004;
constexpr int kLZNoTempFileName = 40005;
constexpr int kLZWrongCompressedFile = 40006;
constexpr int kLZArchiveCorrupt = 40007;
constexpr int kLZCannotRecreateDirs = 40008;

// Texts fixed in the code rather than in the catalogue.
inline constexpr const char kMsgNegativeCopyLength[] = "Negative copy-length passed to MyFCopy";
inline constexpr const char kMsgFileVersionInfoFailed[] = "FileVersionInfo() has failed!";

// The catalogue text for a message number; an empty text for an unknown number.
const char* LZMessageText(int number);

}  // namespace pelnix::lz
