// Measures of a filter's scores over labelled mail: what its cutoffs catch, the area under
// the ROC curve, and the curves drawn as one SVG for several filters side by side.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace detection {

struct Scored {
  bool spam = false;
  double score = 0;  // higher is spammier
};

struct Measures {
  size_t spam = 0;
  size_t ham = 0;
  double spam_caught = 0;  // share of spam at or above the spam cutoff
  double ham_caught = 0;   // share of ham at or above the spam cutoff
  double spam_unsure = 0;  // share of spam in [ham cutoff, spam cutoff)
  double ham_unsure = 0;
  double auc = 0;  // ties count half
};

Measures Measure(const std::vector<Scored>& scored, double ham_cutoff, double spam_cutoff);

// (ham caught, spam caught) at every distinct score, from the highest score down.
std::vector<std::pair<double, double>> RocPoints(std::vector<Scored> scored);

// `report` mode of the driver: --scores NAME:HAM_CUTOFF:SPAM_CUTOFF:FILE (repeated; FILE
// holds path, label, fold, score per line) and optionally --svg FILE.
int Report(const std::map<std::string, std::vector<std::string>>& options);

}  // namespace detection
