// Reading and writing the numbers of the pattern files fast, with exactly the values and characters of
// the C library's "%le" conversion and "%10.4f" format.
#ifndef TARNIX_DATAFILES_NUMBER_TEXT_H_
#define TARNIX_DATAFILES_NUMBER_TEXT_H_

#include <cstddef>
#include <string>

namespace tarnix {

// What std::sscanf(text, "%le%le%le", &v[0], &v[1], &v[2]) returns and stores: up to three numbers
// separated by white space, conversion stopping at the first text that is not a number; EOF (-1) for a
// text of white space only. Plain decimal numbers are converted by std::from_chars, anything else
// (hexadecimal, a leading '+', a number that runs into other text, out of range) by sscanf itself.
int ScanThreeNumbers(const char* text, double v[3]);

// Appends "%10.4f" of `value` to `out` (which has room for at least 352 characters) and returns the
// end of what was written.
char* FormatFixed4(char* out, double value);

// The shortest text that reads back as the same double (std::to_chars without a format), at most 24
// characters.
std::string ShortestText(double value);

// How many digits a decimal number written as `text` has after its point (blanks around it ignored);
// -1 when it is not a plain decimal number (an exponent, other characters).
int DecimalPlaces(const std::string& text);

// The double nearest to `value` rounded to `places` decimal places (0 to 17), as a file that wrote it
// with that many would give it; `value` itself when `places` is outside that range or it is not finite.
double RoundedToPlaces(double value, int places);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_NUMBER_TEXT_H_
