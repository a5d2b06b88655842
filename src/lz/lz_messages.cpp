/*
 * Maps each message number to its catalogue text; FormatLZMessage fills in the "%s".
 */
#include "lz/lz_messages.h"

namespace pelnix::lz {

const char* LZMessageText(int number) {
  switch (number) {
    case kLZNoValidFileName:
      return "No valid filename in list-file";
    case kLZInvalidArchive:
      return "%s is an invalid LZ Archive";
    case kLZInitFailed:
      return "LZ-Initialisation failed";
    case kLZInvalidParameters:
      return "Invalid parameters to LZ function";
    case kLZSameInputOutput:
      return "File %s specified for both Input and Output";
    case kLZNoTempFileName:
      return "Cannot create unique temporary file name";
    case kLZWrongCompressedFile:
      return "Wrong compressed file: %s";
    case kLZArchiveCorrupt:
      return "LZ Archive %s is corrupt";
    case kLZCannotRecreateDirs:
      return "Cannot re-create directory structure %s";
    // An unknown number yields an empty text, so an exception raised with it carries an empty
    // message.
    default:
      return "";
  }
}

}  // namespace pelnix::lz
