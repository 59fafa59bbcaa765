// The JPEG library's adaptation to this system: its error routines report through the system's
// reporting (a fatal error leaves the decoding by longjmp to the jump buffer of the error
// manager), and its data source reads a Binfile in 4,096-byte blocks.
#pragma once

#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>

class Binfile;

// The library's error manager with the place a fatal error returns to.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// This system's own messages, after the library's (its add-on message table).
enum {
    JERR_TOO_MANY_SCANS = 1000,  // "More than %d scans": a fatal error
};

// jpeg_std_error with this system's error_exit, output_message and messages; the decoder's err.
jpeg_error_mgr* jpeg_binfile_error(JpegErrorManager* manager);

// The library's progress monitor with a limit on the scans of the picture.
struct JpegScanLimit {
    jpeg_progress_mgr pub;
    int maxScans;
};

// Installs the monitor as the decoder's progress: the decoding fails with JERR_TOO_MANY_SCANS
// (through error_exit) as soon as the library starts a scan past maxScans. The monitor stays
// owned by the caller and must live as long as the decoding.
void jpeg_binfile_scan_limit(j_decompress_ptr cinfo, JpegScanLimit* limit, int maxScans);

// Reports "JPEG: <message>\n" as an error, then longjmp to the manager's jump buffer.
void error_exit(j_common_ptr cinfo);
// Issues "JPEG: <message>\n" as a debug-report warning.
void output_message(j_common_ptr cinfo);

// Installs the Binfile source (allocated from the library's permanent pool, reused when one is
// there); file is open and stays owned by the caller.
void jpeg_binfile_src(j_decompress_ptr cinfo, Binfile* file);

// The block size of the source.
const int JPEG_INPUT_BUFFER_SIZE = 4096;
