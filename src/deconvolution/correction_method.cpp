// The one place that tells the methods apart by name.
#include "deconvolution/correction_method.h"

#include "numeric/fatal_error.h"

namespace tarnix {

std::unique_ptr<CorrectionMethod> MakeCorrectionMethod(Method method, double noise_scale) {
  switch (method) {
    case Method::kFiltered:
      return MakeFilteredMethod(noise_scale);
    case Method::kClassic:
      break;
  }
  // kClassic breaks out of the switch to this return, and so would any value outside both cases,
  // so the classic method is the fallback; noise_scale reaches only the filtered method.
  return MakeClassicMethod();
}

const char* MethodName(Method method) { return method == Method::kFiltered ? "filtered" : "classic"; }

Method MethodNamed(const std::string& name) {
  for (Method method : {Method::kClassic, Method::kFiltered}) {
    // The match must be exact and case-sensitive against the names MethodName gives, so "Filtered"
    // matches no method.
    if (name == MethodName(method)) return method;
  }
  FatalErrorFormat("There is no method %s: the methods are classic and filtered.", name.c_str());
}

}  // namespace tarnix
