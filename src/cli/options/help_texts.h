#pragma once
// The paragraphs that several helps of brevant-cli share: what a PORT, a
// FILE and a records store's URL may be.

namespace brevant::cli {

inline constexpr const char* kPortText =
    "PORT is a name shown by 'list' (ttyUSB0, COM3), a device path, or a\n"
    "port behind a serial server: rfc2217://HOST:PORT or tcp://HOST:PORT.\n";

inline constexpr const char* kRecordsUrlText =
    "URL is sqlite:PATH (a database file) or a libpq URI,\n"
    "postgresql://USER@HOST:PORT/DBNAME?sslmode=verify-full, without a password:\n"
    "libpq reads it from ~/.pgpass (on Windows %APPDATA%\\postgresql\\pgpass.conf)\n"
    "or the file PGPASSFILE names.\n";

inline constexpr const char* kFileText =
    "FILE is read by its name: Intel HEX (.hex), Motorola S-records (.srec, .s19,\n"
    ".s28, .s37, .mot), an ELF program (.elf, .axf, .out: its PT_LOAD segments at\n"
    "their load addresses), or else a raw binary image of at most 131072 bytes.\n"
    "A file's addresses are the board's: APROM spans --base to --base + 0xFFFF\n"
    "(65536 bytes), each byte goes there at its address, the bytes before the\n"
    "lowest and the holes are sent as 0x00, and data outside APROM are refused.\n"
    "The content must fit the name: a .bin holding Intel HEX text, S-records, an\n"
    "ELF program or text is refused, and so is a .hex that is no Intel HEX text,\n"
    "unless --raw.\n";

}  // namespace brevant::cli
