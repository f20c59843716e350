#include "datafiles/xrdml_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "datafiles/number_text.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Element names without their namespace: XRDML's versions differ in it.
bool Named(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* Child(const xmlNode* node, const char* name) {
  if (node == nullptr) return nullptr;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (Named(child, name)) return child;
  }
  return nullptr;
}

std::string Text(const xmlNode* node) {
  if (node == nullptr) return "";
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::string Attribute(const xmlNode* node, const char* name) {
  if (node == nullptr) return "";
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// The element's text as one finite number, or nothing.
std::optional<double> Number(const xmlNode* node) {
  if (node == nullptr) return std::nullopt;
  const std::string text = Text(node);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || std::strspn(end, " \t\r\n") != std::strlen(end) || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A positive quantity in the unit the file names, converted by `factor` of that unit; nothing for an
// unknown unit, 0 or a value that is not a number.
std::optional<double> Quantity(const xmlNode* node,
                               std::initializer_list<std::pair<const char*, double>> units) {
  const std::optional<double> value = Number(node);
  if (!value || !(*value > 0)) return std::nullopt;
  const std::string unit = Attribute(node, "unit");
  for (const auto& [name, factor] : units) {
    if (unit == name) return *value * factor;
  }
  return std::nullopt;
}

std::optional<double> Millimetres(const xmlNode* node) {
  return Quantity(node, {{"", 1.0}, {"mm", 1.0}, {"um", 1e-3}, {"\xC2\xB5m", 1e-3}});
}

std::optional<double> Degrees(const xmlNode* node) {
  return Quantity(node, {{"", 1.0}, {"deg", 1.0}, {"rad", kDegreesPerRadian}});
}

// The smaller of two optional values, or the one that is there.
std::optional<double> Narrower(std::optional<double> a, std::optional<double> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// The fixed divergence slit's full opening: an angle, or a height at a distance from the sample. An
// automatic slit (a fixed irradiated length) has no one angle.
std::optional<double> DivergenceAngle(const xmlNode* slit) {
  if (slit == nullptr || Attribute(slit, "type").find("utomatic") != std::string::npos) return std::nullopt;
  if (const std::optional<double> angle = Degrees(Child(slit, "angle"))) return angle;
  const std::optional<double> height = Millimetres(Child(slit, "height"));
  const std::optional<double> distance = Millimetres(Child(slit, "distanceToSample"));
  if (!height || !distance) return std::nullopt;
  return 2 * std::atan(*height / (2 * *distance)) * kDegreesPerRadian;
}

// What an <xrdMeasurement> states for all of its scans.
ScanHeader MeasurementHeader(const xmlNode* measurement) {
  ScanHeader header;
  const xmlNode* wavelength = Child(measurement, "usedWavelength");
  const std::initializer_list<std::pair<const char*, double>> lengths = {
      {"", 1.0}, {"Angstrom", 1.0}, {"nm", 10.0}};
  header.kalpha1 = Quantity(Child(wavelength, "kAlpha1"), lengths);
  header.kalpha2 = Quantity(Child(wavelength, "kAlpha2"), lengths);
  const std::optional<double> ratio = Number(Child(wavelength, "ratioKAlpha2KAlpha1"));
  if (ratio && *ratio >= 0) header.kalpha_ratio = ratio;

  const xmlNode* incident = Child(measurement, "incidentBeamPath");
  const xmlNode* diffracted = Child(measurement, "diffractedBeamPath");
  // The goniometer radius of the model is the distance from the sample to the receiving slit.
  header.gonio_radius = Millimetres(Child(diffracted, "radius"));
  if (!header.gonio_radius) header.gonio_radius = Millimetres(Child(incident, "radius"));
  header.anode = Text(Child(Child(incident, "xRayTube"), "anodeMaterial"));
  header.divergence_angle = DivergenceAngle(Child(incident, "divergenceSlit"));
  // One angle stands for the axial divergence of both beams: the narrower Soller slit limits it.
  header.soller_angle = Narrower(Degrees(Child(Child(incident, "sollerSlit"), "opening")),
                                 Degrees(Child(Child(diffracted, "sollerSlit"), "opening")));
  header.receiving_slit = Millimetres(Child(Child(diffracted, "receivingSlit"), "height"));
  return header;
}

// The numbers of a list such as <intensities> or <listPositions>; `what` names it in the refusal of a
// text that is not numbers.
std::vector<double> NumberList(const xmlNode* node, const std::string& what) {
  const std::string text = Text(node);
  std::vector<double> values;
  const char* p = text.c_str();
  for (;;) {
    p += std::strspn(p, " \t\r\n");
    if (*p == '\0') break;
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    if (end == p || !(std::strchr(" \t\r\n", *end) != nullptr || *end == '\0') || !std::isfinite(value)) {
      FatalErrorFormat("%s holds \"%.20s\", which is not a number.", what.c_str(), p);
    }
    values.push_back(value);
    p = end;
  }
  return values;
}

bool AlongTwoTheta(const std::string& axis) {
  return axis == "2Theta" || axis == "Gonio" || axis == "2Theta-Omega" || axis == "Omega-2Theta";
}

Scan ReadScan(const xmlNode* node, const ScanHeader& header, int number, const std::string& name) {
  const std::string what = "Scan " + std::to_string(number) + " of " + name;
  const std::string axis = Attribute(node, "scanAxis");
  if (!axis.empty() && !AlongTwoTheta(axis)) {
    FatalErrorFormat(
        "%s runs along %s, not along 2-theta (an Omega scan is a rocking curve): only scans along 2Theta "
        "or Gonio are corrected.",
        what.c_str(), axis.c_str());
  }
  const xmlNode* points = Child(node, "dataPoints");
  const xmlNode* two_theta = nullptr;
  for (const xmlNode* child = points != nullptr ? points->children : nullptr; child != nullptr;
       child = child->next) {
    if (Named(child, "positions") && Attribute(child, "axis") == "2Theta") two_theta = child;
  }
  const xmlNode* counts = Child(points, "intensities");
  if (counts == nullptr) counts = Child(points, "counts");
  if (counts == nullptr) FatalErrorFormat("%s holds no counts.", what.c_str());

  Scan scan;
  scan.header = header;
  scan.header.intensity_unit = Attribute(counts, "unit");
  scan.header.counting_time =
      Quantity(Child(points, "commonCountingTime"), {{"", 1.0}, {"seconds", 1.0}, {"s", 1.0}});
  scan.pattern.intensity = NumberList(counts, what + "'s list of counts");
  const std::size_t n = scan.pattern.intensity.size();
  if (n == 0) FatalErrorFormat("%s holds no counts.", what.c_str());

  if (const xmlNode* list = Child(two_theta, "listPositions")) {
    scan.pattern.angle = NumberList(list, what + "'s list of 2-theta positions");
    if (scan.pattern.angle.size() != n) {
      FatalErrorFormat("%s lists %zu 2-theta positions for %zu counts; each count needs its position.",
                       what.c_str(), scan.pattern.angle.size(), n);
    }
    return scan;
  }
  const xmlNode* start_node = Child(two_theta, "startPosition");
  const xmlNode* end_node = Child(two_theta, "endPosition");
  const std::optional<double> start = Number(start_node);
  const std::optional<double> end = Number(end_node);
  if (!start || !end || (n > 1 && !(*end != *start))) {
    FatalErrorFormat("%s gives no range of 2-theta positions for its counts (scan axis %s).", what.c_str(),
                     axis.empty() ? "not named" : axis.c_str());
  }
  // The positions the instrument stepped to, as it would have written them.
  const int places = std::max(DecimalPlaces(Text(start_node)), DecimalPlaces(Text(end_node)));
  const double step = n > 1 ? (*end - *start) / static_cast<double>(n - 1) : 0.0;
  scan.pattern.angle.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    scan.pattern.angle[i] = RoundedToPlaces(*start + step * static_cast<double>(i), places);
  return scan;
}

}  // namespace

ScanFile ReadXrdml(const std::string& text, const std::string& name) {
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    FatalErrorFormat("%s is too large an XRDML file.", name.c_str());
  const std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
  if (!context) FatalError("Could not allocate memory for the XML parser");
  // No network, no entity substitution, no error text on standard error; libxml2 refuses documents nested
  // deeper than 256 elements unless asked for huge ones.
  const std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!document) {
    const xmlError* error = xmlCtxtGetLastError(context.get());
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    FatalErrorFormat("%s is not a well-formed XML file: %s (line %d).", name.c_str(), reason.c_str(),
                     error != nullptr ? error->line : 0);
  }
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (!Named(root, "xrdMeasurements")) {
    FatalErrorFormat("%s is not an XRDML file: its first element is not <xrdMeasurements>.", name.c_str());
  }
  ScanFile file;
  file.format = "xrdml";
  for (const xmlNode* measurement = root->children; measurement != nullptr; measurement = measurement->next) {
    if (!Named(measurement, "xrdMeasurement")) continue;
    const ScanHeader header = MeasurementHeader(measurement);
    for (const xmlNode* scan = measurement->children; scan != nullptr; scan = scan->next) {
      if (Named(scan, "scan"))
        file.scans.push_back(ReadScan(scan, header, static_cast<int>(file.scans.size()) + 1, name));
    }
  }
  if (file.scans.empty()) FatalErrorFormat("%s holds no scan with angles and intensities.", name.c_str());
  return file;
}

}  // namespace tarnix
