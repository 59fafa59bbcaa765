/*
 * Adapts the JPEG library to this system. error_exit and output_message format the library's
 * message, report it and note it as the picture's cause; a fatal error longjmps to the manager's
 * jump buffer. A progress monitor ends a decoding that goes past a scan limit, and a source
 * manager feeds the decoder from a Binfile in blocks of JPEG_INPUT_BUFFER_SIZE bytes. checkScans
 * exits through cinfo->err, so the scan limit only fails cleanly when jpeg_binfile_error supplied
 * that manager. The source and its buffer come from the library's permanent pool and are reused by
 * later calls on the same decoder.
 */
#include "obr/jerror.h"

#include <jerror.h>
#include <string.h>

#include "common/binfile/binfile.h"
#include "common/binfile/debug.h"
#include "common/binfile/report.h"
#include "obr/image.h"

namespace {

// The add-on table starts at first_addon_message, so entry 0 belongs to JERR_TOO_MANY_SCANS; the
// null entry ends the table.
const char* const ADDON_MESSAGES[] = {
    "More than %d scans",  // JERR_TOO_MANY_SCANS
    nullptr,
};

// Called by the library before each step of its input and output passes; a new scan counts
// once its header is read.
void checkScans(j_common_ptr cinfo) {
    // Only a decompressor has an input scan number to check.
    if (!cinfo->is_decompressor) return;
    j_decompress_ptr d = (j_decompress_ptr)cinfo;
    // The cast holds only when the monitor is the one jpeg_binfile_scan_limit installed.
    const JpegScanLimit* limit = (const JpegScanLimit*)d->progress;
    // With maxScans 3, the header of a fourth scan makes input_scan_number 4, and the decoding
    // exits with 3 in the message.
    if (d->input_scan_number > limit->maxScans) ERREXIT1(cinfo, JERR_TOO_MANY_SCANS, limit->maxScans);
}

}  // namespace

jpeg_error_mgr* jpeg_binfile_error(JpegErrorManager* manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
    err->error_exit = error_exit;
    err->output_message = output_message;
    err->addon_message_table = ADDON_MESSAGES;
    err->first_addon_message = JERR_TOO_MANY_SCANS;
    err->last_addon_message = JERR_TOO_MANY_SCANS;
    return err;
}

void jpeg_binfile_scan_limit(j_decompress_ptr cinfo, JpegScanLimit* limit, int maxScans) {
    // Zeroing also clears the counters in pub, which the library updates during its passes.
    memset(limit, 0, sizeof *limit);
    limit->pub.progress_monitor = checkScans;
    limit->maxScans = maxScans;
    cinfo->progress = &limit->pub;
}

void error_exit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    REPORT_ERROR("JPEG: %s\n", message);
    notePictureCause(true, "JPEG: %s", message);
    // The library requires that error_exit never return, so control goes back to the caller's
    // setjmp instead.
    longjmp(((JpegErrorManager*)cinfo->err)->jump, 1);
}

void output_message(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    DEBUG_OUTPUT("JPEG: %s\n", message);
    // A warning notes a cause with false, where error_exit passes true, and decoding goes on.
    notePictureCause(false, "JPEG: %s", message);
}

namespace {

struct BinfileSource {
    jpeg_source_mgr pub;
    Binfile* file;
    JOCTET* buffer;
    boolean startOfFile;
    // The file has ended: the buffer holds the fake end-of-image marker.
    boolean atEnd;
};

void init_source(j_decompress_ptr cinfo) {
    BinfileSource* src = (BinfileSource*)cinfo->src;
    src->startOfFile = TRUE;
    src->atEnd = FALSE;
}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    BinfileSource* src = (BinfileSource*)cinfo->src;
    int n = src->file->read(src->buffer, JPEG_INPUT_BUFFER_SIZE);
    if (n <= 0) {
        // A file with no data at all is fatal; a file that ends later only warns.
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // The inserted end-of-image marker lets the decoder finish a truncated file with what it
        // has.
        src->buffer[0] = (JOCTET)0xFF;
        src->buffer[1] = (JOCTET)JPEG_EOI;
        n = 2;
        src->atEnd = TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = (size_t)n;
    src->startOfFile = FALSE;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    BinfileSource* src = (BinfileSource*)cinfo->src;
    if (count < 1) return;
    // A skip larger than the buffer uses up whole buffers and refills until the rest fits.
    // Skipping 10,000 with 100 buffered uses 100, then two blocks of 4,096, then 1,708 of the
    // third.
    while ((size_t)count > src->pub.bytes_in_buffer) {
        count -= (long)src->pub.bytes_in_buffer;
        fill_input_buffer(cinfo);
        // Past the end of the file: what follows is the fake marker, not skipped.
        if (src->atEnd) return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= (size_t)count;
}

void term_source(j_decompress_ptr) {}

}  // namespace

void jpeg_binfile_src(j_decompress_ptr cinfo, Binfile* file) {
    // The source is allocated only the first time. It comes from the permanent pool, so it
    // outlives each image, and later calls only point it at a new file.
    if (!cinfo->src) {
        BinfileSource* src = (BinfileSource*)(*cinfo->mem->alloc_small)(
            (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(BinfileSource));
        src->buffer = (JOCTET*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                         JPEG_INPUT_BUFFER_SIZE * sizeof(JOCTET));
        cinfo->src = &src->pub;
    }
    BinfileSource* src = (BinfileSource*)cinfo->src;
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->file = file;
    src->atEnd = FALSE;
    // An empty buffer makes the library call fill_input_buffer on its first read.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}
