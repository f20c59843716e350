// How well the warning of a misfitting instrument tells a wrong instrument from a right one, over many
// noise realisations of the cases of misfit_cases.h: per case, height and method, how often the warning
// fires and the spread of the misfit figure (Report::misfit). docs/user-guide.md, "Warnings", quotes it.
//
//     build/default/misfit_study [SEEDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "misfit_cases.h"

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 50;
  std::printf("| case | height | method | warned | misfit: median [min, max] |\n|---|---|---|---|---|\n");
  for (const misfit_cases::Case& c : misfit_cases::Cases()) {
    for (const double height : {1e3, 1e4, 1e5}) {
      for (const char* method : {"filtered", "classic"}) {
        misfit_cases::Outcome outcome = misfit_cases::Run(c, height, method, 1, seeds);
        std::sort(outcome.misfit.begin(), outcome.misfit.end());
        std::printf("| %s | %.0e | %s | %d of %d | %.3f [%.3f, %.3f] |\n", c.name.c_str(), height, method,
                    outcome.warned, seeds, outcome.misfit[outcome.misfit.size() / 2], outcome.misfit.front(),
                    outcome.misfit.back());
        std::fflush(stdout);
      }
    }
  }
}
