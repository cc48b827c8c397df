// Console output of Google Benchmark plus, at the end, the speed of each
// measured case against its reference case from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wydbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // ours and reference are benchmark names; the ratio is reference CPU time / our
  // time, so above 1.0 means faster than the reference.
  void Compare(std::string label, std::string ours, std::string reference, double goal) {
    pairs_.push_back({std::move(label), std::move(ours), std::move(reference), goal});
  }

  // With repetitions, each case keeps its best time: noise from the rest of
  // the machine only ever slows a run down.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto [it, added] = seconds_.emplace(run.run_name.str(), run.GetAdjustedCPUTime());
      if (!added && run.GetAdjustedCPUTime() < it->second) it->second = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& p : pairs_) {
      auto ours = seconds_.find(p.ours), ref = seconds_.find(p.reference);
      if (ours == seconds_.end() || ref == seconds_.end() || ours->second <= 0) {
        std::printf("ratio %-40s not measured\n", p.label.c_str());
        continue;
      }
      double ratio = ref->second / ours->second;
      std::printf("ratio %-40s %6.2fx (goal %.1fx or better)%s\n", p.label.c_str(), ratio, p.goal,
                  ratio >= p.goal ? "" : "  BELOW GOAL");
    }
  }

 private:
  struct Pair {
    std::string label, ours, reference;
    double goal;
  };
  std::vector<Pair> pairs_;
  std::map<std::string, double> seconds_;
};

}  // namespace wydbench
