// The floor of a Tarnix run: only the work that no implementation of the same run can avoid, to measure
// Tarnix against. It reads the pattern file once (std::from_chars), and for every stage grid length given
// it fills three arrays of that length (intensity, error and instrument on the grid) and runs the six real
// transforms of a stage on them (three forward, three inverse) with FFTW plans measured beforehand and
// loaded from a wisdom file; then it writes one "%10.4f %10.4f %10.4f" line per point. The arithmetic of
// the stages themselves (weighting, splines, instrument transforms, division) is left out.
//
//   tarnix_floor WISDOM DIR N1 [N2 ...]     reads DIR/data.txt, writes DIR/floor.txt
//   tarnix_floor --plan WISDOM N1 [N2 ...]  measures plans for the lengths and adds them to WISDOM
#include <fftw3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Plans {
  fftw_plan forward;
  fftw_plan inverse;
};

Plans MakePlans(int n, double* a, unsigned flags) {
  fftw_complex* c = reinterpret_cast<fftw_complex*>(a);
  return {fftw_plan_dft_r2c_1d(n, a, c, flags), fftw_plan_dft_c2r_1d(n, c, a, flags)};
}

std::vector<int> Lengths(int argc, char** argv, int first) {
  std::vector<int> lengths;
  for (int i = first; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
  return lengths;
}

int Plan(const char* wisdom, const std::vector<int>& lengths) {
  fftw_import_wisdom_from_filename(wisdom);
  for (int n : lengths) {
    double* a = fftw_alloc_real(static_cast<std::size_t>(n) + 2);
    const Plans p = MakePlans(n, a, FFTW_MEASURE);
    fftw_destroy_plan(p.forward);
    fftw_destroy_plan(p.inverse);
    fftw_free(a);
  }
  return fftw_export_wisdom_to_filename(wisdom) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--plan") == 0) return Plan(argv[2], Lengths(argc, argv, 3));
  if (argc < 4) {
    std::fprintf(stderr, "usage: tarnix_floor WISDOM DIR N1 [N2 ...] | --plan WISDOM N1 [N2 ...]\n");
    return 2;
  }
  const std::string dir = argv[2];
  const std::vector<int> lengths = Lengths(argc, argv, 3);
  if (!fftw_import_wisdom_from_filename(argv[1])) return 1;

  // The pattern, read once.
  std::vector<double> angle, intensity, sigma;
  std::FILE* in = std::fopen((dir + "/data.txt").c_str(), "r");
  if (in == nullptr) return 1;
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    const char* end = line + std::strlen(line);
    double v[3];
    int values = 0;
    const char* p = line;
    while (values < 3) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
      const std::from_chars_result r = std::from_chars(p, end, v[values]);
      if (r.ec != std::errc()) break;
      p = r.ptr;
      ++values;
    }
    if (values < 2) continue;
    angle.push_back(v[0]);
    intensity.push_back(v[1]);
    sigma.push_back(values == 3 ? v[2] : v[1]);
  }
  std::fclose(in);
  const std::size_t count = angle.size();

  // Three arrays of the longest grid, reused by every stage.
  const std::size_t longest = static_cast<std::size_t>(*std::max_element(lengths.begin(), lengths.end())) + 2;
  double* arrays[3];
  for (double*& a : arrays) a = fftw_alloc_real(longest);
  for (int n : lengths) {
    const Plans p = MakePlans(n, arrays[0], FFTW_WISDOM_ONLY | FFTW_MEASURE);
    if (p.forward == nullptr || p.inverse == nullptr) {
      std::fprintf(stderr, "tarnix_floor: no measured plan for %d in the wisdom file\n", n);
      return 1;
    }
    for (double* a : arrays) {
      for (int j = 0; j < n; ++j) a[j] = intensity[static_cast<std::size_t>(j) % count];
    }
    for (double* a : arrays) fftw_execute_dft_r2c(p.forward, a, reinterpret_cast<fftw_complex*>(a));
    for (double* a : arrays) fftw_execute_dft_c2r(p.inverse, reinterpret_cast<fftw_complex*>(a), a);
    fftw_destroy_plan(p.forward);
    fftw_destroy_plan(p.inverse);
  }
  for (std::size_t i = 0; i < count; ++i) intensity[i] = arrays[0][i % static_cast<std::size_t>(lengths[0])];

  std::FILE* out = std::fopen((dir + "/floor.txt").c_str(), "w");
  if (out == nullptr) return 1;
  std::vector<char> buffer(1 << 16);
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double values[3] = {angle[i], intensity[i], sigma[i]};
    for (int c = 0; c < 3; ++c) {
      char digits[400];
      const std::to_chars_result r =
          std::to_chars(digits, digits + sizeof digits, values[c], std::chars_format::fixed, 4);
      const std::size_t length = static_cast<std::size_t>(r.ptr - digits);
      if (used + length + 12 > buffer.size()) {
        std::fwrite(buffer.data(), 1, used, out);
        used = 0;
      }
      for (std::size_t pad = length; pad < 10; ++pad) buffer[used++] = ' ';
      std::memcpy(buffer.data() + used, digits, length);
      used += length;
      buffer[used++] = c == 2 ? '\n' : ' ';
    }
  }
  std::fwrite(buffer.data(), 1, used, out);
  std::fclose(out);
  for (double* a : arrays) fftw_free(a);
  return 0;
}
