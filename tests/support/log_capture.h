// The one way tests read what the libraries report (XCORE_REPORT and
// XCORE_API_ERROR): a ReportCapture collects the report lines while it lives.
//
//   wydtest::ReportCapture reports;
//   EXPECT_EQ(xcore_..., -10002);
//   EXPECT_TRUE(reports.Contains("arg path is NULL"));
//
// The sink is process-wide: one capture at a time. Tests of the log file
// itself read the file.
#pragma once

#include <string>
#include <vector>

#include "xcore/log.h"

namespace wydtest {

class ReportCapture {
 public:
  // Starts with no lines and takes the library's report sink.
  ReportCapture() {
    Lines().clear();
    xcore_log_setSink([](const char* text) { Lines().emplace_back(text); });
  }
  // Gives the sink back (reports are dropped again).
  ~ReportCapture() { xcore_log_setSink(nullptr); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // Whether one of the lines contains text.
  bool Contains(const std::string& text) const {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The lines reported so far, oldest first.
  const std::vector<std::string>& lines() const { return Lines(); }
  // Forgets the lines reported so far.
  void Clear() { Lines().clear(); }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace wydtest
