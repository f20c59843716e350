// The line rule shared by instr.txt and data.txt.
#ifndef TARNIX_DATAFILES_TEXT_LINE_H_
#define TARNIX_DATAFILES_TEXT_LINE_H_

#include <cstdio>
#include <string>

namespace tarnix {

// One piece of a text file, read with a 256-byte buffer: at most 255 characters, up to and including
// the line end (LF, CR LF or a lone CR). A longer line is consumed in several pieces, each counting as a
// line of its own.
struct TextLine {
  char text[256];
  // Bytes read before the line end (up to a NUL byte), plus 2 if the piece ended with a line end. CR LF,
  // a lone LF and a lone CR all count as two bytes, so the advance is the size the line would occupy in a CR
  // LF file; a read at end of file (or after a read error) has advance 0. A line counts only with an advance
  // of 3 or more.
  unsigned advance;
  // Whether the piece ended with its line's end; false for a piece of a longer line or the last line of a
  // file that ends without a line end.
  bool ends_line;
};

// Reads the next piece of `file` into `line`. Returns false when nothing could be read (end of file
// or a read error), leaving an empty text and advance 0.
bool ReadTextLine(std::FILE* file, TextLine* line);

// Skips a UTF-8 byte-order mark at the start of a file just opened, as editors on some systems write.
void SkipByteOrderMark(std::FILE* file);

// `line` made fit to be written as one line of a text file: each control character, which would end the
// line or hide in it, becomes '?'.
std::string OneLine(std::string line);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_TEXT_LINE_H_
