/*
 * Renders a soak report as one SVG string. svg_picture writes the header lines, then appends the
 * rate panel and the time panel, each of which returns its own fragment placed by the fixed pixel
 * areas below. The small helpers turn coordinates and text into elements, and text_at passes its
 * text through xml_text, so callers hand it raw text. Later elements paint over earlier ones, so
 * the order of appending is also the stacking order. SVG's y grows downwards, which is why values
 * are subtracted from an area's bottom.
 */
#include "soak/reporting/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "harness/base/text.h"
#include "soak/judging/tally.h"
#include "soak/reporting/summary_text.h"

namespace soak {
namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 594;
constexpr double kLeft = 80;
constexpr double kRight = 730;

// A plot area: its top and bottom in pixels.
struct Area {
  double top;
  double bottom;
};
constexpr Area kRateArea{104, 304};
constexpr Area kTimeArea{384, 544};

std::string number(double value) {
  char buffer[32];
  // One decimal is enough for pixels, but it also shapes the labels of the time axis: 0.64 s is
  // shown as 0.6 s.
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string text_at(double x, double y, std::string_view text, const char* anchor = "start",
                    int size = 12) {
  // The text is escaped here, so a caller that escaped it first would show "&amp;" literally. The
  // anchor goes in as it is and must be a plain SVG keyword.
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" +
         std::to_string(size) + "\" text-anchor=\"" + anchor + "\">" + xml_text(text) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* colour = "#444",
                 double width = 1) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\" stroke=\"" + colour + "\" stroke-width=\"" + number(width) +
         "\"/>\n";
}

std::string rect(double x, double y, double width, double height, const char* colour) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\" fill=\"" + colour + "\"/>\n";
}

// The top of the rate axis: the smallest round rate at or above the highest interval end.
double rate_axis_top(const std::vector<Band>& bands) {
  double highest = 0;
  for (const Band& band : bands) {
    highest = std::max(highest, band.interval.upper);
  }
  // An upper end of 0.0157 gives an axis to 0.02, and one of 0.07 an axis to 0.1. Above 0.5 the
  // axis covers the full range to 1. The result is never 0, so dividing by it is sound.
  for (const double top : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5}) {
    if (highest <= top) {
      return top;
    }
  }
  return 1;
}

// The bands to draw: the pause bands, or one band of all runs when the runs had no range.
std::vector<Band> bands_to_draw(const Figures& figures) {
  std::vector<Band> bands = figures.bands;
  // With no runs at all the list stays empty, which rate_panel takes as its sign to write "no
  // runs".
  if (bands.empty() && figures.all.runs > 0) {
    bands.push_back({0, 0, figures.all.runs, figures.all.failed, figures.all.interval});
  }
  return bands;
}

std::string rate_panel(const SoakReport& report, const Figures& figures) {
  const std::vector<Band> bands = bands_to_draw(figures);
  const bool by_pause = !figures.bands.empty();
  const bool offsets =
      report.config.hook_range && report.config.hook_range->timing == HookTiming::Offset;
  const double top = rate_axis_top(bands);
  // Rate 0 lands on the bottom, 304, and the axis top on 104; with a top of 0.02, a rate of 0.01
  // lands halfway, at 204.
  const auto y_of = [&](double rate) {
    return kRateArea.bottom - rate / top * (kRateArea.bottom - kRateArea.top);
  };
  std::string svg = text_at(kLeft, kRateArea.top - 14,
                            !by_pause ? "failure rate of all runs, with its 95 % interval"
                            : offsets ? "failure rate by hook check offset from the start of send, "
                                        "with its 95 % interval"
                                      : "failure rate by pause between send and hook check, with "
                                        "its 95 % interval",
                            "start", 13);
  // The grid goes in before the error bars so that it lies beneath them.
  for (const double tick : {0.0, top / 2, top}) {
    svg += line(kLeft - 4, y_of(tick), kRight, y_of(tick), "#ddd");
    svg += text_at(kLeft - 8, y_of(tick) + 4, percent_text(tick), "end");
  }
  svg += line(kLeft, kRateArea.top, kLeft, kRateArea.bottom);
  if (bands.empty()) {
    return svg + text_at((kLeft + kRight) / 2, kRateArea.bottom - 20, "no runs", "middle");
  }
  const double slot = (kRight - kLeft) / static_cast<double>(bands.size());
  // Thins the labels to at most 12 so that they don't run into each other: 11 bands label each
  // one, 30 bands give a step of 3 and so 10 labels.
  const std::size_t label_every = bands.size() / 12 + 1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& band = bands[i];
    // The half centres the mark in its slot: a single band sits at 80 + 650 * 0.5 = 405.
    const double x = kLeft + slot * (static_cast<double>(i) + 0.5);
    const double rate = static_cast<double>(band.failed) / static_cast<double>(band.runs);
    const char* colour = band.failed > 0 ? "#c0392b" : "#2c7fb8";
    svg += line(x, y_of(band.interval.lower), x, y_of(band.interval.upper), colour, 1.5);
    for (const double end : {band.interval.lower, band.interval.upper}) {
      svg += line(x - 4, y_of(end), x + 4, y_of(end), colour, 1.5);
    }
    svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y_of(rate)) + "\" r=\"3.5\" fill=\"" +
           colour + "\"/>\n";
    if (i % label_every == 0) {
      svg += text_at(x, kRateArea.bottom + 16,
                     by_pause ? std::to_string(band.from_ms) + " ms" : "all runs", "middle", 11);
    }
  }
  return svg;
}

std::string time_panel(const SoakReport& report) {
  std::vector<double> seconds;
  for (const FinishedRun& record : report.records) {
    seconds.push_back(record.seconds);
  }
  std::string svg =
      text_at(kLeft, kTimeArea.top - 14, "wall time per run (runs per bin)", "start", 13);
  svg += line(kLeft, kTimeArea.bottom, kRight, kTimeArea.bottom);
  // Must come before the extremes are read: minmax_element on an empty vector gives end iterators,
  // which can't be dereferenced.
  if (seconds.empty()) {
    return svg + text_at((kLeft + kRight) / 2, kTimeArea.bottom - 20, "no runs", "middle");
  }
  const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
  const double from = *low;
  // Equal wall times would make the span 0 and the bin 0 / 0; the floor of a millisecond puts them
  // all in the first bin instead.
  const double span = std::max(*high - *low, 1e-3);
  // About the square root of the number of runs, rounded up: 10 runs get 4 bins, and from 530 runs
  // on it stays at 24.
  const auto bins = static_cast<std::size_t>(
      std::clamp(std::ceil(std::sqrt(static_cast<double>(seconds.size()))), 1.0, 24.0));
  std::vector<std::size_t> counts(bins, 0);
  for (const double value : seconds) {
    const auto bin = static_cast<std::size_t>((value - from) / span * static_cast<double>(bins));
    // The longest run computes to exactly bins, one past the end, so it is put in the last bin.
    // With times 0.5, 0.6, 0.7 and 2.7 there are 2 bins: 2.7 computes to 2 and is counted in bin
    // 1, giving counts of 3 and 1.
    ++counts[std::min(bin, bins - 1)];
  }
  // At least 1, since there is a run by now, so the heights below can divide by it. The fullest
  // bin reaches the top of the area.
  const double most = static_cast<double>(*std::max_element(counts.begin(), counts.end()));
  const double width = (kRight - kLeft) / static_cast<double>(bins);
  for (std::size_t i = 0; i < bins; ++i) {
    const double height =
        static_cast<double>(counts[i]) / most * (kTimeArea.bottom - kTimeArea.top);
    // One pixel is left free on either side, so neighbouring bars stand 2 pixels apart.
    svg += rect(kLeft + width * static_cast<double>(i) + 1, kTimeArea.bottom - height,
                std::max(width - 2, 1.0), height, "#7f7f7f");
  }
  svg += text_at(kLeft - 8, kTimeArea.top + 4, std::to_string(static_cast<long long>(most)), "end");
  svg += text_at(kLeft, kTimeArea.bottom + 16, number(from) + " s", "start", 11);
  svg += text_at(kRight, kTimeArea.bottom + 16, number(from + span) + " s", "end", 11);
  return svg;
}

// "as CI runs it 0 of 241 (0.00 % to 1.57 %); overlap ...": each strategy's failures, runs and
// 95 % interval.
std::string strategies_line(const SoakReport& report, const Figures& figures) {
  std::string text;
  for (const Strategy strategy : kStrategies) {
    const Tally& tally = figures.of(strategy);
    // A strategy is left out only if it has neither a share nor runs, so one with a share but no
    // runs yet still appears as 0 of 0. The portfolio must be set; svg_picture checks that before
    // calling.
    if (report.config.portfolio->share(strategy) == 0 && tally.runs == 0) {
      continue;
    }
    text += (text.empty() ? "" : "; ") + std::string(strategy_label(strategy)) + " " +
            std::to_string(tally.failed) + " of " + std::to_string(tally.runs) + " (" +
            percent_text(tally.interval.lower) + " to " + percent_text(tally.interval.upper) + ")";
  }
  return text;
}

}  // namespace

std::string xml_text(std::string_view text) {
  std::string escaped;
  for (const char c : harness::decode_utf8_lossy(text)) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // the cast lets the bytes of multi-byte characters through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else if (c == '"') {
      escaped += "&quot;";
    } else if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      // These bytes are U+FFFD, the replacement character, in UTF-8.
      escaped += "\xEF\xBF\xBD";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string svg_picture(const SoakReport& report, const Figures& figures) {
  const Tally& tally = figures.all;
  // A report with sources is named by how many soaks it merges, in place of an executable's path.
  const std::string what = report.sources.empty()
                               ? report.config.exe.string()
                               : "merged from " + std::to_string(report.sources.size()) + " soaks";
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " +
      std::to_string(kWidth) + " " + std::to_string(kHeight) + "\" font-family=\"sans-serif\">\n";
  // Painted first, or it would cover the rest of the picture.
  svg += rect(0, 0, kWidth, kHeight, "#ffffff");
  svg += text_at(20, 26,
                 "race_soak: " + std::to_string(tally.runs) + " runs, " +
                     std::to_string(tally.failed) + " failed (" + percent_text(tally.rate) +
                     "), 95 % interval " + percent_text(tally.interval.lower) + " to " +
                     percent_text(tally.interval.upper),
                 "start", 15);
  svg += text_at(20, 46,
                 what + ", settle window " + std::to_string(report.config.settle.count()) + " ms",
                 "start", 11);
  // The CLI's line, then the strategies' when there are several.
  svg += text_at(20, 62, cli_text(report.config.cli), "start", 10);
  if (report.config.portfolio) {
    svg += text_at(20, 76, strategies_line(report, figures), "start", 10);
  }
  svg += rate_panel(report, figures);
  svg += time_panel(report);
  return svg + "</svg>\n";
}

}  // namespace soak
