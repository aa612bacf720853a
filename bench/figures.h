// What the C++ benchmarks share: summaries of timings and the result lines
// that bench/table.js prints (appended to the file named by QM_BENCH_RESULTS).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

inline double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::lround(p / 100.0 * double(v.size() - 1)));
    return v[std::min(i, v.size() - 1)];
}

// One result line of figure group `group`. `peerValue` < 0 is null; `met`
// is -1 for none, else 0 or 1.
inline void emitFigure(const char* group, const std::string& figure, double value, const char* unit,
                       const std::string& peer, double peerValue, const std::string& target, int met) {
    const char* file = std::getenv("QM_BENCH_RESULTS");
    if (!file) return;
    std::ostringstream line;
    line.precision(6);
    line << "{\"group\":\"" << group << "\",\"figure\":\"" << figure << "\",\"value\":" << value << ",\"unit\":\""
         << unit << "\",\"peer\":\"" << peer << "\",\"peerValue\":";
    if (peerValue < 0) line << "null";
    else line << peerValue;
    line << ",\"target\":\"" << target << "\",\"met\":" << (met < 0 ? "null" : met ? "true" : "false") << "}\n";
    std::ofstream(file, std::ios::app) << line.str();
}
