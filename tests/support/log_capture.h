// The one way tests read what the libraries report (XCORE_REPORT and
// XCORE_API_ERROR): a ReportCapture collects the report lines while it lives.
//
//   wydtest::ReportCapture reports;
//   EXPECT_EQ(xcore_..., -10002);
//   EXPECT_TRUE(reports.Contains("arg path is NULL"));
//
// The one way tests of the engine and everything above it read the engine's
// log (wyd_acx_setLog): an EngineLog keeps the log on a file of its own while
// it lives.
//
//   wydtest::EngineLog log;
//   Call("method=Xii_FileSign&filePath=...&");
//   EXPECT_TRUE(log.Contains("hash file ... failed")) << log.Text();
//
// Both are process-wide: one of each at a time. Tests of the log file itself
// (xcore/log.cc, wyd_acx/src/log.cc) read the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "wyd_acx/src/log.h"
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

class EngineLog {
 public:
  // Opens the engine's log on a new file (sizeLimitKiB as wyd_acx_setLog takes
  // it, 0 for the default); the engine's library reports go there too.
  explicit EngineLog(int32_t sizeLimitKiB = 0) : path_(dir_.File("wyd.log")) {
    EXPECT_EQ(wyd_acx_setLog(path_.c_str(), sizeLimitKiB), 0) << path_;
  }
  // Closes the engine's log (whatever log is open then).
  ~EngineLog() { wyd_acx_unsetLog(); }
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  // Everything written to the log since it was made, "" before the first line.
  // Readable while the log is open: every entry is written through at once.
  std::string Text() const { return ReadFile(path_); }
  // Whether the text contains text.
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
  // The lines written, oldest first, without their line ends. An entry that
  // ends in its own line end is followed by an empty line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = Text();
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(text.substr(from, end - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
  }
  // The file the log writes to.
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace wydtest
