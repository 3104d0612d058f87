/*
 * Turns files of labelled scores into a Markdown table on standard output and, if asked, an SVG of
 * the ROC curves. For each filter, Report reads the scores, has Measure apply the given cutoffs
 * and compute the AUC, and has RocPoints trace what every possible cutoff would catch. The curves
 * are collected along the way and drawn together at the end, with X and Y mapping shares to
 * pixels. Unreadable files and bad lines raise exceptions that Report lets through to its caller.
 */
#include "bench/detection/roc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace detection {
namespace {

// Points are (ham share, spam share) as RocPoints returns them, with neither share ever falling;
// WriteSvg joins them in that order.
struct Curve {
  std::string name;
  std::vector<std::pair<double, double>> points;
};

// The file and fold columns are read only to get to the score. std::stod throws when the score is
// missing or not a number.
std::vector<Scored> ReadScores(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Scored> scored;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file, label, fold, score;
    std::getline(fields, file, '\t');
    std::getline(fields, label, '\t');
    std::getline(fields, fold, '\t');
    std::getline(fields, score, '\t');
    if (label != "spam" && label != "ham") throw std::runtime_error(path + ": bad line " + line);
    scored.push_back({label == "spam", std::stod(score)});
  }
  return scored;
}

// The ROC plot: ham caught on a log axis (the region a mail filter lives in is far below 1%),
// spam caught on a linear axis from kMinSpamAxis.
constexpr double kMinHamAxis = 1e-3;
// Smaller shares are drawn on the bottom edge, so a weak filter's curve runs flat there.
constexpr double kMinSpamAxis = 0.8;
constexpr double kWidth = 640, kHeight = 480, kMargin = 60;
// The share of ham a mail filter may catch at most.
constexpr double kGoalHamCaught = 0.002;

// The clamp keeps log10 away from zero. The plot is 520 wide: 0.001 lands at 60, 0.01 at about 233
// and 1 at 580.
double X(double ham) {
  const double clamped = std::max(ham, kMinHamAxis);
  return kMargin + (std::log10(clamped) - std::log10(kMinHamAxis)) / (0 - std::log10(kMinHamAxis)) *
                       (kWidth - 2 * kMargin);
}

// SVG's y grows downwards, so a share of 1 lies at 60, 0.9 at 240 and 0.8 at 420.
double Y(double spam) {
  const double clamped = std::max(spam, kMinSpamAxis);
  return kHeight - kMargin -
         (clamped - kMinSpamAxis) / (1 - kMinSpamAxis) * (kHeight - 2 * kMargin);
}

void WriteSvg(const std::string& path, const std::vector<Curve>& curves) {
  static const char* const kColours[] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd"};
  std::ofstream svg(path);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (double ham : {0.001, 0.01, 0.1, 1.0}) {
    svg << "<line x1=\"" << X(ham) << "\" y1=\"" << Y(kMinSpamAxis) << "\" x2=\"" << X(ham)
        << "\" y2=\"" << Y(1) << "\" stroke=\"#ddd\"/>\n"
        << "<text x=\"" << X(ham) << "\" y=\"" << Y(kMinSpamAxis) + 16
        << "\" text-anchor=\"middle\">" << ham * 100 << "%</text>\n";
  }
  // Adding 0.05 repeatedly gathers rounding error; the slack in the bound keeps the 100% line from
  // being lost.
  for (double spam = kMinSpamAxis; spam <= 1.0001; spam += 0.05) {
    svg << "<line x1=\"" << X(kMinHamAxis) << "\" y1=\"" << Y(spam) << "\" x2=\"" << X(1)
        << "\" y2=\"" << Y(spam) << "\" stroke=\"#ddd\"/>\n"
        << "<text x=\"" << X(kMinHamAxis) - 6 << "\" y=\"" << Y(spam) + 4
        << "\" text-anchor=\"end\">" << std::lround(spam * 100) << "%</text>\n";
  }
  svg << "<text x=\"" << kWidth / 2 << "\" y=\"" << kHeight - 15
      << "\" text-anchor=\"middle\">ham caught (log scale; 0 drawn at the left edge)</text>\n"
      << "<text x=\"15\" y=\"" << kHeight / 2 << "\" transform=\"rotate(-90 15 " << kHeight / 2
      << ")\" text-anchor=\"middle\">spam caught</text>\n";
  for (size_t c = 0; c < curves.size(); ++c) {
    // A fifth curve takes the first colour again.
    const char* colour = kColours[c % 4];
    svg << "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" << colour << "\" points=\"";
    // Starting from 0, which Y lifts to the axis floor, makes the curve rise from the bottom edge
    // at its first point.
    double last_spam = 0;
    for (const auto& [ham, spam] : curves[c].points) {
      // A step curve: the spam share holds until the next ham is caught.
      svg << X(ham) << ',' << Y(last_spam) << ' ' << X(ham) << ',' << Y(spam) << ' ';
      last_spam = spam;
    }
    // The last level is carried on to the right edge. Legend entries stack upwards, 18 pixels
    // apart.
    svg << X(1) << ',' << Y(last_spam) << "\"/>\n"
        << "<text x=\"" << kWidth - kMargin - 150 << "\" y=\"" << kHeight - kMargin - 20 - 18 * c
        << "\" fill=\"" << colour << "\">" << curves[c].name << "</text>\n";
  }
  svg << "</svg>\n";
}

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", share * 100);
  return text;
}

}  // namespace

Measures Measure(const std::vector<Scored>& scored, double ham_cutoff, double spam_cutoff) {
  Measures m;
  size_t spam_caught = 0, ham_caught = 0, spam_unsure = 0, ham_unsure = 0;
  for (const Scored& s : scored) {
    (s.spam ? m.spam : m.ham) += 1;
    const bool caught = s.score >= spam_cutoff;
    const bool unsure = !caught && s.score >= ham_cutoff;
    if (s.spam) {
      spam_caught += caught;
      spam_unsure += unsure;
    } else {
      ham_caught += caught;
      ham_unsure += unsure;
    }
  }
  // A class with no messages gives 0 instead of a division by zero.
  auto share = [](size_t part, size_t whole) { return whole ? double(part) / double(whole) : 0; };
  m.spam_caught = share(spam_caught, m.spam);
  m.ham_caught = share(ham_caught, m.ham);
  m.spam_unsure = share(spam_unsure, m.spam);
  m.ham_unsure = share(ham_unsure, m.ham);

  // Mann-Whitney: the chance that a random spam scores above a random ham, ties half.
  std::vector<Scored> sorted = scored;
  // Ascending order puts equal scores side by side and lets one pass count the hams below each
  // group.
  std::sort(sorted.begin(), sorted.end(),
            [](const Scored& a, const Scored& b) { return a.score < b.score; });
  double hams_below = 0;
  double wins = 0;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    size_t spam_tied = 0, ham_tied = 0;
    for (; j < sorted.size() && sorted[j].score == sorted[i].score; ++j) {
      (sorted[j].spam ? spam_tied : ham_tied) += 1;
    }
    // This must run before hams_below grows, or tied hams would count in full. Take hams at 0.1
    // and 0.5 and spams at 0.5 and 0.9: the tie adds 1 + 0.5, the top spam adds 2, and 3.5 of 4
    // pairs give an AUC of 0.875.
    wins += double(spam_tied) * (hams_below + double(ham_tied) / 2);
    hams_below += double(ham_tied);
    i = j;
  }
  // Both classes are needed to form pairs; otherwise the AUC is reported as 0.
  m.auc = m.spam && m.ham ? wins / (double(m.spam) * double(m.ham)) : 0;
  return m;
}

// Takes its argument by value because it sorts it, leaving the caller's order alone.
std::vector<std::pair<double, double>> RocPoints(std::vector<Scored> scored) {
  std::sort(scored.begin(), scored.end(),
            [](const Scored& a, const Scored& b) { return a.score > b.score; });
  size_t spam_total = 0, ham_total = 0;
  for (const Scored& s : scored) (s.spam ? spam_total : ham_total) += 1;
  std::vector<std::pair<double, double>> points;
  size_t spam = 0, ham = 0;
  // No cutoff can separate equal scores, so a tied group moves the curve in one step. The four
  // scores from Measure's example give (0, 0.5), (0.5, 1) and (1, 1).
  for (size_t i = 0; i < scored.size();) {
    size_t j = i;
    for (; j < scored.size() && scored[j].score == scored[i].score; ++j) {
      (scored[j].spam ? spam : ham) += 1;
    }
    points.emplace_back(ham_total ? double(ham) / double(ham_total) : 0,
                        spam_total ? double(spam) / double(spam_total) : 0);
    i = j;
  }
  return points;
}

int Report(const std::map<std::string, std::vector<std::string>>& options) {
  const auto it = options.find("scores");
  if (it == options.end()) {
    std::cerr << "detection_driver: --scores is required\n";
    return 2;
  }
  std::vector<Curve> curves;
  std::cout << "| filter | cutoffs (unsure, spam) | spam caught | ham caught | unsure (spam) | "
               "unsure (ham) | AUC | 1 - AUC | spam caught at ham <= 0.2 % (best cutoff) |\n"
               "|---|---|---|---|---|---|---|---|---|\n";
  for (const std::string& spec : it->second) {
    // NAME:HAM:SPAM:FILE
    std::istringstream parts(spec);
    // The last field is read to the end of the line, so the file path may contain colons, while
    // the name may not.
    std::string name, ham, spam, file;
    std::getline(parts, name, ':');
    std::getline(parts, ham, ':');
    std::getline(parts, spam, ':');
    std::getline(parts, file);
    const std::vector<Scored> scored = ReadScores(file);
    const Measures m = Measure(scored, std::stod(ham), std::stod(spam));
    curves.push_back({name, RocPoints(scored)});
    // This searches all cutoffs, independent of the two given. It stays 0 when even the highest
    // score group catches more than 0.2 % of the ham.
    double best = 0;
    for (const auto& [ham_share, spam_share] : curves.back().points) {
      if (ham_share <= kGoalHamCaught) best = std::max(best, spam_share);
    }
    char auc[64];
    // One string fills two columns of the table, the AUC and its distance from 1.
    std::snprintf(auc, sizeof auc, "%.5f | %.5f", m.auc, 1 - m.auc);
    std::cout << "| " << name << " | " << ham << ", " << spam << " | " << Percent(m.spam_caught)
              << " | " << Percent(m.ham_caught) << " | " << Percent(m.spam_unsure) << " | "
              << Percent(m.ham_unsure) << " | " << auc << " | " << Percent(best) << " |\n";
  }
  // Drawn after the loop because the plot needs every curve; of several --svg options only the
  // first is used.
  if (const auto svg = options.find("svg"); svg != options.end()) {
    WriteSvg(svg->second.front(), curves);
  }
  return 0;
}

}  // namespace detection
