#pragma once
// The Motorola S-record reader. Pure: the file's text in, its data pieces
// (one per S1, S2 or S3 record, at the record's address, placed by its line)
// or the first fault out.
//
// The rules it keeps:
//   - a line is 'S', the type digit, the byte count (two hex digits: the
//     bytes after it, checksum included), the address (4 hex digits for S0,
//     S1, S5 and S9; 6 for S2, S6 and S8; 8 for S3 and S7), the data, and
//     the checksum: the ones' complement of the sum of the count, address
//     and data bytes. Every character a hex digit (either case); only blanks
//     (spaces, tabs, carriage returns) after the checksum; no other line;
//   - every record's checksum is checked, S0 (the header, otherwise
//     ignored) included; S4 does not exist;
//   - S5 and S6 give the number of S1, S2 and S3 records before them: a
//     different number is refused;
//   - S7, S8 or S9 (the start address, otherwise ignored) ends the data;
//     what follows it is not read. A file without one is refused;
//   - lines are numbered from 1 as an editor does (LF ends a line, a CR
//     before it belongs to the ending).

#include <string_view>

#include "image/image_piece.h"

namespace brevant {

ImageRead ReadSRecords(std::string_view text);

}  // namespace brevant
